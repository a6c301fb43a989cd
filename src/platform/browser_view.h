#pragma once

#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <optional>

class QWebEngineLoadingInfo;
class QWebEngineProfile;
class BrowserPage;
class UserGesture;

namespace Platform {
class HandOffConfirmer;
}

// The embedded browser. Silent: no JavaScript dialogs (alerts are dropped, questions answered no,
// a page never keeps the view from leaving it). Certificate errors fail the load and every
// permission request of a page is denied, silent or not: the view has nobody to ask.
// The page's own context menu is off on every page, however it was reached.
// Only http and https pages load here. A link to another address or to a download that the user
// clicked, in the page or in one of its frames, is put to the user in our own dialog, once per
// click; only what the user then opens is reported through externalAddressRequested() /
// externalUrlRequested(), and the page stays where it was. Whatever a page, frame, redirect,
// timer or script starts on its own is dropped and logged, without asking. A new window a link
// asks for is not opened: its web page loads in this view instead.
// A page that cannot be loaded is replaced by our own short page with the reason and the address.
// The pages are asked for in the languages of the view's locale.
class BrowserView : public QWebEngineView
{
    Q_OBJECT

public:
    explicit BrowserView(QWidget *parent = nullptr);
    ~BrowserView() override;

    void setSilent(bool silent);
    bool isSilent() const { return m_silent; }

    // Opens an http or https address; anything else leaves the view where it is.
    void Navigate(const QUrl &url);

    // Whether a page may show \a url itself (http, https); anything else is handed elsewhere.
    static bool isWebAddress(const QUrl &url);

Q_SIGNALS:
    // A load finished, stopped or failed.
    void DownloadComplete();
    // The user confirmed an address this view does not show itself (a magnet: link, a download,
    // ...). Both signals report the same address, as the page's URL parser resolved the link and
    // as the user was shown it, never as the page wrote it; connect one of them.
    // externalUrlRequested has it as a QUrl, which is invalid for addresses QUrl cannot hold
    // (an ed2k "|file|" link).
    void externalAddressRequested(const QString &address);
    void externalUrlRequested(const QUrl &url);

protected:
    void childEvent(QChildEvent *event) override;
    void changeEvent(QEvent *event) override;

private Q_SLOTS:
    // Binds the document now shown: keeps its context menu off.
    void Web_DownloadComplete();

private:
    friend class BrowserPage;

    // The link the user's latest click activated, as the page resolved it; empty for none.
    struct ActivatedLink
    {
        QString resolved;
        quint64 gesture;
    };
    struct PendingHandOff
    {
        QUrl url;
        quint64 gesture;
        const char *what;
    };

    // The page asks for \a url, which leads out of this view. The user is asked about it only
    // when the user's action \a gesture is still unused and the link that action clicked is this
    // very address.
    void requestHandOff(const QUrl &url, std::optional<quint64> gesture, const char *what);
    void noteActivatedLink(const QString &resolved);
    void decide(const PendingHandOff &request);
    static void drop(const QUrl &url, const char *what, const QString &reason);
    void reportAddress(const QString &address);
    void showLoadError(const QWebEngineLoadingInfo &failure);
    void updateAcceptLanguage();
    QString bindDocumentSource() const;
    static QString newLinkReportMarker();

    UserGesture *m_gesture;
    Platform::HandOffConfirmer *m_confirmer;
    QWebEngineProfile *m_profile;
    BrowserPage *m_page;
    const QString m_linkReportMarker;
    std::optional<ActivatedLink> m_link;
    std::optional<PendingHandOff> m_pending;
    QTimer m_pendingExpiry;
    quint64 m_loadsStarted = 0;
    bool m_showingOwnPage = false;
    bool m_silent = false;
};
