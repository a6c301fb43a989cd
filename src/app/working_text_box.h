#pragma once

#include <QString>
#include <QWidget>

// A one-line text box that holds its text whole, however long: a download-address field can
// run to megabytes. It paints only the start of the text, so its cost does not grow with it.
class WorkingTextBox : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    // How much of the text is laid out for painting.
    static constexpr qsizetype MaxShownChars = 256;

    explicit WorkingTextBox(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};
