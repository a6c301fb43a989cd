#pragma once

#include <QString>
#include <QStringView>

namespace Catalogue {

inline constexpr QStringView DefaultListPath = u"admin_upload.php?";

// baseUrl + listPath + "page=" + page
QString listingPageUrl(QStringView baseUrl, QStringView listPath, qint32 page);

// baseUrl + listPath + "page=" + page + "&q=" + encodedKeyword + "&t=" + type.
// The keyword is already percent-encoded; a search from the search box always asks for page 1.
QString searchUrl(QStringView baseUrl, QStringView listPath, QStringView encodedKeyword, int type,
                  qint32 page = 1);

} // namespace Catalogue
