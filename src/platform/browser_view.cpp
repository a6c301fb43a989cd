#include "platform/browser_view.h"

#include "platform/desktop_opener.h"
#include "platform/hand_off_confirmer.h"
#include "platform/load_error_page.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLocale>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <chrono>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcBrowser, "dorvane.platform.browser")

// Binds the document: its context menu answer, and a report of the link each of the user's clicks
// activates, as the page's URL parser resolved it (QUrl cannot hold every address a link may
// have), or an empty report for a click on no link. It runs in the application's own script world
// of every frame, so page scripts can neither see nor remove nor forge it, and it listens before
// any page listener. The report goes out as a console message behind a marker that only this
// world knows. The guard makes binding the same document again harmless.
constexpr char16_t bindDocumentScript[] = uR"(
(function (marker) {
    if (window.__dorvaneDocumentBound === document)
        return;
    window.__dorvaneDocumentBound = document;
    function M_Dom_oncontextmenu(event) {
        event.preventDefault();
        return false;
    }
    document.addEventListener('contextmenu', M_Dom_oncontextmenu, true);
    const report = console.debug.bind(console);
    function noteLink(event) {
        if (!event.isTrusted || (event.type === 'auxclick' && event.button !== 1))
            return;
        const link = event.target instanceof Element
            ? event.target.closest('a[href], area[href]') : null;
        let resolved = '';
        if (link) {
            try {
                resolved = new URL(link.getAttribute('href').trim(), document.baseURI).href;
            } catch (e) {
            }
        }
        report(marker + resolved);
    }
    window.addEventListener('click', noteLink, true);
    window.addEventListener('auxclick', noteLink, true);
})('%1');
)";

// Addresses that mean something only inside the page that made them.
bool isPageLocal(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"blob" || scheme == u"data" || scheme == u"javascript" ||
           scheme == u"filesystem" || scheme == u"about";
}

// Whether the note's resolved link is the address the page asked for. Both went through the
// same URL parser, so even addresses QUrl cannot hold compare by their text.
bool isSameAddress(const QString &resolved, const QUrl &requested)
{
    const QUrl link(resolved);
    if (link.isValid() && requested.isValid())
        return link == requested;
    return !link.isValid() && !requested.isValid() && link.toString() == requested.toString();
}

} // namespace

// The user's own presses and keys on the page. Each one opens a short window in which the page
// may hand one address to the desktop; the first hand-off uses it up. Input reaches Chromium
// through the view's render widget, so that is where it is watched.
class UserGesture : public QObject
{
public:
    static constexpr std::chrono::milliseconds window{1000};

    using QObject::QObject;

    void watch(QWidget *surface) { surface->installEventFilter(this); }

    // The user's latest action while its window is open and it is still unused.
    std::optional<quint64> current() const
    {
        if (m_latest > m_used && !m_deadline.hasExpired())
            return m_latest;
        return std::nullopt;
    }

    // The user's latest action, used or not, open or not; 0 before any.
    quint64 latest() const { return m_latest; }

    // Uses up \a action and every earlier one; false when that was done already.
    bool use(quint64 action)
    {
        if (action <= m_used)
            return false;
        m_used = action;
        return true;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            begin();
            break;
        case QEvent::MouseButtonRelease:
            // A link follows on release: a long press still counts.
            m_deadline.setRemainingTime(window);
            break;
        case QEvent::KeyPress: {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (!key->isAutoRepeat() &&
                (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                 key->key() == Qt::Key_Space))
                begin();
            break;
        }
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void begin()
    {
        ++m_latest;
        m_deadline.setRemainingTime(window);
    }

    quint64 m_latest = 0;
    quint64 m_used = 0;
    QDeadlineTimer m_deadline;
};

// The view's page: decides what loads here and keeps quiet about everything a page asks for.
class BrowserPage : public QWebEnginePage
{
public:
    BrowserPage(QWebEngineProfile *profile, BrowserView *view)
        : QWebEnginePage(profile, view)
        , m_view(view)
    {
        connect(this, &QWebEnginePage::certificateError, this,
                [](QWebEngineCertificateError error) { error.rejectCertificate(); });
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl &origin, Feature feature) {
                    setFeaturePermission(origin, feature, PermissionDeniedByUser);
                });
        connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
                [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
                [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::newWindowRequested, this, &BrowserPage::openNewWindowHere);
    }

    // Where a download of \a url started: the address the main frame was asked for, when \a url
    // is that or one it was redirected to, and the user's action that asked for it.
    std::pair<QUrl, std::optional<quint64>> downloadOrigin(const QUrl &url) const
    {
        if (m_navigation.contains(url))
            return {m_navigation.first(), m_navigationGesture};
        return {url, m_view->m_gesture->current()};
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (isMainFrame)
            followMainFrame(url, type);
        if (BrowserView::isWebAddress(url) || url.scheme() == u"about")
            return true;
        // The view's own page, given as HTML.
        if (isMainFrame && url.scheme() == u"data" &&
            std::exchange(m_view->m_showingOwnPage, false))
            return true;
        // Frames may show what their page made.
        if (!isMainFrame && (url.scheme() == u"data" || url.scheme() == u"blob"))
            return true;
        if (type == NavigationTypeRedirect) {
            qCInfo(lcBrowser) << "dropped: a redirect led to" << url.scheme() << "address";
            return false;
        }
        if (isMainFrame)
            m_view->requestHandOff(url, m_navigationGesture, "link");
        else
            m_view->requestHandOff(url, m_view->m_gesture->current(), "link in a frame");
        return false;
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int line, const QString &source) override
    {
        if (message.startsWith(m_view->m_linkReportMarker))
            m_view->noteActivatedLink(message.mid(m_view->m_linkReportMarker.size()));
        else
            QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
    }

    // No second window: a link that asks for one opens in this view (or is handed over).
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

    void javaScriptAlert(const QUrl &origin, const QString &message) override
    {
        if (!m_view->isSilent())
            QWebEnginePage::javaScriptAlert(origin, message);
    }

    bool javaScriptConfirm(const QUrl &origin, const QString &message) override
    {
        if (!m_view->isSilent())
            return QWebEnginePage::javaScriptConfirm(origin, message);
        // The question a page's beforeunload handler raises comes here too; answering no would
        // keep the view on that page for good, so a silent view always leaves.
        return message == leavePageQuestion();
    }

    bool javaScriptPrompt(const QUrl &origin, const QString &message, const QString &defaultValue,
                          QString *result) override
    {
        return !m_view->isSilent() &&
               QWebEnginePage::javaScriptPrompt(origin, message, defaultValue, result);
    }

private:
    static QString leavePageQuestion()
    {
        return QCoreApplication::translate(
            "QWebEnginePage",
            "Are you sure you want to leave this page? Changes that you made may not be saved.");
    }

    void openNewWindowHere(QWebEngineNewWindowRequest &request)
    {
        // Pop-ups a script opens on its own are dropped; a link the user chose opens here.
        const QUrl url = request.requestedUrl();
        if (!request.isUserInitiated()) {
            qCInfo(lcBrowser) << "dropped: the page opened a window for" << url.scheme()
                              << "address by itself";
            return;
        }
        if (BrowserView::isWebAddress(url))
            load(url);
        else
            m_view->requestHandOff(url, m_view->m_gesture->current(), "link to a new window");
    }

    // Keeps the addresses of the main frame's latest navigation and its redirects, and whether
    // a user's action was open when it began, so that a download it turns into is traced to it.
    void followMainFrame(const QUrl &url, NavigationType type)
    {
        constexpr qsizetype maxRedirects = 20;
        if (type == NavigationTypeRedirect && !m_navigation.isEmpty()) {
            if (m_navigation.size() < maxRedirects)
                m_navigation << url;
            return;
        }
        m_navigation = {url};
        m_navigationGesture = m_view->m_gesture->current();
    }

    BrowserView *m_view;
    QList<QUrl> m_navigation;
    std::optional<quint64> m_navigationGesture;
};

BrowserView::BrowserView(QWidget *parent)
    : QWebEngineView(parent)
    , m_gesture(new UserGesture(this))
    , m_confirmer(new Platform::HandOffConfirmer(this))
    , m_profile(new QWebEngineProfile(this))
    , m_page(new BrowserPage(m_profile, this))
    , m_linkReportMarker(newLinkReportMarker())
{
    m_pendingExpiry.setSingleShot(true);
    m_pendingExpiry.setInterval(UserGesture::window);
    connect(&m_pendingExpiry, &QTimer::timeout, this, [this] {
        if (m_pending)
            drop(m_pending->url, m_pending->what,
                 u" without a note of the link the user clicked"_s);
        m_pending.reset();
    });
    connect(m_confirmer, &Platform::HandOffConfirmer::confirmed, this, &BrowserView::reportAddress);

    updateAcceptLanguage();

    QWebEngineScript binding;
    binding.setName(QStringLiteral("M_Dom"));
    binding.setSourceCode(bindDocumentSource());
    binding.setInjectionPoint(QWebEngineScript::DocumentCreation);
    binding.setWorldId(QWebEngineScript::ApplicationWorld);
    binding.setRunsOnSubFrames(true);
    m_page->scripts().insert(binding);

    QWebEngineSettings *settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // Our own page, in the UI language, takes the engine's place.
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);

    // The client downloads nothing itself: a download the user asked for goes to the desktop.
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest *download) {
                download->cancel();
                if (download->page() != m_page)
                    return;
                const QUrl url = download->url();
                if (isPageLocal(url)) {
                    qCInfo(lcBrowser) << "dropped: a download of" << url.scheme()
                                      << "address, which means nothing outside the page";
                    return;
                }
                const auto [origin, gesture] = m_page->downloadOrigin(url);
                requestHandOff(origin, gesture, "download");
            });

    setPage(m_page);
    setContextMenuPolicy(Qt::NoContextMenu);
    connect(this, &QWebEngineView::loadFinished, this, &BrowserView::DownloadComplete);
    connect(this, &BrowserView::DownloadComplete, this, &BrowserView::Web_DownloadComplete);
    connect(m_page, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo &loading) {
                if (loading.status() == QWebEngineLoadingInfo::LoadStartedStatus)
                    ++m_loadsStarted;
                else if (Platform::LoadErrorPage::isShown(loading))
                    showLoadError(loading);
            });
}

BrowserView::~BrowserView()
{
    // The page must go before the profile it was made with.
    delete m_page;
}

void BrowserView::setSilent(bool silent)
{
    m_silent = silent;
}

void BrowserView::Navigate(const QUrl &url)
{
    if (isWebAddress(url))
        load(url);
    else
        qCInfo(lcBrowser) << "dropped: a description page at" << url.scheme() << "address";
}

bool BrowserView::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https");
}

void BrowserView::requestHandOff(const QUrl &url, std::optional<quint64> gesture, const char *what)
{
    if (isPageLocal(url)) {
        drop(url, what, u", which means nothing outside the page"_s);
        return;
    }
    if (!gesture) {
        drop(url, what, u" without a user's click"_s);
        return;
    }
    // The note of the clicked link may come just before or just after the request: the one that
    // comes second decides.
    if (m_link && m_link->gesture == *gesture) {
        decide({url, *gesture, what});
        return;
    }
    if (m_pending)
        drop(m_pending->url, m_pending->what, u" that another request replaced"_s);
    m_pending = PendingHandOff{url, *gesture, what};
    m_pendingExpiry.start();
}

void BrowserView::noteActivatedLink(const QString &resolved)
{
    m_link = ActivatedLink{resolved, m_gesture->latest()};
    if (m_pending && m_pending->gesture == m_link->gesture) {
        m_pendingExpiry.stop();
        decide(*std::exchange(m_pending, std::nullopt));
    }
}

void BrowserView::decide(const PendingHandOff &request)
{
    // A request that is not the clicked link leaves the user's action alone: a page that keeps
    // asking cannot use up the click the user is about to make.
    if (!isSameAddress(m_link->resolved, request.url)) {
        drop(request.url, request.what, u" that is not the link the user clicked"_s);
        return;
    }
    if (!m_gesture->use(request.gesture)) {
        drop(request.url, request.what, u" after the user's click was used"_s);
        return;
    }
    // What goes out, and what the user is shown, is the address the page's URL parser resolved
    // the link to and that was compared, never the text the page wrote.
    const QString address = m_link->resolved;
    if (const auto verdict = Platform::checkAddress(address);
        verdict != Protocol::AddressVerdict::Allowed) {
        const std::string_view why = Protocol::describe(verdict);
        drop(request.url, request.what,
             u" the desktop may not have: "_s +
                 QString::fromUtf8(why.data(), qsizetype(why.size())));
        return;
    }
    if (!m_confirmer->ask(address, window()))
        drop(request.url, request.what, u" while the user is asked about another address"_s);
}

void BrowserView::drop(const QUrl &url, const char *what, const QString &reason)
{
    qCInfo(lcBrowser).noquote() << u"dropped: " % QLatin1StringView(what) % u" to \"" %
                                       url.scheme() % u"\" address" % reason;
}

void BrowserView::reportAddress(const QString &address)
{
    Q_EMIT externalAddressRequested(address);
    Q_EMIT externalUrlRequested(QUrl(address, QUrl::TolerantMode));
}

void BrowserView::showLoadError(const QWebEngineLoadingInfo &failure)
{
    const QUrl failed = failure.url();
    const QString page =
        Platform::LoadErrorPage::html(Platform::LoadErrorPage::reason(failure), failed);
    // Shown once the engine is done with the failed load, and only if nothing else was asked
    // for since. Without a base address the page has an opaque origin of its own.
    QMetaObject::invokeMethod(
        this,
        [this, page, started = m_loadsStarted] {
            if (m_loadsStarted != started)
                return;
            m_showingOwnPage = true;
            m_page->setHtml(page);
        },
        Qt::QueuedConnection);
}

void BrowserView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LocaleChange)
        updateAcceptLanguage();
    QWebEngineView::changeEvent(event);
}

void BrowserView::updateAcceptLanguage()
{
    // The language tags of the UI's locale, best first, then the bare languages they name; the
    // C locale's UI is the program's own Chinese.
    QStringList tags;
    const QLocale ui = locale();
    if (ui.language() != QLocale::C) {
        // Servers know "zh-CN" better than "zh-Hans-CN": the script goes where a region follows.
        for (QString tag : ui.uiLanguages()) {
            const QStringList parts = tag.split(u'-');
            if (parts.size() == 3 && parts[1].size() == 4)
                tag = parts[0] + u'-' + parts[2];
            tags << tag;
        }
        for (const QString &tag : ui.uiLanguages())
            tags << tag.section(u'-', 0, 0);
    }
    if (tags.isEmpty())
        tags << QStringLiteral("zh-CN") << QStringLiteral("zh");
    tags.removeDuplicates();
    m_profile->setHttpAcceptLanguage(tags.join(u','));
}

QString BrowserView::bindDocumentSource() const
{
    return QString::fromUtf16(bindDocumentScript).arg(m_linkReportMarker);
}

QString BrowserView::newLinkReportMarker()
{
    // Unguessable, so that no page script can write a report of its own.
    QString marker = QStringLiteral("dorvane-link ");
    for (int i = 0; i < 4; ++i)
        marker += QString::number(QRandomGenerator::system()->generate(), 16) + u' ';
    return marker;
}

void BrowserView::childEvent(QChildEvent *event)
{
    // Chromium draws into a child widget; it must not offer a menu of its own either.
    // Its input is the user's: watch it for the actions that may hand an address over.
    if (event->type() == QEvent::ChildPolished && event->child()->isWidgetType()) {
        auto *surface = static_cast<QWidget *>(event->child());
        surface->setContextMenuPolicy(Qt::NoContextMenu);
        m_gesture->watch(surface);
    }
    QWebEngineView::childEvent(event);
}

void BrowserView::Web_DownloadComplete()
{
    m_page->runJavaScript(bindDocumentSource(), QWebEngineScript::ApplicationWorld);
}
