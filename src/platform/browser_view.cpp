#include "platform/browser_view.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <chrono>
#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcBrowser, "dorvane.platform.browser")

// Binds the document: its context menu answer, and a note of the link the user's latest action
// activated (QUrl cannot hold every address a link may have, the page's text can). It runs in the
// application's own script world, so page scripts can neither see nor remove nor forge it, and it
// listens before any page listener. Every new press or key of the user's clears the note, so the
// note always belongs to the latest action. The guard makes binding the same document again
// harmless.
constexpr char16_t bindDocumentScript[] = uR"(
(function () {
    if (window.__dorvaneDocumentBound === document)
        return;
    window.__dorvaneDocumentBound = document;
    window.__dorvaneActivatedLink = null;
    function M_Dom_oncontextmenu(event) {
        event.preventDefault();
        return false;
    }
    document.addEventListener('contextmenu', M_Dom_oncontextmenu, true);
    function forget(event) {
        if (event.isTrusted)
            window.__dorvaneActivatedLink = null;
    }
    window.addEventListener('pointerdown', forget, true);
    window.addEventListener('keydown', forget, true);
    function noteLink(event) {
        if (!event.isTrusted || (event.type === 'auxclick' && event.button !== 1))
            return;
        window.__dorvaneActivatedLink = null;
        const link = event.target instanceof Element
            ? event.target.closest('a[href], area[href]') : null;
        if (!link)
            return;
        const written = link.getAttribute('href').trim();
        let resolved = '';
        try {
            resolved = new URL(written, document.baseURI).href;
        } catch (e) {
            return;
        }
        window.__dorvaneActivatedLink = [written, resolved];
    }
    window.addEventListener('click', noteLink, true);
    window.addEventListener('auxclick', noteLink, true);
})();
)";

// Reads the note of the activated link, as [written, resolved], or [] when there is none.
constexpr char16_t activatedLinkScript[] = u"window.__dorvaneActivatedLink || []";

// Forgets the note once its link is handed over, so that it is used once.
constexpr char16_t forgetActivatedLinkScript[] = u"window.__dorvaneActivatedLink = null";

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
        if (!isMainFrame) {
            // Frames may show what their page made; anything else a frame loads is the page's
            // doing, not the user's.
            if (url.scheme() == u"data" || url.scheme() == u"blob")
                return true;
            qCInfo(lcBrowser) << "dropped: a frame asked for" << url.scheme() << "address";
            return false;
        }
        if (type == NavigationTypeRedirect) {
            qCInfo(lcBrowser) << "dropped: a redirect led to" << url.scheme() << "address";
            return false;
        }
        m_view->requestHandOff(url, m_navigationGesture, "link");
        return false;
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
    , m_profile(new QWebEngineProfile(this))
    , m_page(new BrowserPage(m_profile, this))
{
    QWebEngineScript binding;
    binding.setName(QStringLiteral("M_Dom"));
    binding.setSourceCode(QString::fromUtf16(bindDocumentScript));
    binding.setInjectionPoint(QWebEngineScript::DocumentCreation);
    binding.setWorldId(QWebEngineScript::ApplicationWorld);
    binding.setRunsOnSubFrames(true);
    m_page->scripts().insert(binding);

    QWebEngineSettings *settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);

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
        qCInfo(lcBrowser) << "dropped:" << what << "to" << url.scheme()
                          << "address, which means nothing outside the page";
        return;
    }
    if (!gesture) {
        qCInfo(lcBrowser) << "dropped:" << what << "to" << url.scheme()
                          << "address without a user's click";
        return;
    }
    // A request that is not the clicked link leaves the user's action alone: a page that keeps
    // asking cannot use up the click the user is about to make.
    m_page->runJavaScript(
        QString::fromUtf16(activatedLinkScript), QWebEngineScript::ApplicationWorld,
        [this, url, what, gesture = *gesture](const QVariant &note) {
            const QStringList link = note.toStringList();
            if (link.size() != 2 || !isSameAddress(link[1], url)) {
                qCInfo(lcBrowser) << "dropped:" << what << "to" << url.scheme()
                                  << "address that is not the link the user clicked";
                return;
            }
            if (!m_gesture->use(gesture)) {
                qCInfo(lcBrowser) << "dropped:" << what << "to" << url.scheme()
                                  << "address after the user's click was used";
                return;
            }
            m_page->runJavaScript(QString::fromUtf16(forgetActivatedLinkScript),
                                  QWebEngineScript::ApplicationWorld);
            // The link's own text when it is a whole address, else the address it resolves to.
            const QString &written = link[0];
            const QString scheme = written.section(u':', 0, 0);
            const bool absolute = scheme.compare(url.scheme(), Qt::CaseInsensitive) == 0;
            reportAddress(absolute ? written : link[1]);
        });
}

void BrowserView::reportAddress(const QString &address)
{
    Q_EMIT externalAddressRequested(address);
    Q_EMIT externalUrlRequested(QUrl(address, QUrl::TolerantMode));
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
    m_page->runJavaScript(QString::fromUtf16(bindDocumentScript),
                          QWebEngineScript::ApplicationWorld);
}
