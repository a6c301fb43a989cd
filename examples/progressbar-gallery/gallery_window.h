#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class ProgressBar;
class QSlider;

// Places progress bars in every theme, both orientations, every caption style, alignment and
// effect, enabled and disabled; a slider drives their Value. The bars' properties are restored
// from an INI file when one exists (the gallery's own design then stays out of it) and saved to
// it on close.
class GalleryWindow : public QWidget
{
    Q_OBJECT

public:
    // An empty layoutFile shows the bars as newly placed and saves nothing.
    explicit GalleryWindow(const QString &layoutFile, QWidget *parent = nullptr);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // A bar restored from the saved layout, or else newly placed with `design` applied.
    ProgressBar *addBar(const QString &name, const std::function<void(ProgressBar &)> &design);
    void placeBars();
    void setValueOfAll(int value);

    QString m_layoutFile;
    bool m_restoring = false;
    QList<ProgressBar *> m_bars;
    QSlider *m_slider = nullptr;
};
