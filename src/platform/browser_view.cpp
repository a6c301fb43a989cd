#include "platform/browser_view.h"

#include <QChildEvent>
#include <QCoreApplication>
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

namespace {

// Binds the document: its context menu answer, and a note of the last link the user activated
// (QUrl cannot hold every address a link may have, the page's text can). It runs in the
// application's own script world, so page scripts can neither see nor remove nor forge it; the
// guard makes binding the same document again harmless.
constexpr char16_t bindDocumentScript[] = uR"(
(function () {
    if (window.__dorvaneDocumentBound === document)
        return;
    window.__dorvaneDocumentBound = document;
    function M_Dom_oncontextmenu(event) {
        event.preventDefault();
        return false;
    }
    document.addEventListener('contextmenu', M_Dom_oncontextmenu, true);
    document.addEventListener('click', function (event) {
        if (!event.isTrusted || !(event.target instanceof Element))
            return;
        const link = event.target.closest('a[href], area[href]');
        window.__dorvaneActivatedLink = link ? link.getAttribute('href').trim() : '';
    }, true);
})();
)";

// Takes the note of the last activated link, so that it is used once.
constexpr char16_t takeActivatedLinkScript[] =
    u"(() => { const link = window.__dorvaneActivatedLink || '';"
    u" window.__dorvaneActivatedLink = ''; return link; })()";

} // namespace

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

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (BrowserView::isWebAddress(url) || url.scheme() == u"about")
            return true;
        // A frame that loads some other address on its own is not the user asking for it.
        if (!isMainFrame)
            return url.scheme() == u"data" || url.scheme() == u"blob";
        m_view->reportLink(url);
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
        if (!request.isUserInitiated())
            return;
        const QUrl url = request.requestedUrl();
        if (BrowserView::isWebAddress(url))
            load(url);
        else
            m_view->reportLink(url);
    }

    BrowserView *m_view;
};

BrowserView::BrowserView(QWidget *parent)
    : QWebEngineView(parent)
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

    // The client downloads nothing itself: whatever a page starts to download goes to the desktop.
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest *download) {
                download->cancel();
                if (download->page() == m_page)
                    reportAddress(download->url().toString(QUrl::FullyEncoded));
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
}

bool BrowserView::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https");
}

void BrowserView::reportLink(const QUrl &url)
{
    m_page->runJavaScript(
        QString::fromUtf16(takeActivatedLinkScript), QWebEngineScript::ApplicationWorld,
        [this, url](const QVariant &activated) {
            // The link's own text when the request came from it (same scheme), else what
            // Chromium resolved.
            QString address = activated.toString();
            const QString scheme = address.section(u':', 0, 0);
            if (url.scheme().isEmpty() || scheme.compare(url.scheme(), Qt::CaseInsensitive) != 0)
                address = url.isValid() ? url.toString(QUrl::FullyEncoded) : QString();
            if (!address.isEmpty())
                reportAddress(address);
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
    if (event->type() == QEvent::ChildPolished && event->child()->isWidgetType())
        static_cast<QWidget *>(event->child())->setContextMenuPolicy(Qt::NoContextMenu);
    QWebEngineView::childEvent(event);
}

void BrowserView::Web_DownloadComplete()
{
    m_page->runJavaScript(QString::fromUtf16(bindDocumentScript),
                          QWebEngineScript::ApplicationWorld);
}
