/*
 * Checks what the main window does while a catalogue request is still waiting, using servers that
 * stall or never answer. The blocking call (a click on Hou, or MainWindow::open itself) runs its
 * own wait, so each test schedules timers that fire inside that wait. The timers read the count
 * line and then leave by Esc or by one of two close paths. After the blocking call returns, each
 * test checks that the request was cancelled and the window left intact. runsUntilQuit then runs
 * the application loop to see whether closing the last window ends the program.
 */
#include "main_window_fixture.h"

#include "catalogue/resource_list.h"
#include "catalogue_bodies.h"
#include "platform/http_transfer.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace std::chrono_literals;

namespace {

// WaitingLine is the count line while a request is pending; Cancelled is the line after Esc or a
// close aborts the request.
const QString WaitingLine = QStringLiteral("正在等待服务器响应……按 Esc 取消");
const QString Cancelled = QStringLiteral("请求已取消");

// Lists page 1 at once; page 2 never answers.
ScriptedHttpServer::Reply stallOnPage2(const QString &target, int)
{
    // The 60 s delay outlasts every timer here and runsUntilQuit's 3 s limit, so page 2 only ever
    // ends by being cancelled.
    if (target == u"/admin_upload.php?page=2")
        return {.delay = 60s};
    // Page 1 (and any other catalogue query) gets one record with count "45" and "3" pages, so Hou
    // is enabled and a click asks for page 2.
    if (target.startsWith(u"/admin_upload.php"))
        return {.body = catalogueBody({sampleRecord(QStringLiteral("p1"), 0)}, QStringLiteral("45"),
                                      QStringLiteral("3"))};
    return pageReply(target);
}

MainWindow *findMain()
{
    // MainWindow::open has not returned yet when the hook runs, so the window can only be found
    // among the top-level widgets; null until it has been built.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<MainWindow *>(widget))
            return window;
    }
    return nullptr;
}

enum class WayOut
{
    Escape,
    CloseWidget,
    CloseThroughWindowSystem
};

// CloseWidget goes through QWidget::close; CloseThroughWindowSystem closes the underlying QWindow,
// so the close reaches the widget from the platform side instead.
void leave(MainWindow &window, WayOut way)
{
    switch (way) {
    case WayOut::Escape:
        QTest::keyClick(&window, Qt::Key_Escape);
        break;
    case WayOut::CloseWidget:
        window.close();
        break;
    case WayOut::CloseThroughWindowSystem:
        window.windowHandle()->close();
        break;
    }
}

// Runs the application's event loop as the program does: the loop ends when the last window
// closes, or after a while with NotQuit.
constexpr int NotQuit = 99;
int runsUntilQuit()
{
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // A distinct exit code tells a time-out apart from the loop ending because the last window
    // closed, which exits with 0.
    QObject::connect(&giveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(NotQuit); });
    giveUp.start(3s);
    return QCoreApplication::exec();
}

} // namespace

Q_DECLARE_METATYPE(WayOut)

class TestMainWaits : public QObject
{
    Q_OBJECT

public:
    // QTEST_MAIN calls initMain before creating the QApplication, and this attribute only takes
    // effect if set before that object exists.
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

private Q_SLOTS:
    void closeDuringWait_data();
    void closeDuringWait();
    void startUpShowsWindowWhileWaiting_data();
    void startUpShowsWindowWhileWaiting();
};

void TestMainWaits::closeDuringWait_data()
{
    // Only close paths here: the test ends by expecting the program to quit, which Esc alone does
    // not cause (see startUpShowsWindowWhileWaiting).
    QTest::addColumn<WayOut>("way");
    QTest::newRow("the window closes") << WayOut::CloseWidget;
    QTest::newRow("the window system closes it") << WayOut::CloseThroughWindowSystem;
}

void TestMainWaits::closeDuringWait()
{
    QFETCH(WayOut, way);

    ScriptedHttpServer server(stallOnPage2);
    // As the program opens it: the window deletes itself when closed.
    QPointer<MainWindow> window = MainWindow::open(testSettings(server.baseUrl(), nullptr));
    // The guard deletes the window only if the close never deleted it; a QPointer that has gone
    // null makes this a delete of nullptr.
    const auto cleanUp = qScopeGuard([&window] { delete window.data(); });
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const MainControls controls(*window);

    QString lineWhileWaiting;
    // Parented to the window, so the timer dies with it; at 1.3 s it fires inside the wait that
    // the Hou click's handler is running.
    QTimer::singleShot(1300ms, window, [&] {
        lineWhileWaiting = controls.JiLu_Text->text();
        leave(*window, way);
    });
    // Returns only when the click handler returns, and that happens only after the timer's leave
    // has cancelled page 2.
    QTest::mouseClick(controls.Hou, Qt::LeftButton);

    // The click's handler returned with its request cancelled and the window still whole.
    QCOMPARE(lineWhileWaiting, WaitingLine);
    QVERIFY(window);
    QCOMPARE(controls.JiLu_Text->text(), Cancelled);
    // Page 2 never arrived, so the page number stays where page 1 left it.
    QCOMPARE(window->currentPage(), 1);
    // Then the window closes for real, and the program ends.
    QCOMPARE(runsUntilQuit(), 0);
    // The close made during the wait takes effect only now: the window was still alive after the
    // handler returned, and is gone once the loop has run.
    QVERIFY(!window);
}

void TestMainWaits::startUpShowsWindowWhileWaiting_data()
{
    QTest::addColumn<WayOut>("way");
    QTest::newRow("Esc") << WayOut::Escape;
    QTest::newRow("close") << WayOut::CloseWidget;
}

void TestMainWaits::startUpShowsWindowWhileWaiting()
{
    QFETCH(WayOut, way);

    // Takes the first request and says nothing.
    ScriptedHttpServer server([](const QString &target, int) {
        if (target.startsWith(u"/admin_upload.php"))
            return ScriptedHttpServer::Reply{.raw = QByteArray(), .holdOpen = true};
        return pageReply(target);
    });

    // MainWindow::open returns only when the first request ends, so the test acts from inside the
    // wait, timed from the transfer's own notice one second in.
    bool hiddenAtNotice = false;
    bool shownLater = false;
    QString lineShown;
    QTimer hook;
    // Polls every 10 ms for the window that open is still building; it stops on the first hit so
    // stillWaiting is connected only once.
    hook.setInterval(10ms);
    connect(&hook, &QTimer::timeout, this, [&] {
        MainWindow *window = findMain();
        if (!window)
            return;
        hook.stop();
        auto *transfer = window->findChild<Platform::HttpTransfer *>();
        // The window pointer is captured by value because the hook's local variable is gone by the
        // time the notice fires.
        connect(transfer, &Platform::HttpTransfer::stillWaiting, window, [&, window] {
            hiddenAtNotice = !window->isVisible();
            QTimer::singleShot(1500ms, window, [&, window] {
                shownLater = window->isVisible();
                lineShown = MainControls(*window).JiLu_Text->text();
                leave(*window, way);
            });
        });
    });
    hook.start();

    QPointer<MainWindow> window = MainWindow::open(testSettings(server.baseUrl(), nullptr));
    const auto cleanUp = qScopeGuard([&window] { delete window.data(); });

    // The window is not shown yet at the first notice, but it is shown 1.5 s later while the
    // request still waits.
    QVERIFY(hiddenAtNotice);
    QVERIFY(shownLater);
    QCOMPARE(lineShown, WaitingLine);
    QVERIFY(window);
    const MainControls controls(*window);
    QCOMPARE(controls.JiLu_Text->text(), Cancelled);
    // The cancelled start-up load leaves no rows and no stored response.
    QCOMPARE(controls.ListView->RowCount(), 0);
    QVERIFY(!window->responseBytes());
    // Esc cancels but keeps the window, so the loop ends only through the NotQuit time-out; a
    // close ends it with 0 and deletes the window.
    if (way == WayOut::Escape) {
        QCOMPARE(runsUntilQuit(), NotQuit);
        QVERIFY(window && window->isVisible());
    } else {
        QCOMPARE(runsUntilQuit(), 0);
        QVERIFY(!window);
    }
}

QTEST_MAIN(TestMainWaits)
#include "tst_main_waits.moc"
