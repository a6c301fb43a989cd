#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

// The countdown window: a borderless picture that counts ten seconds, then shows the main window
// and closes. The count starts with the window's creation.
class CountdownWindow : public QWidget
{
    Q_OBJECT

public:
    // showMain creates, loads and shows the main window and returns it.
    explicit CountdownWindow(std::function<QWidget *()> showMain, QWidget *parent = nullptr);

public Q_SLOTS:
    // One second has passed.
    void tick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startCounting();
    void closeOnceShown(QWidget *main);

    QLabel *m_picture;        // Picture1
    QLabel *m_countdownLabel; // daojishi
    QTimer *m_ticker;         // jishi

    std::function<QWidget *()> m_showMain;
    qint16 m_count = 0;
    bool m_mainOpened = false;
    QPointer<QWidget> m_main;
};
