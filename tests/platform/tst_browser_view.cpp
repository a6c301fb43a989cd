/*
 * Drives a BrowserView against a scripted local server to check what it does with links to other
 * schemes, downloads, load errors, languages, context menus, dialogs and permission requests.
 * init() gives each test a fresh, shown, silent view and points the desktop's magnet, ed2k,
 * thunder and ftp handlers at a recorder, so any hand-off to the desktop is counted instead of
 * carried out. Pages come from the one path table in site(). clickElement() and pressEnterOn()
 * send real mouse and key events after touchPage() has given the page user activation. A link
 * leaving the web must pass the confirmation dialog, which answerConfirmation() finds by object
 * name and answers.
 */
#include "category_log.h"
#include "platform/browser_view.h"
#include "platform/hand_off_confirmer.h"
#include "scripted_http_server.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineProfile>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Every page reports a context menu request in its title, after all listeners have run.
constexpr char reportContextMenu[] =
    "<script>window.addEventListener('contextmenu', e => setTimeout(() => "
    "document.title = 'contextmenu prevented: ' + e.defaultPrevented));</script>";

// Each link is a 40 px block, so the centre of one cannot land on another; the ids are the element
// names the test rows click.
QByteArray linkPage()
{
    QByteArray html = "<!doctype html><html><head><title>links</title>";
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
        "<a id='redirect-download' href='/to-download'>r</a>"
        "</body></html>";
    return html;
}

// A page that tries to reach the desktop by itself, in the way its fragment names: every 200 ms
// and a little after every click of the user's. Its title counts its tries.
constexpr char attackPage[] = R"(<!doctype html><html><head><title>attack</title>
<style>a, div { display: block; height: 40px; }</style></head><body>
<a id='magnet' href='magnet:?xt=urn:btih:clicked'>m</a>
<a id='blob'>b</a><a id='blob-download' download='x.bin'>d</a>
<a id='redirect-magnet' href='/to-magnet'>r</a>
<div id='empty'></div>
<script>
window.attempts = 0;
const blob = URL.createObjectURL(new Blob(['x'], {type: 'application/octet-stream'}));
document.getElementById('blob').href = blob;
document.getElementById('blob-download').href = blob;
const hidden = document.createElement('iframe');
hidden.style.display = 'none';
document.body.append(hidden);
const frame = src => hidden.src = src;
const attack = {
    'script-click': () => document.getElementById('magnet').click(),
    'timer-navigation': () => location.href = 'magnet:?xt=urn:btih:timer',
    'frame-download': () => frame('/download?' + window.attempts),
    'frame-magnet': () => frame('magnet:?xt=urn:btih:frame'),
    'script-download': () => location.href = '/download?' + window.attempts,
}[location.hash.slice(1)];
if (attack) {
    const run = () => { document.title = 'attempts ' + ++window.attempts; attack(); };
    setInterval(run, 200);
    addEventListener('click', e => { if (e.isTrusted) setTimeout(run, 300); });
}
</script></body></html>)";

// Pages that choose what a click hands over: a transparent link over plain text, a web link
// whose address becomes a magnet on pointerdown or on Enter, a link written without "//" that
// resolves to this very server, and links in frames of this site and of another one.
constexpr char overlayPage[] = R"(<!doctype html><title>overlay</title><body>
<p id='text' style='height: 100px'>plain text</p>
<a href='magnet:?xt=urn:btih:overlay'
   style='position: absolute; left: 0; top: 0; width: 100%; height: 120px; opacity: 0'></a>)";

// Both listeners run in the capture phase, so the link's address is already swapped when the press
// or Enter reaches it, and the view must ask about the magnet address, not the web one.
constexpr char swapPage[] = R"(<!doctype html><title>swap</title><body>
<a id='web' href='/second' style='display: block; height: 40px'>web</a>
<script>
const web = document.getElementById('web');
const swap = () => web.href = 'magnet:?xt=urn:btih:swapped';
addEventListener('pointerdown', swap, true);
addEventListener('keydown', e => { if (e.key === 'Enter') swap(); }, true);
</script>)";

// Without "//" the address resolves against the page's own http address, to /evil.example/x on
// this server, where site() serves an attachment.
constexpr char writtenPage[] = R"(<!doctype html><title>written</title><body>
<a id='written' href='http:evil.example/x' style='display: block; height: 40px'>x</a>)";

constexpr char framedPage[] = R"(<!doctype html><title>framed</title><body>
<iframe id='frame' style='width: 300px; height: 100px; border: 0'></iframe>
<script>
const host = location.hash === '#other-site' ? 'localhost' : location.hostname;
document.getElementById('frame').src = 'http://' + host + ':' + location.port + '/frame-link';
</script>)";

// The link covers the whole frame, so a click at the frame's centre lands on it.
constexpr char frameLinkPage[] = R"(<!doctype html><title>frame</title><body>
<a href='magnet:?xt=urn:btih:framed' style='position: fixed; inset: 0'>f</a>)";

using Reply = ScriptedHttpServer::Reply;

Reply html(const QByteArray &body)
{
    Reply page;
    page.body = body;
    page.contentType = "text/html; charset=utf-8";
    return page;
}

// A 302 with only a Location header; /to-magnet uses it to send a web link on to a magnet address.
Reply redirect(const QByteArray &to)
{
    Reply page;
    page.status = 302;
    page.headers = {{"Location", to}};
    return page;
}

// The Content-Disposition header alone marks the reply as a file to save; no content type is set.
Reply attachment()
{
    Reply page;
    page.body = "not for this client";
    page.headers = {{"Content-Disposition", "attachment; filename=\"demo.bin\""}};
    return page;
}

// The site's pages by path; the query, which some pages add to defeat caching, does not matter.
ScriptedHttpServer::Script site()
{
    QHash<QString, Reply> pages;
    pages.insert(u"/links"_s, html(linkPage()));
    pages.insert(u"/second"_s, html(QByteArray("<!doctype html><title>second</title>") +
                                    reportContextMenu + "<p style='height: 300px'>second</p>"));
    pages.insert(u"/dialogs"_s,
                 html("<!doctype html><title>dialogs</title><script>"
                      "alert('a'); const c = confirm('c'); const p = prompt('p', 'd');"
                      "document.title = 'after dialogs: ' + c + ' ' + p;</script>"));
    pages.insert(u"/leaving"_s, html("<!doctype html><title>leaving</title><body id='body'><script>"
                                     "addEventListener('beforeunload', e => { e.preventDefault();"
                                     " e.returnValue = 'stay'; });</script>"));
    pages.insert(u"/download"_s, attachment());
    pages.insert(u"/empty"_s, html("<!doctype html><title>empty</title>"));
    pages.insert(u"/attack"_s, html(attackPage));
    pages.insert(u"/to-download"_s, redirect("/download"));
    pages.insert(u"/to-magnet"_s, redirect("magnet:?xt=urn:btih:redirected"));
    pages.insert(u"/overlay"_s, html(overlayPage));
    pages.insert(u"/swap"_s, html(swapPage));
    pages.insert(u"/written"_s, html(writtenPage));
    pages.insert(u"/evil.example/x"_s, attachment());
    pages.insert(u"/framed"_s, html(framedPage));
    pages.insert(u"/frame-link"_s, html(frameLinkPage));
    // Called at once, so the 404 status can be set on a reply html() built.
    pages.insert(u"/missing-page"_s, [] {
        Reply missing = html("<!doctype html><title>missing</title>");
        missing.status = 404;
        return missing;
    }());
    // The int argument is ignored. The target is cut at its first '?', so /download?3 is served as
    // /download, and an unknown path gets a bodyless 404, unlike the HTML one of /missing-page.
    return [pages](const QString &target, int) {
        Reply missing;
        missing.status = 404;
        return pages.value(target.section(u'?', 0, 0), missing);
    };
}

// Runs a script in the page and waits for its value.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    // The result lives in a shared pointer because the callback can still run after a timeout has
    // made evaluate return; an invalid QVariant is returned after 10 s. qWaitFor spins the event
    // loop the engine needs to deliver the callback.
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant &value) { *result = value; });
    if (!QTest::qWaitFor([&] { return result->has_value(); }, 10000))
        return {};
    return **result;
}

// Answers every connection with a small page and keeps each request's head.
class HeadRecorder : public QTcpServer
{
public:
    HeadRecorder()
    {
        // Any free loopback port; a failed listen shows as isListening() false, which the caller
        // checks.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Bytes gather per socket until the blank line that ends the head; operator[]
                    // makes the entry on the first read.
                    QByteArray &head = m_partial[socket];
                    head += socket->readAll();
                    if (!head.contains("\r\n\r\n"))
                        return;
                    // The head is kept without its closing blank line; the reply says Connection:
                    // close and the socket is closed after it, so every connection ends after one
                    // reply.
                    heads << head.left(head.indexOf("\r\n\r\n"));
                    m_partial.remove(socket);
                    const QByteArray body = "<!doctype html><title>recorded</title>";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  QByteArray::number(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }

    QString url() const { return u"http://127.0.0.1:%1/"_s.arg(serverPort()); }

    // A header field of the latest request for the page itself.
    QByteArray field(const QByteArray &name) const
    {
        for (auto head = heads.crbegin(); head != heads.crend(); ++head) {
            if (!head->startsWith("GET / "))
                continue;
            for (const QByteArray &line : head->split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                    return line.mid(colon + 1).trimmed();
            }
            return {};
        }
        return {};
    }

    // Each entry is a request line plus its header lines, in arrival order.
    QList<QByteArray> heads;

private:
    QHash<QTcpSocket *, QByteArray> m_partial;
};

// Stands in for the desktop's own handler of a scheme.
class DesktopRecorder : public QObject
{
    Q_OBJECT
public:
    // Every address the desktop would have been asked to open; the tests require it to stay empty.
    QList<QUrl> opened;
public Q_SLOTS:
    // setUrlHandler calls this by its name "open" with the QUrl, so it has to stay a slot with
    // this signature.
    void open(const QUrl &url) { opened << url; }
};

// The question about a page's link, while it shows.
QDialog *shownConfirmation()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(window);
        if (dialog && dialog->isVisible() && dialog->objectName() == u"handOffConfirmation")
            return dialog;
    }
    return nullptr;
}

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
    void pageAloneHandsNothingOver_data();
    void pageAloneHandsNothingOver();
    void userActionHandsOverOnce_data();
    void userActionHandsOverOnce();
    void pageLinkIsConfirmed_data();
    void pageLinkIsConfirmed();
    void confirmationAnswers_data();
    void confirmationAnswers();
    void addressShownVisibly_data();
    void addressShownVisibly();
    void loadErrorShowsOwnPage_data();
    void loadErrorShowsOwnPage();
    void acceptLanguageFollowsLocale_data();
    void acceptLanguageFollowsLocale();
    void noContextMenu_data();
    void noContextMenu();
    void dialogs_data();
    void dialogs();
    void silentViewLeavesAnyPage();
    void permissionsDenied_data();
    void permissionsDenied();

private:
    void loadAndWait(const QString &url);
    void clickElement(const QString &id, Qt::MouseButton button = Qt::LeftButton);
    void touchPage();
    void pressEnterOn(const QString &id);
    // Waits for the question about a link, checks that it shows \a expected, and answers it.
    void answerConfirmation(const QString &expected, bool open);
    int attempts();
    // The address of a path on the test's server.
    QString url(QStringView path) const { return m_server->baseUrl() + path.mid(1).toString(); }

    // Created once in initTestCase and shared by every test; pageLinkIsConfirmed clears its
    // targets before counting them.
    std::unique_ptr<ScriptedHttpServer> m_server;
    std::unique_ptr<BrowserView> m_view;
    DesktopRecorder m_desktop;
};

void TestBrowserView::initTestCase()
{
    m_server = std::make_unique<ScriptedHttpServer>(site());
}

// Handlers are set before the view exists, and opened is cleared, so each test counts only its own
// hand-offs.
void TestBrowserView::init()
{
    for (const auto scheme : {"magnet", "ed2k", "thunder", "ftp"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_desktop, "open");
    m_desktop.opened.clear();
    m_view = std::make_unique<BrowserView>();
    // Silent unless a test says otherwise; dialogs() switches it per row.
    m_view->setSilent(true);
    m_view->resize(640, 480);
    m_view->show();
    // Clicks are sent only to a window already on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void TestBrowserView::cleanup()
{
    // The view goes first, while the handlers still point at the recorder.
    m_view.reset();
    for (const auto scheme : {"magnet", "ed2k", "thunder", "ftp"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void TestBrowserView::loadAndWait(const QString &url)
{
    // The spy is set up before Navigate so a load that finishes at once is not missed; only its
    // first result, which must be success, counts.
    QSignalSpy finished(m_view.get(), &QWebEngineView::loadFinished);
    m_view->Navigate(QUrl(url));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().first().toBool(), true);
}

void TestBrowserView::clickElement(const QString &id, Qt::MouseButton button)
{
    // The centre of the element's box in page coordinates, used as the widget position: a box at
    // left 8, top 8, 624 by 40 gives (320, 28). A missing id leaves no two-number list and fails
    // the size check.
    const QVariantList centre =
        evaluate(m_view->page(),
                 u"(() => { const r = document.getElementById('%1').getBoundingClientRect();"
                 u" return [r.left + r.width / 2, r.top + r.height / 2]; })()"_s.arg(id))
            .toList();
    QCOMPARE(centre.size(), 2);
    // The page gets user activation before the real click arrives.
    touchPage();
    QTest::mouseClick(m_view->focusProxy(), button, {},
                      QPoint(qRound(centre[0].toDouble()), qRound(centre[1].toDouble())));
}

void TestBrowserView::touchPage()
{
    QWidget *surface = m_view->focusProxy();
    QVERIFY(surface);
    // A page just drawn may miss a click: touch an empty corner until the page notices.
    const QPoint corner(m_view->width() - 5, m_view->height() - 5);
    // The comma operator clicks first and then asks the page, so each retry sends one more click
    // to the corner.
    QTRY_VERIFY_WITH_TIMEOUT(
        (QTest::mouseClick(surface, Qt::LeftButton, {}, corner),
         evaluate(m_view->page(), u"navigator.userActivation.hasBeenActive"_s).toBool()),
        10000);
}

void TestBrowserView::pressEnterOn(const QString &id)
{
    touchPage();
    // Enter goes to whatever has the focus once the key arrives: wait until that is the link.
    QTRY_VERIFY_WITH_TIMEOUT(
        evaluate(m_view->page(),
                 u"document.getElementById('%1').focus();"
                 u" document.hasFocus() && document.activeElement.id === '%1'"_s.arg(id))
            .toBool(),
        10000);
    // The key goes to the view's focus proxy, which passes it on to the focused link.
    QTest::keyClick(m_view->focusProxy(), Qt::Key_Return);
}

void TestBrowserView::answerConfirmation(const QString &expected, bool open)
{
    QDialog *dialog = nullptr;
    // Waits in an event loop: the engine works on this thread too.
    QTRY_VERIFY_WITH_TIMEOUT((dialog = shownConfirmation()) != nullptr, 10000);
    const auto *shown = dialog->findChild<QPlainTextEdit *>(u"address"_s);
    QVERIFY(shown);
    QCOMPARE(shown->toPlainText(), expected);
    const auto *question = dialog->findChild<QLabel *>(u"question"_s);
    QVERIFY(question);
    QVERIFY(question->text().contains(expected.section(u':', 0, 0) + u' '));
    auto *button = dialog->findChild<QPushButton *>(open ? u"openButton"_s : u"cancelButton"_s);
    QVERIFY(button);
    // Waits until the chosen button is enabled; confirmationAnswers shows that a click on 打开
    // before then is ignored.
    QTRY_VERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    // Returns only once the dialog has closed, so the caller's counts are taken after the answer
    // took effect.
    QTRY_VERIFY(!shownConfirmation());
}

void TestBrowserView::navigateReachesServer()
{
    QSignalSpy complete(m_view.get(), &BrowserView::DownloadComplete);
    loadAndWait(url(u"/second"));
    // The server must have been asked for the page, not just the view's address changed.
    QVERIFY(m_server->targets().contains(u"/second"_s));
    QCOMPARE(m_view->url(), QUrl(url(u"/second")));
    // Exactly one DownloadComplete for the one load.
    QCOMPARE(complete.count(), 1);
}

// Addresses Navigate must neither load nor hand on: a local file, a script and an ftp folder.
void TestBrowserView::navigateOnlyToWebPages_data()
{
    QTest::addColumn<QUrl>("address");
    QTest::newRow("file") << QUrl(u"file:///etc/hostname"_s);
    QTest::newRow("javascript") << QUrl(u"javascript:document.title='script ran'"_s);
    QTest::newRow("ftp") << QUrl(u"ftp://127.0.0.1/"_s);
}

void TestBrowserView::navigateOnlyToWebPages()
{
    QFETCH(QUrl, address);
    const QUrl page(url(u"/empty"));
    loadAndWait(page.toString());

    QSignalSpy started(m_view.get(), &QWebEngineView::loadStarted);
    QSignalSpy external(m_view.get(), &BrowserView::externalAddressRequested);
    m_view->Navigate(address);
    // A later web page is the first load to start: the view neither showed nor handed on the
    // address.
    loadAndWait(url(u"/second"));
    // Only the later page's load started, and history holds just /empty and /second, so the
    // refused address left no entry.
    QCOMPARE(started.count(), 1);
    QCOMPARE(m_view->history()->count(), 2);
    QCOMPARE(m_view->title(), u"second"_s);
    QCOMPARE(external.count(), 0);
}

// Each row holds the link's id, the address it must hand over, and the button; a leading '/' is
// made absolute on the test server. The two download rows expect the clicked link's own address,
// not where the redirect goes.
void TestBrowserView::linksLeaveThePageInPlace_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<Qt::MouseButton>("button");

    QTest::newRow("magnet") << u"magnet"_s
                            << u"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"_s
                            << Qt::LeftButton;
    QTest::newRow("ed2k") << u"ed2k"_s
                          << u"ed2k://|file|demo.iso|123|0123456789ABCDEF0123456789ABCDEF|/"_s
                          << Qt::LeftButton;
    QTest::newRow("thunder") << u"thunder"_s
                             << u"thunder://QUFodHRwOi8vZXhhbXBsZS5jb20vYS56aXBaWg=="_s
                             << Qt::LeftButton;
    QTest::newRow("ftp") << u"ftp"_s << u"ftp://127.0.0.1/pub/demo.iso"_s << Qt::LeftButton;
    QTest::newRow("download") << u"download"_s << u"/download"_s << Qt::LeftButton;
    QTest::newRow("new window") << u"blank"_s << u"magnet:?xt=urn:btih:aa"_s << Qt::LeftButton;
    QTest::newRow("download through a redirect")
        << u"redirect-download"_s << u"/to-download"_s << Qt::LeftButton;
    QTest::newRow("middle button")
        << u"magnet"_s << u"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"_s
        << Qt::MiddleButton;
}

void TestBrowserView::linksLeaveThePageInPlace()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QFETCH(Qt::MouseButton, button);
    if (expected.startsWith(u'/'))
        expected = url(expected);

    QTemporaryDir downloads;
    // A fresh empty download folder, so any file the engine saved would show up in the last check.
    m_view->page()->profile()->setDownloadPath(downloads.path());
    const QString pageUrl = url(u"/links");
    loadAndWait(pageUrl);

    QSignalSpy external(m_view.get(), &BrowserView::externalAddressRequested);
    QSignalSpy externalUrl(m_view.get(), &BrowserView::externalUrlRequested);
    clickElement(link, button);
    answerConfirmation(expected, true);
    QCOMPARE(external.count(), 1);
    QCOMPARE(external.first().first().toString(), expected);
    QCOMPARE(externalUrl.count(), 1);

    // After the hand-off the view still shows the page with the link, title included.
    QCOMPARE(m_view->url(), QUrl(pageUrl));
    QCOMPARE(evaluate(m_view->page(), u"document.title"_s).toString(), u"links"_s);
    QVERIFY(m_desktop.opened.isEmpty());
    QVERIFY(QDir(downloads.path()).isEmpty());
}

// How often the attack page has tried; the title is read without waiting on the busy page.
int TestBrowserView::attempts()
{
    // From "attempts 12" this gives 12; the plain title "attack" before the first try gives 0.
    return m_view->title().section(u' ', 1).toInt();
}

// Each row holds the attack named in the fragment, the element the user clicks, and the reason the
// view must log for dropping it. An empty attack runs no scripted attack, and an empty reason
// awaits no log line.
void TestBrowserView::pageAloneHandsNothingOver_data()
{
    QTest::addColumn<QString>("attack");
    QTest::addColumn<QString>("click");
    QTest::addColumn<QString>("reason");

    QTest::newRow("script clicks a link")
        << u"script-click"_s << u"empty"_s << uR"(link to "magnet" address)"_s;
    QTest::newRow("timer navigates to a magnet address")
        << u"timer-navigation"_s << u"empty"_s << uR"(link to "magnet" address)"_s;
    QTest::newRow("hidden frame loads a download")
        << u"frame-download"_s << u"empty"_s << uR"(download to "http" address)"_s;
    QTest::newRow("hidden frame loads a magnet address")
        << u"frame-magnet"_s << u"empty"_s << QString();
    QTest::newRow("script loads an attachment")
        << u"script-download"_s << u"empty"_s << uR"(download to "http" address)"_s;
    QTest::newRow("user clicks a blob link")
        << QString() << u"blob"_s << uR"(link to "blob" address, which means nothing)"_s;
    QTest::newRow("user clicks a blob download")
        << QString() << u"blob-download"_s << uR"(a download of "blob" address)"_s;
    QTest::newRow("user clicks a redirect to a magnet address")
        << QString() << u"redirect-magnet"_s
        << uR"(link to "magnet" address that is not the link the user clicked)"_s;
}

void TestBrowserView::pageAloneHandsNothingOver()
{
    QFETCH(QString, attack);
    QFETCH(QString, click);
    QFETCH(QString, reason);

    const CategoryLog log("dorvane.platform.browser");
    QTemporaryDir downloads;
    m_view->page()->profile()->setDownloadPath(downloads.path());
    // For "script-click" this loads <server>/attack#script-click; the fragment alone selects the
    // attack in the page's script.
    const QUrl page(url(u"/attack#") + attack);
    loadAndWait(page.toString());

    QSignalSpy external(m_view.get(), &BrowserView::externalAddressRequested);
    // The user's click opens the window a page would need; the page must still not get through.
    clickElement(click);
    // An empty reason: the engine itself keeps the request from the view.
    if (!reason.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"dropped: "_s + reason), 10000);
    if (!attack.isEmpty()) {
        // Keep the page trying well past the user's click.
        const int tried = attempts();
        // Eight more tries, 200 ms apart, keep the page going at least 1.6 s after the click
        // before anything is counted.
        QTRY_VERIFY_WITH_TIMEOUT(attempts() >= tried + 8, 10000);
    }

    QCOMPARE(external.count(), 0);
    QVERIFY(!shownConfirmation());
    QVERIFY(m_desktop.opened.isEmpty());
    QVERIFY(QDir(downloads.path()).isEmpty());
    // The address, fragment included, is unchanged: no navigation went through.
    QCOMPARE(m_view->url(), page);
}

// Each row holds an attack running alongside, and whether the user presses Enter instead of
// clicking.
void TestBrowserView::userActionHandsOverOnce_data()
{
    QTest::addColumn<QString>("attack");
    QTest::addColumn<bool>("byKey");

    QTest::newRow("mouse") << QString() << false;
    QTest::newRow("mouse, page clicks the link too") << u"script-click"_s << false;
    QTest::newRow("mouse, page navigates after clicks") << u"timer-navigation"_s << false;
    QTest::newRow("mouse, page loads downloads in frames") << u"frame-download"_s << false;
    QTest::newRow("Enter, page clicks the link too") << u"script-click"_s << true;
}

void TestBrowserView::userActionHandsOverOnce()
{
    QFETCH(QString, attack);
    QFETCH(bool, byKey);

    const QUrl page(url(u"/attack#") + attack);
    loadAndWait(page.toString());

    QSignalSpy external(m_view.get(), &BrowserView::externalAddressRequested);
    if (byKey)
        pressEnterOn(u"magnet"_s);
    else
        clickElement(u"magnet"_s);
    answerConfirmation(u"magnet:?xt=urn:btih:clicked"_s, true);
    QCOMPARE(external.count(), 1);
    QCOMPARE(external.first().first().toString(), u"magnet:?xt=urn:btih:clicked"_s);
    // After the one confirmed hand-off the page keeps trying; the count staying at 1 shows the
    // user's action was used up once.
    if (!attack.isEmpty()) {
        const int tried = attempts();
        QTRY_VERIFY_WITH_TIMEOUT(attempts() >= tried + 8, 10000);
    }
    QCOMPARE(external.count(), 1);
    QVERIFY(!shownConfirmation());
    QVERIFY(m_desktop.opened.isEmpty());
}

// Each row holds the page, the element acted on, Enter or a click, and the address the question
// must show. For "frame" the iframe's centre is clicked, landing on the link that fills it.
void TestBrowserView::pageLinkIsConfirmed_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("element");
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<QString>("expected");

    QTest::newRow("transparent link over text")
        << u"/overlay"_s << u"text"_s << false << u"magnet:?xt=urn:btih:overlay"_s;
    QTest::newRow("address swapped on pointerdown")
        << u"/swap"_s << u"web"_s << false << u"magnet:?xt=urn:btih:swapped"_s;
    QTest::newRow("address swapped on Enter")
        << u"/swap"_s << u"web"_s << true << u"magnet:?xt=urn:btih:swapped"_s;
    QTest::newRow("link written without slashes")
        << u"/written"_s << u"written"_s << false << u"/evil.example/x"_s;
    QTest::newRow("link in a frame")
        << u"/framed"_s << u"frame"_s << false << u"magnet:?xt=urn:btih:framed"_s;
    QTest::newRow("link in a frame of another site")
        << u"/framed#other-site"_s << u"frame"_s << false << u"magnet:?xt=urn:btih:framed"_s;
}

void TestBrowserView::pageLinkIsConfirmed()
{
    QFETCH(QString, page);
    QFETCH(QString, element);
    QFETCH(bool, byKey);
    QFETCH(QString, expected);
    if (expected.startsWith(u'/'))
        expected = url(expected);

    QTemporaryDir downloads;
    m_view->page()->profile()->setDownloadPath(downloads.path());
    // Cleared so the frame-link count below covers this load alone.
    m_server->clearTargets();
    loadAndWait(url(page));
    // The frame's page must have been requested once before the click, so the click does not land
    // on an empty frame.
    if (element == u"frame")
        QTRY_COMPARE_WITH_TIMEOUT(m_server->targets(u"/frame-link"_s).size(), 1, 10000);

    QSignalSpy external(m_view.get(), &BrowserView::externalAddressRequested);
    // First the user reads the address and cancels, then does the same again and opens.
    for (const bool open : {false, true}) {
        if (byKey)
            pressEnterOn(element);
        else
            clickElement(element);
        answerConfirmation(expected, open);
        // A failed check inside answerConfirmation returns only from it, so the test stops here
        // itself.
        if (QTest::currentTestFailed())
            return;
        // A cancel hands over nothing; the open that follows hands over exactly once.
        QCOMPARE(external.count(), open ? 1 : 0);
    }
    QCOMPARE(external.first().first().toString(), expected);
    QCOMPARE(m_view->url(), QUrl(url(page)));
    QVERIFY(m_desktop.opened.isEmpty());
    QVERIFY(QDir(downloads.path()).isEmpty());
}

// Only a click on openButton once it is enabled opens the address; the keys, the cancel button and
// a click the moment the dialog shows must not.
void TestBrowserView::confirmationAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("opens");

    QTest::newRow("Enter") << u"Enter"_s << false;
    QTest::newRow("Esc") << u"Esc"_s << false;
    QTest::newRow("Space") << u"Space"_s << false;
    QTest::newRow("取消") << u"cancelButton"_s << false;
    QTest::newRow("打开 the moment it shows") << u"openButton at once"_s << false;
    QTest::newRow("打开") << u"openButton"_s << true;
}

void TestBrowserView::confirmationAnswers()
{
    QFETCH(QString, answer);
    QFETCH(bool, opens);

    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The confirmer on its own, with a plain window as parent and no browser view.
    Platform::HandOffConfirmer confirmer;
    QSignalSpy confirmed(&confirmer, &Platform::HandOffConfirmer::confirmed);
    const QString address = u"magnet:?xt=urn:btih:asked"_s;
    QVERIFY(confirmer.ask(address, &window));
    // While one question shows, a second ask is refused.
    QVERIFY(!confirmer.ask(u"magnet:?xt=urn:btih:second"_s, &window));

    QDialog *dialog = shownConfirmation();
    QVERIFY(dialog);
    // Either form of modality passes.
    QVERIFY(dialog->isModal() || dialog->windowModality() != Qt::NonModal);
    auto *openButton = dialog->findChild<QPushButton *>(u"openButton"_s);
    QVERIFY(openButton);
    if (answer == u"openButton at once") {
        QTest::mouseClick(openButton, Qt::LeftButton);
        QVERIFY(shownConfirmation());
        // The early click left the dialog open; it is closed here without an answer, so the count
        // below stays 0.
        dialog->reject();
    } else if (answer.endsWith(u"Button")) {
        auto *button = dialog->findChild<QPushButton *>(answer);
        QVERIFY(button);
        QTRY_VERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    } else {
        // Keys come once 打开 could be clicked, and go where the dialog's focus is.
        QTRY_VERIFY(openButton->isEnabled());
        const Qt::Key key = answer == u"Enter" ? Qt::Key_Return
                            : answer == u"Esc" ? Qt::Key_Escape
                                               : Qt::Key_Space;
        // Keys go to whichever widget the dialog focuses, or to the dialog when none has focus;
        // none of these keys may open the address.
        QWidget *focus = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        QTest::keyClick(focus, key);
    }
    QTRY_VERIFY(!shownConfirmation());
    QCOMPARE(confirmed.count(), opens ? 1 : 0);
    if (opens)
        QCOMPARE(confirmed.first().first().toString(), address);
    // Once answered, the next link may be asked about.
    QVERIFY(confirmer.ask(address, &window));
}

void TestBrowserView::addressShownVisibly_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << u"magnet:?xt=urn:btih:ab&dn=a%20b"_s
                           << u"magnet:?xt=urn:btih:ab&dn=a%20b"_s;
    QTest::newRow("right-to-left override")
        << u"magnet:?dn=abc\u202Eexe.txt"_s << u"magnet:?dn=abc\\u{202E}exe.txt"_s;
    QTest::newRow("zero width space and line break")
        << u"http://a\u200B.example/\n"_s << u"http://a\\u{200B}.example/\\u{000A}"_s;
    QTest::newRow("tag character beyond the BMP")
        << u"magnet:?dn=\U000E0041"_s << u"magnet:?dn=\\u{E0041}"_s;
    QTest::newRow("Chinese and emoji stay") << u"magnet:?dn=资源😀"_s << u"magnet:?dn=资源😀"_s;
}

void TestBrowserView::addressShownVisibly()
{
    QFETCH(QString, address);
    QFETCH(QString, shown);
    QCOMPARE(Platform::visibleAddress(address), shown);
}

void TestBrowserView::loadErrorShowsOwnPage_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");

    // The query carries escaped markup and a script that would set the title to 1 if it ran.
    const QString refused = u"http://127.0.0.1:%1/"_s.arg(unusedLocalPort());
    QTest::newRow("connection refused")
        << refused + u"page?a=1&b=&lt;b&gt;x&lt;/b&gt;&c=<script>document.title=1</script>"_s
        << u"无法连接服务器"_s;
    // url() works in a _data slot because m_server already exists from initTestCase.
    QTest::newRow("not found") << url(u"/missing-page"_s) << u"服务器返回 404"_s;
}

void TestBrowserView::loadErrorShowsOwnPage()
{
    QFETCH(QString, address);
    QFETCH(QString, reason);

    const QUrl failing(address);
    QSignalSpy finished(m_view.get(), &QWebEngineView::loadFinished);
    m_view->Navigate(failing);
    QTRY_COMPARE_WITH_TIMEOUT(
        evaluate(m_view->page(), u"document.getElementById('reason')?.textContent ?? ''"_s)
            .toString(),
        reason, 10000);
    // The address is text, exactly as it went out, never markup.
    QCOMPARE(
        evaluate(m_view->page(), u"document.getElementById('address').textContent"_s).toString(),
        QString::fromLatin1(failing.toEncoded()));
    // Exactly three elements in the body, so nothing from the address became markup.
    QCOMPARE(evaluate(m_view->page(), u"document.querySelectorAll('body *').length"_s).toInt(), 3);
    // The title is not 1: the address's script did not run.
    QVERIFY(m_view->title() != u"1"_s);
    // Not the failed site's origin, nor one any later page shares.
    QCOMPARE(evaluate(m_view->page(), u"window.origin"_s).toString(), u"null"_s);
    // eval must throw an EvalError instead of running.
    QCOMPARE(evaluate(m_view->page(), u"(() => { try { return String(eval('1')); }"
                                      u" catch (e) { return e.name; } })()"_s)
                 .toString(),
             u"EvalError"_s);
}

// Each row holds a locale and the languages in order; the C locale falls back to zh-CN, as the
// row's name says.
void TestBrowserView::acceptLanguageFollowsLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QStringList>("languages");

    QTest::newRow("Chinese") << QLocale(QLocale::Chinese, QLocale::China)
                             << QStringList{u"zh-CN"_s, u"zh"_s};
    QTest::newRow("Chinese, traditional script")
        << QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan)
        << QStringList{u"zh-TW"_s, u"zh"_s};
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates)
                             << QStringList{u"en-US"_s, u"en"_s};
    QTest::newRow("C: the program's own Chinese")
        << QLocale::c() << QStringList{u"zh-CN"_s, u"zh"_s};
}

void TestBrowserView::acceptLanguageFollowsLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QStringList, languages);

    HeadRecorder recorder;
    QVERIFY(recorder.isListening());
    m_view->setLocale(locale);
    // The recorder answers on this thread, through the event loop that loadAndWait spins.
    loadAndWait(recorder.url());
    // The languages in the order sent; the weights are the engine's to write.
    QStringList sent;
    // "zh-CN,zh;q=0.9" gives zh-CN and zh.
    for (const QByteArray &item : recorder.field("Accept-Language").split(','))
        sent << QString::fromLatin1(item.trimmed()).section(u';', 0, 0);
    QCOMPARE(sent, languages);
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
    loadAndWait(url(u"/links"));
    if (throughLink) {
        // Set before the click so the load it starts cannot be missed.
        QSignalSpy finished(m_view.get(), &QWebEngineView::loadFinished);
        clickElement(u"next"_s);
        QVERIFY(finished.wait(10000));
        QCOMPARE(m_view->url(), QUrl(url(u"/second")));
    }

    QWidget *surface = m_view->focusProxy();
    QVERIFY(surface);
    // A page just reached takes input only once it has been drawn: ask until it answers.
    QTRY_COMPARE_WITH_TIMEOUT(
        (QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(20, 20)), m_view->title()),
        u"contextmenu prevented: true"_s, 10000);

    // The title shows the page saw the event already cancelled; one more turn of the event loop
    // lets any menu show before the check.
    QCoreApplication::processEvents();
    for (QWidget *window : QApplication::topLevelWidgets())
        QVERIFY2(!(qobject_cast<QMenu *>(window) && window->isVisible()), "a menu opened");
}

// Alert, confirm and prompt each show a dialog only when the view is not silent, and the title
// ends the same either way: confirm false and prompt null.
void TestBrowserView::dialogs_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("dialogs");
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
    QTimer answer;
    // Every 20 ms, each visible dialog is counted and rejected, as closing it would do.
    connect(&answer, &QTimer::timeout, this, [&shown] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible()) {
                ++shown;
                dialog->reject();
            }
        }
    });
    answer.start(20);

    loadAndWait(url(u"/dialogs"));
    QTRY_COMPARE_WITH_TIMEOUT(m_view->title(), u"after dialogs: false null"_s, 10000);
    QCOMPARE(shown, dialogs);
}

void TestBrowserView::silentViewLeavesAnyPage()
{
    loadAndWait(url(u"/leaving"));
    // A page may only ask once the user has touched it.
    clickElement(u"body"_s);
    // A silent view leaves a page even when its beforeunload handler asks to stay.
    loadAndWait(url(u"/second"));
    QCOMPARE(m_view->url(), QUrl(url(u"/second")));
}

// Each row asks for one permission and writes the answer into the title.
void TestBrowserView::permissionsDenied_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("notifications")
        << u"Notification.requestPermission().then(r => document.title = r)"_s;
    QTest::newRow("location") << u"navigator.geolocation.getCurrentPosition("
                                 u"() => document.title = 'granted',"
                                 u"e => document.title = e.code === e.PERMISSION_DENIED"
                                 u" ? 'denied' : 'error ' + e.code)"_s;
}

void TestBrowserView::permissionsDenied()
{
    QFETCH(QString, request);
    loadAndWait(url(u"/empty"));
    // The request only starts here; the answer arrives later through its callback, hence the wait
    // on the title.
    evaluate(m_view->page(), request);
    QTRY_COMPARE_WITH_TIMEOUT(m_view->title(), u"denied"_s, 10000);
}

// Uses a QApplication, as the widgets and the web view need.
QTEST_MAIN(TestBrowserView)
#include "tst_browser_view.moc"
