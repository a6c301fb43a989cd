/*
 * Builds catalogue request addresses by plain concatenation, adding no separators and escaping
 * nothing, and turns a finished address into a QUrl.
 */
#include "protocol/request_urls.h"

namespace Protocol {

QString listingPageUrl(QStringView baseUrl, QStringView listPath, qint32 page)
{
    return baseUrl % listPath % u"page=" % QString::number(page);
}

QString searchUrl(QStringView baseUrl, QStringView listPath, QStringView encodedKeyword, int type,
                  qint32 page)
{
    return baseUrl % listPath % u"page=" % QString::number(page) % u"&q=" % encodedKeyword %
           u"&t=" % QString::number(type);
}

QUrl requestUrl(QStringView address)
{
    QString escaped = address.toString();
    // Escaped before parsing, since QUrl would otherwise read everything after the first "#" as a
    // fragment.
    escaped.replace(u'#', QStringLiteral("%23"));
    return QUrl(escaped);
}

} // namespace Protocol
