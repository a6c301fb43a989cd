#include "app/countdown_window.h"

#include <QFontInfo>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

enum class MainLoading
{
    ShownAtOnce,
    ShownLater,
    TicksWhileLoading
};

QLabel *label(const CountdownWindow &window, const char *name)
{
    return window.findChild<QLabel *>(QString::fromLatin1(name));
}

// Notes whether Main was on screen when the countdown window closed.
class CloseWatcher : public QObject
{
public:
    explicit CloseWatcher(const std::unique_ptr<QWidget> &main)
        : m_main(main)
    {}
    int closes = 0;
    bool mainVisibleAtClose = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            ++closes;
            mainVisibleAtClose = m_main && m_main->isVisible();
        }
        return false;
    }

private:
    const std::unique_ptr<QWidget> &m_main;
};

} // namespace

class TestCountdownWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void window();
    void controls_data();
    void controls();
    void picture();
    void countsDown();
    void opensMainOnce_data();
    void opensMainOnce();
};

void TestCountdownWindow::window()
{
    CountdownWindow countdown([] { return nullptr; });
    QCOMPARE(countdown.objectName(), u"zairu"_s);
    QCOMPARE(countdown.windowTitle(), u"倒计时"_s); // no placeholder caption
    // A splash screen has no frame and no taskbar entry.
    QCOMPARE(countdown.windowType(), Qt::SplashScreen);
    QVERIFY(countdown.windowFlags().testFlag(Qt::FramelessWindowHint));

    countdown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&countdown));
    QCOMPARE(countdown.size(), QSize(452, 300));
    const QPoint offCentre =
        countdown.geometry().center() - countdown.screen()->availableGeometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 1, "not centred on the screen");

    const auto *jishi = countdown.findChild<QTimer *>(u"jishi"_s);
    QVERIFY(jishi);
    QCOMPARE(jishi->interval(), 1000);
    QVERIFY(jishi->isActive());
}

void TestCountdownWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("parentName");
    QTest::newRow("Picture1") << u"Picture1"_s << QRect(-3, -3, 457, 305) << u"zairu"_s;
    QTest::newRow("daojishi") << u"daojishi"_s << QRect(8, 8, 217, 25) << u"Picture1"_s;
}

void TestCountdownWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, parentName);
    CountdownWindow countdown([] { return nullptr; });
    const auto *control = countdown.findChild<QLabel *>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(control->parent()->objectName(), parentName);
    QVERIFY(!control->accessibleName().isEmpty());
    QVERIFY(!control->accessibleDescription().isEmpty());
}

void TestCountdownWindow::picture()
{
    CountdownWindow countdown([] { return nullptr; });
    const QLabel *picture = label(countdown, "Picture1");
    const QLabel *line = label(countdown, "daojishi");
    const QImage source = picture->pixmap().toImage();
    QCOMPARE(source.size(), QSize(454, 302));

    // The picture shows through the line's background, and the line's text is drawn in a face
    // that has Chinese glyphs.
    const QImage shown = countdown.grab().toImage();
    const QPoint besideText = line->geometry().topRight() + QPoint(-2, 2);
    QCOMPARE(shown.pixelColor(besideText + picture->pos()), source.pixelColor(besideText).toRgb());
    QCOMPARE(line->font().families().value(0), u"黑体"_s);
    QCOMPARE(line->font().pointSize(), 12);
    QVERIFY(QFontInfo(line->font()).bold());
    QVERIFY(QFontMetrics(line->font()).inFontUcs4(U'倒'));
}

void TestCountdownWindow::countsDown()
{
    int opened = 0;
    std::unique_ptr<QWidget> main;
    CountdownWindow countdown([&] {
        ++opened;
        main = std::make_unique<QWidget>();
        main->show();
        return main.get();
    });
    countdown.show();
    const QLabel *line = label(countdown, "daojishi");

    QStringList lines{line->text()};
    QList<bool> mainOpen{opened > 0};
    for (int tick = 1; tick <= 12; ++tick) {
        countdown.tick();
        lines << line->text();
        mainOpen << (opened > 0);
    }
    QCOMPARE(lines, (QStringList{u"倒计时10秒载入程序"_s, u"9"_s, u"8"_s, u"7"_s, u"6"_s, u"5"_s,
                                 u"4"_s, u"3"_s, u"2"_s, u"1"_s, u"0"_s, u"0"_s, u"0"_s}));
    QCOMPARE(mainOpen, (QList<bool>{false, false, false, false, false, false, false, false, false,
                                    false, true, true, true}));
    QCOMPARE(opened, 1);
    QVERIFY(!countdown.findChild<QTimer *>(u"jishi"_s)->isActive());
    QVERIFY(!countdown.isVisible());
}

void TestCountdownWindow::opensMainOnce_data()
{
    QTest::addColumn<MainLoading>("loading");
    QTest::newRow("Main shown at once") << MainLoading::ShownAtOnce;
    QTest::newRow("Main shown after loading") << MainLoading::ShownLater;
    QTest::newRow("ticks arrive while Main loads") << MainLoading::TicksWhileLoading;
}

void TestCountdownWindow::opensMainOnce()
{
    QFETCH(MainLoading, loading);

    int opened = 0;
    std::unique_ptr<QWidget> main;
    std::unique_ptr<CountdownWindow> countdown;
    countdown = std::make_unique<CountdownWindow>([&]() -> QWidget * {
        ++opened;
        main = std::make_unique<QWidget>();
        switch (loading) {
        case MainLoading::ShownAtOnce:
            main->show();
            break;
        case MainLoading::ShownLater:
            QTimer::singleShot(50, main.get(), &QWidget::show);
            break;
        case MainLoading::TicksWhileLoading:
            // Loading waits in an event loop, where timer ticks get through.
            countdown->tick();
            QTest::qWait(20);
            countdown->tick();
            main->show();
            break;
        }
        return main.get();
    });
    CloseWatcher watcher(main);
    countdown->installEventFilter(&watcher);
    countdown->show();
    QVERIFY(QTest::qWaitForWindowExposed(countdown.get()));

    for (int tick = 1; tick <= 10; ++tick)
        countdown->tick();
    QCOMPARE(opened, 1);
    QTRY_VERIFY(!countdown->isVisible());
    QCOMPARE(watcher.closes, 1);
    QVERIFY(watcher.mainVisibleAtClose);
    countdown->tick();
    QCOMPARE(opened, 1);
    QCOMPARE(label(*countdown, "daojishi")->text(), u"0"_s);
}

QTEST_MAIN(TestCountdownWindow)
#include "tst_countdown_window.moc"
