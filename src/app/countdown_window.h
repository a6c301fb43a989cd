#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

// The countdown window: a borderless picture that counts ten seconds, then shows Main and closes.
// Form_Load runs in the constructor, so the count starts with the window's creation.
class zairu : public QWidget
{
    Q_OBJECT

public:
    // showMain creates, loads and shows the main window and returns it.
    explicit zairu(std::function<QWidget *()> showMain, QWidget *parent = nullptr);

public Q_SLOTS:
    void jishi_Timer();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
    void closeOnceShown(QWidget *main);

    QLabel *Picture1;
    QLabel *daojishi;
    QTimer *jishi;

    std::function<QWidget *()> m_showMain;
    qint16 m_count = 0;
    bool m_mainOpened = false;
    QPointer<QWidget> m_main;
};
