#include "detail/url_hand_off.h"

#include <QDesktopServices>

namespace Detail {

UrlOpener desktopUrlOpener()
{
    return [](const QUrl &url) { QDesktopServices::openUrl(url); };
}

bool isSafeToHandOff(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme != u"file" && scheme != u"javascript" && scheme != u"data" &&
           scheme != u"vbscript";
}

bool handOff(QStringView address, const UrlOpener &opener)
{
    const QUrl url(address.toString(), QUrl::StrictMode);
    if (!opener || !isSafeToHandOff(url))
        return false;
    opener(url);
    return true;
}

} // namespace Detail
