/*
 * Tests BrowserView against a local TestWebServer that serves a fixed set of pages, built once in
 * initTestCase. Before each test, init builds a fresh view that is silent, 640x480 and shown, and
 * routes the desktop handlers for magnet, ed2k, thunder and ftp to a DesktopRecorder, so any
 * hand-off to the desktop is recorded instead of carried out. cleanup destroys the view and
 * removes those handlers. Pages report what happened through their document title, which the tests
 * read from the view or by running script through evaluate. loadAndWait and clickElement drive
 * navigation and real mouse input for the checks on loading, link hand-off, context menus, dialogs
 * and permissions.
 */
#include "platform/browser_view.h"
#include "test_web_server.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineProfile>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Every page reports a context menu request in its title, after all listeners have run.
constexpr char reportContextMenu[] =
    "<script>window.addEventListener('contextmenu', e => setTimeout(() => "
    "document.title = 'contextmenu prevented: ' + e.defaultPrevented));</script>";

// Builds one 40px-high block link per non-web scheme, plus a download link, a new-window link and
// a plain web link. The height gives clickElement a centre to aim at, and the ids are the row
// names used by linksLeaveThePageInPlace and noContextMenu.
std::string linkPage()
{
    std::string html = "<!doctype html><html><head><title>links</title>";
    html += reportContextMenu;
    html +=
        "<style>a { display: block; height: 40px; }</style></head><body>"
        "<a id='magnet' href='magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567'>m</a>"
        "<a id='ed2k' href='ed2k://|file|demo.iso|123|0123456789ABCDEF0123456789ABCDEF|/'>e</a>"
        "<a id='thunder' href='thunder://QUFodHRwOi8vZXhhbXBsZS5jb20vYS56aXBaWg=='>t</a>"
        "<a id='ftp' href='ftp://127.0.0.1/pub/demo.iso'>f</a>"
        "<a id='download' href='/download'>d</a>"
        "<a id='blank' href='magnet:?xt=urn:btih:aa' target='_blank'>b</a>"
        "<a id='next' href='/second'>n</a>"
        "</body></html>";
    return html;
}

// Wraps markup as a UTF-8 HTML page and leaves the third field empty; only /download fills it,
// with an attachment disposition.
TestWebServer::Page html(std::string body)
{
    return {std::move(body), "text/html; charset=utf-8", {}};
}

// Maps each served path to its page. /dialogs calls alert, confirm and prompt in turn and then
// writes the last two results into the title. /leaving asks to stay on beforeunload and gives its
// body an id, so clickElement can touch it. /download is served as an attachment. /empty has no
// content.
std::map<std::string, TestWebServer::Page> pages()
{
    std::map<std::string, TestWebServer::Page> pages;
    pages["/links"] = html(linkPage());
    pages["/second"] = html(std::string("<!doctype html><title>second</title>") +
                            reportContextMenu + "<p style='height: 300px'>second</p>");
    pages["/dialogs"] = html("<!doctype html><title>dialogs</title><script>"
                             "alert('a'); const c = confirm('c'); const p = prompt('p', 'd');"
                             "document.title = 'after dialogs: ' + c + ' ' + p;</script>");
    pages["/leaving"] = html("<!doctype html><title>leaving</title><body id='body'><script>"
                             "addEventListener('beforeunload', e => { e.preventDefault();"
                             " e.returnValue = 'stay'; });</script>");
    pages["/download"] = {"not for this client", "application/octet-stream",
                          "attachment; filename=\"demo.bin\""};
    pages["/empty"] = html("<!doctype html><title>empty</title>");
    return pages;
}

// Runs a script in the page and waits for its value.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    // The result is shared with the callback, so a value that arrives after a timeout writes into
    // memory that is still alive instead of a dead local.
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant &value) { *result = value; });
    // After 10 seconds without an answer, an invalid QVariant is returned; callers then see an
    // empty list, false or an empty string.
    if (!QTest::qWaitFor([&] { return result->has_value(); }, 10000))
        return {};
    return **result;
}

// Stands in for the desktop's own handler of a scheme.
class DesktopRecorder : public QObject
{
    Q_OBJECT
public:
    // Collects every URL the desktop was asked to open; the tests expect it to stay empty.
    QList<QUrl> opened;
public Q_SLOTS:
    // A slot because QDesktopServices::setUrlHandler calls it by the name "open".
    void open(const QUrl &url) { opened << url; }
};

} // namespace

class TestBrowserView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void navigateReachesServer();
    void navigateOnlyToWebPages_data();
    void navigateOnlyToWebPages();
    void linksLeaveThePageInPlace_data();
    void linksLeaveThePageInPlace();
    void noContextMenu_data();
    void noContextMenu();
    void dialogs_data();
    void dialogs();
    void silentViewLeavesAnyPage();
    void permissionsDenied_data();
    void permissionsDenied();

private:
    void loadAndWait(const QString &url);
    void clickElement(const QString &id);

    // Lives for the whole run, unlike m_view, which init rebuilds for each test.
    std::unique_ptr<TestWebServer> m_server;
    std::unique_ptr<BrowserView> m_view;
    DesktopRecorder m_desktop;
};

void TestBrowserView::initTestCase()
{
    m_server = std::make_unique<TestWebServer>(pages());
}

void TestBrowserView::init()
{
    // Registered before the view exists, so any hand-off during the test reaches the recorder; the
    // recorder outlives the tests, so its list is cleared on the next line.
    for (const auto scheme : {"magnet", "ed2k", "thunder", "ftp"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_desktop, "open");
    m_desktop.opened.clear();
    m_view = std::make_unique<BrowserView>();
    // Silent unless a test changes it, as dialogs does.
    m_view->setSilent(true);
    m_view->resize(640, 480);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void TestBrowserView::cleanup()
{
    // The view goes first, so nothing it does while closing reaches the real desktop handlers.
    m_view.reset();
    for (const auto scheme : {"magnet", "ed2k", "thunder", "ftp"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void TestBrowserView::loadAndWait(const QString &url)
{
    // The spy is created before Navigate so that a fast load is not missed. The first argument of
    // loadFinished is the success flag, so a failed load fails the test.
    QSignalSpy finished(m_view.get(), &QWebEngineView::loadFinished);
    m_view->Navigate(QUrl(url));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().first().toBool(), true);
}

void TestBrowserView::clickElement(const QString &id)
{
    // Asks the page for the element's centre in its own pixels and uses that pair as widget
    // coordinates on the focus proxy, the widget that takes the view's input.
    const QVariantList centre =
        evaluate(m_view->page(),
                 u"(() => { const r = document.getElementById('%1').getBoundingClientRect();"
                 u" return [r.left + r.width / 2, r.top + r.height / 2]; })()"_s.arg(id))
            .toList();
    QCOMPARE(centre.size(), 2);
    QWidget *surface = m_view->focusProxy();
    QVERIFY(surface);
    // A page just drawn may miss a click: touch an empty corner until the page notices.
    const QPoint corner(m_view->width() - 5, m_view->height() - 5);
    // The comma expression clicks the corner and then asks whether the page has recorded user
    // activation; QTRY repeats both until that is true or 10 seconds pass.
    QTRY_VERIFY_WITH_TIMEOUT(
        (QTest::mouseClick(surface, Qt::LeftButton, {}, corner),
         evaluate(m_view->page(), u"navigator.userActivation.hasBeenActive"_s).toBool()),
        10000);
    // The centre can be fractional, so it is rounded to the nearest pixel.
    QTest::mouseClick(surface, Qt::LeftButton, {},
                      QPoint(qRound(centre[0].toDouble()), qRound(centre[1].toDouble())));
}

void TestBrowserView::navigateReachesServer()
{
    // DownloadComplete is expected exactly once for the single finished load.
    QSignalSpy complete(m_view.get(), &BrowserView::DownloadComplete);
    loadAndWait(m_server->url("/second"));
    QVERIFY(m_server->requestedPaths().contains(u"/second"_s));
    QCOMPARE(m_view->url(), QUrl(m_server->url("/second")));
    QCOMPARE(complete.count(), 1);
}

void TestBrowserView::navigateOnlyToWebPages_data()
{
    // Three addresses that are not web pages; the view must neither load them nor report them as
    // external.
    QTest::addColumn<QUrl>("address");
    QTest::newRow("file") << QUrl(u"file:///etc/hostname"_s);
    QTest::newRow("javascript") << QUrl(u"javascript:document.title='script ran'"_s);
    QTest::newRow("ftp") << QUrl(u"ftp://127.0.0.1/"_s);
}

void TestBrowserView::navigateOnlyToWebPages()
{
    QFETCH(QUrl, address);
    const QUrl page(m_server->url("/empty"));
    loadAndWait(page.toString());

    // The spies start after the first load, so they count only what follows Navigate(address). One
    // start means only /second began, and a history of 2 means /empty and /second.
    QSignalSpy started(m_view.get(), &QWebEngineView::loadStarted);
    QSignalSpy external(m_view.get(), &BrowserView::externalAddressRequested);
    m_view->Navigate(address);
    // A later web page is the first load to start: the view neither showed nor handed on the
    // address.
    loadAndWait(m_server->url("/second"));
    QCOMPARE(started.count(), 1);
    QCOMPARE(m_view->history()->count(), 2);
    QCOMPARE(m_view->title(), u"second"_s);
    QCOMPARE(external.count(), 0);
}

void TestBrowserView::linksLeaveThePageInPlace_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");

    QTest::newRow("magnet") << u"magnet"_s
                            << u"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"_s;
    QTest::newRow("ed2k") << u"ed2k"_s
                          << u"ed2k://|file|demo.iso|123|0123456789ABCDEF0123456789ABCDEF|/"_s;
    QTest::newRow("thunder") << u"thunder"_s
                             << u"thunder://QUFodHRwOi8vZXhhbXBsZS5jb20vYS56aXBaWg=="_s;
    QTest::newRow("ftp") << u"ftp"_s << u"ftp://127.0.0.1/pub/demo.iso"_s;
    QTest::newRow("download") << u"download"_s << u"/download"_s;
    QTest::newRow("new window") << u"blank"_s << u"magnet:?xt=urn:btih:aa"_s;
}

void TestBrowserView::linksLeaveThePageInPlace()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    // Relative expectations are made absolute, so "/download" becomes the server's full download
    // address.
    if (expected.startsWith(u'/'))
        expected = m_server->url(expected.toUtf8().constData());

    QTemporaryDir downloads;
    // Downloads go to a fresh temporary folder, so the final check can prove that nothing was
    // saved.
    m_view->page()->profile()->setDownloadPath(downloads.path());
    const QString pageUrl = m_server->url("/links");
    loadAndWait(pageUrl);

    QSignalSpy external(m_view.get(), &BrowserView::externalAddressRequested);
    QSignalSpy externalUrl(m_view.get(), &BrowserView::externalUrlRequested);
    clickElement(link);
    // The hand-off comes asynchronously, after the click. It must happen exactly once, with the
    // link's exact address, and with exactly one externalUrlRequested alongside it; this holds for
    // the target=_blank row too.
    QVERIFY(external.wait(10000));
    QCOMPARE(external.count(), 1);
    QCOMPARE(external.first().first().toString(), expected);
    QCOMPARE(externalUrl.count(), 1);

    // The view stays on the link page and the desktop recorder is never called, so the view only
    // reports the address.
    QCOMPARE(m_view->url(), QUrl(pageUrl));
    QCOMPARE(evaluate(m_view->page(), u"document.title"_s).toString(), u"links"_s);
    QVERIFY(m_desktop.opened.isEmpty());
    QVERIFY(QDir(downloads.path()).isEmpty());
}

void TestBrowserView::noContextMenu_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("page opened by the program") << false;
    QTest::newRow("page reached through a link") << true;
}

void TestBrowserView::noContextMenu()
{
    QFETCH(bool, throughLink);
    loadAndWait(m_server->url("/links"));
    // In this row the page itself moves to /second, so the check also covers pages the program did
    // not open through Navigate.
    if (throughLink) {
        QSignalSpy finished(m_view.get(), &QWebEngineView::loadFinished);
        clickElement(u"next"_s);
        QVERIFY(finished.wait(10000));
        QCOMPARE(m_view->url(), QUrl(m_server->url("/second")));
    }

    QWidget *surface = m_view->focusProxy();
    QVERIFY(surface);
    // A page just reached takes input only once it has been drawn: ask until it answers.
    QTRY_COMPARE_WITH_TIMEOUT(
        (QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(20, 20)), m_view->title()),
        u"contextmenu prevented: true"_s, 10000);

    // Lets any pending popup show before the top-level widgets are inspected.
    QCoreApplication::processEvents();
    for (QWidget *window : QApplication::topLevelWidgets())
        QVERIFY2(!(qobject_cast<QMenu *>(window) && window->isVisible()), "a menu opened");
}

void TestBrowserView::dialogs_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("dialogs");
    // Silent means no dialog reaches the screen; otherwise alert, confirm and prompt each show
    // once.
    QTest::newRow("silent") << true << 0;
    QTest::newRow("not silent") << false << 3;
}

void TestBrowserView::dialogs()
{
    QFETCH(bool, silent);
    QFETCH(int, dialogs);
    m_view->setSilent(silent);

    // Answers every dialog that shows, as a user would by closing it.
    int shown = 0;
    // Polls every 20 ms and rejects any visible QDialog. A rejected confirm gives false and a
    // rejected prompt gives null, so both rows expect the same title: a silent view must answer as
    // a dismissal would.
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&shown] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible()) {
                ++shown;
                dialog->reject();
            }
        }
    });
    answer.start(20);

    loadAndWait(m_server->url("/dialogs"));
    QTRY_COMPARE_WITH_TIMEOUT(m_view->title(), u"after dialogs: false null"_s, 10000);
    QCOMPARE(shown, dialogs);
}

void TestBrowserView::silentViewLeavesAnyPage()
{
    loadAndWait(m_server->url("/leaving"));
    // A page may only ask once the user has touched it.
    clickElement(u"body"_s);
    loadAndWait(m_server->url("/second"));
    QCOMPARE(m_view->url(), QUrl(m_server->url("/second")));
}

void TestBrowserView::permissionsDenied_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("notifications")
        << u"Notification.requestPermission().then(r => document.title = r)"_s;
    // The location error handler turns PERMISSION_DENIED into the same "denied" title that
    // Notification.requestPermission writes directly.
    QTest::newRow("location") << u"navigator.geolocation.getCurrentPosition("
                                 u"() => document.title = 'granted',"
                                 u"e => document.title = e.code === e.PERMISSION_DENIED"
                                 u" ? 'denied' : 'error ' + e.code)"_s;
}

void TestBrowserView::permissionsDenied()
{
    QFETCH(QString, request);
    loadAndWait(m_server->url("/empty"));
    // evaluate returns once the request is made; the title changes only when the answer arrives,
    // so it is polled for up to 10 seconds.
    evaluate(m_view->page(), request);
    QTRY_COMPARE_WITH_TIMEOUT(m_view->title(), u"denied"_s, 10000);
}

// Supplies main and the QApplication that the widgets and QDesktopServices need.
QTEST_MAIN(TestBrowserView)
#include "tst_browser_view.moc"
