#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

namespace Protocol {

inline constexpr QStringView DefaultListPath = u"admin_upload.php?";

// baseUrl + listPath + "page=" + page
QString listingPageUrl(QStringView baseUrl, QStringView listPath, qint32 page);

// baseUrl + listPath + "page=" + page + "&q=" + encodedKeyword + "&t=" + type.
// The keyword is already percent-encoded; a search from the search box always asks for page 1.
QString searchUrl(QStringView baseUrl, QStringView listPath, QStringView encodedKeyword, int type,
                  qint32 page = 1);

// The address of a request as sent. A request never carries a fragment: a "#" that a keyword
// brought in is sent as %23 instead of cutting the query short.
QUrl requestUrl(QStringView address);

} // namespace Protocol
