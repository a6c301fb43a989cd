#include "platform/load_error_page.h"

#include <QWebEngineLoadingInfo>

namespace Platform {

namespace {

// Chromium's network error codes that the reasons tell apart.
constexpr int Aborted = -3;
constexpr int TimedOut = -7;
constexpr int ConnectionTimedOut = -118;

// An address longer than this is cut in the page: the page stays short, and far below the
// engine's limit for a page given as HTML.
constexpr qsizetype MaxShownAddress = 2048;

} // namespace

bool LoadErrorPage::isShown(const QWebEngineLoadingInfo &failure)
{
    return failure.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
           failure.errorCode() != Aborted &&
           failure.errorDomain() != QWebEngineLoadingInfo::NoErrorDomain;
}

QString LoadErrorPage::reason(const QWebEngineLoadingInfo &failure)
{
    switch (failure.errorDomain()) {
    case QWebEngineLoadingInfo::DnsErrorDomain:
        return tr("找不到服务器");
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
        if (failure.errorCode() == ConnectionTimedOut)
            return tr("请求超时");
        return tr("无法连接服务器");
    case QWebEngineLoadingInfo::CertificateErrorDomain:
        return tr("服务器的证书无效");
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
        return tr("服务器返回 %1").arg(failure.errorCode());
    case QWebEngineLoadingInfo::HttpErrorDomain:
        return tr("服务器的回答无效");
    default:
        if (failure.errorCode() == TimedOut)
            return tr("请求超时");
        return tr("网页无法加载（错误 %1）").arg(failure.errorCode());
    }
}

QString LoadErrorPage::html(const QString &reason, const QUrl &address)
{
    // The encoded form: the host in its ASCII form, every other character of the address escaped.
    QString shown = QString::fromLatin1(address.toEncoded());
    if (shown.size() > MaxShownAddress)
        shown = shown.first(MaxShownAddress) + u'…';
    const QString title = tr("网页无法打开");
    // No script, no request of any kind: the page only shows text.
    return u"<!doctype html><html><head><meta charset=\"utf-8\">"
           u"<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"
           u" style-src 'unsafe-inline'\">"
           u"<style>body { font-family: sans-serif; margin: 2em; }"
           u" p { overflow-wrap: anywhere; }</style><title>" %
           title.toHtmlEscaped() % u"</title></head><body><h1>" % title.toHtmlEscaped() %
           u"</h1><p id=\"reason\">" % reason.toHtmlEscaped() % u"</p><p id=\"address\">" %
           shown.toHtmlEscaped() % u"</p></body></html>";
}

} // namespace Platform
