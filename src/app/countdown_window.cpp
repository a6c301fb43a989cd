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
    if (!registered) {
        Q_INIT_RESOURCE(countdown);
        registered = true;
    }
}

zairu::zairu(std::function<QWidget *()> showMain, QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
    , Picture1(new QLabel(this))
    , daojishi(new QLabel(Picture1))
    , jishi(new QTimer(Picture1))
    , m_showMain(std::move(showMain))
{
    initCountdownResources();
    setObjectName(QStringLiteral("zairu"));
    setWindowTitle(QStringLiteral("Form1"));
    setFixedSize(windowSize);
    if (const QScreen *shown = screen())
        move(shown->availableGeometry().center() - rect().center());

    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(pictureGeometry);
    Picture1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Picture1->setPixmap(QPixmap(QStringLiteral(":/countdown/picture.png")));

    daojishi->setObjectName(QStringLiteral("daojishi"));
    daojishi->setGeometry(countdownGeometry);
    daojishi->setAutoFillBackground(false);
    daojishi->setFont(countdownFont());
    daojishi->setText(QStringLiteral("倒计时"));

    jishi->setObjectName(QStringLiteral("jishi"));
    connect(jishi, &QTimer::timeout, this, &zairu::jishi_Timer);

    Form_Load();
}

void zairu::Form_Load()
{
    daojishi->setText(QStringLiteral("倒计时10秒载入程序"));
    jishi->setInterval(1000);
    jishi->start();
}

void zairu::jishi_Timer()
{
    ++m_count;
    // A tick that still arrives while Main loads changes nothing: "0" stays, Main opens once.
    if (m_mainOpened)
        return;
    daojishi->setText(QString::number(10 - m_count));
    if (m_count < 10)
        return;
    m_mainOpened = true;
    jishi->stop();
    closeOnceShown(m_showMain ? m_showMain() : nullptr);
}

void zairu::closeOnceShown(QWidget *main)
{
    if (!main || main->isVisible()) {
        close();
        return;
    }
    m_main = main;
    main->installEventFilter(this);
}

bool zairu::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_main && event->type() == QEvent::Show) {
        m_main->removeEventFilter(this);
        close();
    }
    return QWidget::eventFilter(watched, event);
}
