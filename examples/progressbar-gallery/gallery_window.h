#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class ProgressBar;
class QSlider;

// Places progress bars in every theme, both orientations, every caption style, alignment and
// effect, enabled and disabled; a slider drives their Value. The bars' properties are restored
// from an INI file when one exists and saved to it on close.
class GalleryWindow : public QWidget
{
    Q_OBJECT

public:
    // An empty layoutFile shows the bars as newly placed and saves nothing.
    explicit GalleryWindow(const QString &layoutFile, QWidget *parent = nullptr);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    ProgressBar *addBar(const QString &name);
    void placeBars();
    void setValueOfAll(int value);

    QString m_layoutFile;
    QList<ProgressBar *> m_bars;
    QSlider *m_slider = nullptr;
};
