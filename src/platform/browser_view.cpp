#include "platform/browser_view.h"

BrowserView::BrowserView(QWidget *parent)
    : QWebEngineView(parent)
{
    connect(this, &QWebEngineView::loadFinished, this, &BrowserView::DownloadComplete);
}

void BrowserView::setSilent(bool silent)
{
    m_silent = silent;
}

void BrowserView::Navigate(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        load(url);
}
