#pragma once

#include <QUrl>
#include <QWebEngineView>

// The embedded browser. Silent: no JavaScript dialogs, no certificate prompts, permission
// requests denied. Links and downloads that are not plain web pages do not load here: they are
// reported through externalUrlRequested() and the page stays where it was.
class BrowserView : public QWebEngineView
{
    Q_OBJECT

public:
    explicit BrowserView(QWidget *parent = nullptr);

    void setSilent(bool silent);
    bool isSilent() const { return m_silent; }

    // Opens an http or https address; anything else leaves the view where it is.
    void Navigate(const QUrl &url);

Q_SIGNALS:
    // A load finished, stopped or failed.
    void DownloadComplete();
    // The page asked for an address this view does not show itself (magnet:, a download, ...).
    void externalUrlRequested(const QUrl &url);

private:
    bool m_silent = false;
};
