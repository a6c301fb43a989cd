#pragma once

#include <QUrl>
#include <QWebEngineView>

#include <optional>

class QWebEngineProfile;
class BrowserPage;
class UserGesture;

// The embedded browser. Silent: no JavaScript dialogs (alerts are dropped, questions answered no,
// a page never keeps the view from leaving it). Certificate errors fail the load and every
// permission request of a page is denied, silent or not: the view has nobody to ask.
// The page's own context menu is off on every page, however it was reached.
// Only http and https pages load here. A link to another address or to a download that the user
// clicked is reported through externalAddressRequested() / externalUrlRequested(), once per click,
// and the page stays where it was. Whatever a page, frame, redirect, timer or script starts on its
// own is dropped and logged. A new window a link asks for is not opened: its web page loads in
// this view instead.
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
    // The page asked for an address this view does not show itself (a magnet: link, a download,
    // ...). Both signals report the same request; connect one of them. externalAddressRequested
    // has the address as the page wrote it; externalUrlRequested has it as a QUrl, which is
    // invalid for addresses QUrl cannot hold (an ed2k "|file|" link).
    void externalAddressRequested(const QString &address);
    void externalUrlRequested(const QUrl &url);

protected:
    void childEvent(QChildEvent *event) override;

private Q_SLOTS:
    // Binds the document now shown: keeps its context menu off.
    void Web_DownloadComplete();

private:
    friend class BrowserPage;

    // The page asks for \a url, which leads out of this view. It is reported only when the user's
    // action \a gesture is still unused and the last link the user clicked is this very address.
    void requestHandOff(const QUrl &url, std::optional<quint64> gesture, const char *what);
    void reportAddress(const QString &address);

    UserGesture *m_gesture;
    QWebEngineProfile *m_profile;
    BrowserPage *m_page;
    bool m_silent = false;
};
