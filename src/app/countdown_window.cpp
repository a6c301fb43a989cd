/*
 * Builds the fixed-size splash window, centred on the screen: a picture with a bold countdown
 * label on it, and a one-second timer that the constructor starts. Each tick lowers the shown
 * number. On the tenth tick the timer stops, showMain is called, and the window closes, either at
 * once or, when the returned main window is not yet visible, on that window's first Show event,
 * caught by an event filter.
 */
#include "app/countdown_window.h"

#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

namespace {

// Layout in pixels: 15 twips to the pixel, rounded.
constexpr QSize windowSize(452, 300);
constexpr QRect pictureGeometry(-3, -3, 457, 305);
// The label's parent is the picture, so these coordinates count from the picture's corner at (-3,
// -3): the label sits at (5, 5) in the window.
constexpr QRect countdownGeometry(8, 8, 217, 25);

QFont countdownFont()
{
    QFont font;
    // SimHei where it is installed, else the CJK sans face of the desktop.
    font.setFamilies({QStringLiteral("黑体"), QStringLiteral("SimHei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPointSize(12);
    font.setBold(true);
    return font;
}

} // namespace

static void initCountdownResources()
{
    // The picture lives in a static library; make sure its resources are linked and registered.
    static bool registered = false;
    // The static flag keeps the registration to one per process, however many countdown windows
    // are made.
    if (!registered) {
        Q_INIT_RESOURCE(countdown);
        registered = true;
    }
}

CountdownWindow::CountdownWindow(std::function<QWidget *()> showMain, QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
    , m_picture(new QLabel(this))
    , m_countdownLabel(new QLabel(m_picture))
    , m_ticker(new QTimer(m_picture))
    , m_showMain(std::move(showMain))
{
    initCountdownResources();
    setObjectName(QStringLiteral("zairu"));
    setWindowTitle(tr("倒计时"));
    setFixedSize(windowSize);
    if (const QScreen *shown = screen())
        move(shown->availableGeometry().center() - rect().center());

    m_picture->setObjectName(QStringLiteral("Picture1"));
    m_picture->setGeometry(pictureGeometry);
    m_picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_picture->setPixmap(QPixmap(QStringLiteral(":/countdown/picture.png")));

    m_countdownLabel->setObjectName(QStringLiteral("daojishi"));
    m_countdownLabel->setGeometry(countdownGeometry);
    m_countdownLabel->setAutoFillBackground(false);
    m_countdownLabel->setFont(countdownFont());
    m_countdownLabel->setText(tr("倒计时"));
    m_countdownLabel->setAccessibleName(tr("倒计时"));
    m_countdownLabel->setAccessibleDescription(tr("主窗口打开前剩余的秒数"));
    m_picture->setAccessibleName(tr("启动画面"));
    m_picture->setAccessibleDescription(tr("程序载入时显示的图片"));

    m_ticker->setObjectName(QStringLiteral("jishi"));
    connect(m_ticker, &QTimer::timeout, this, &CountdownWindow::tick);

    startCounting();
}

void CountdownWindow::startCounting()
{
    m_countdownLabel->setText(tr("倒计时10秒载入程序"));
    m_ticker->setInterval(1000);
    m_ticker->start();
}

void CountdownWindow::tick()
{
    // Counted even after Main opens; from the first tick to the tenth the label shows 9 down to 0.
    ++m_count;
    // A tick that still arrives while Main loads changes nothing: "0" stays, Main opens once.
    if (m_mainOpened)
        return;
    m_countdownLabel->setText(QString::number(10 - m_count));
    if (m_count < 10)
        return;
    m_mainOpened = true;
    m_ticker->stop();
    // An empty showMain, or one that returns null, closes the countdown at once.
    closeOnceShown(m_showMain ? m_showMain() : nullptr);
}

void CountdownWindow::closeOnceShown(QWidget *main)
{
    if (!main || main->isVisible()) {
        close();
        return;
    }
    m_main = main;
    main->installEventFilter(this);
}

bool CountdownWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_main && event->type() == QEvent::Show) {
        // The filter is removed first so that a later Show of the main window does not close
        // anything again.
        m_main->removeEventFilter(this);
        close();
    }
    return QWidget::eventFilter(watched, event);
}
