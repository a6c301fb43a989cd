/*
 * Decides whether an address sent by a server may be given to the desktop, and hands it over. The
 * string check and the QUrl check both refuse the four local-acting schemes and one-letter
 * schemes. handOff applies the string check, then passes the trimmed text to the opener.
 */
#include "detail/url_hand_off.h"

#include <QDesktopServices>
#include <QProcess>

#include <algorithm>

namespace Detail {

namespace {

bool isRefusedScheme(const QString &scheme)
{
    const QString lower = scheme.toLower();
    return lower == u"file" || lower == u"javascript" || lower == u"data" || lower == u"vbscript";
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The scheme of an absolute address, or an empty view when the text does not start with one.
QStringView schemeOf(QStringView address)
{
    const qsizetype colon = address.indexOf(u':');
    // colon < 1 covers both a missing colon (-1) and a leading one. "C:\x" yields the scheme "C",
    // which is refused later for being a single letter.
    if (colon < 1 || !isAsciiLetter(address.front()))
        return {};
    const QStringView scheme = address.first(colon);
    const bool wellFormed = std::all_of(scheme.begin(), scheme.end(), [](QChar c) {
        return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    });
    return wellFormed ? scheme : QStringView();
}

} // namespace

UrlOpener desktopUrlOpener()
{
    return [](const QString &address) {
        const QUrl url(address, QUrl::TolerantMode);
        // Only an address that QUrl gives back character for character goes to openUrl; any
        // address that QUrl would rewrite reaches xdg-open unchanged.
        if (url.isValid() && url.toString(QUrl::FullyEncoded) == address)
            QDesktopServices::openUrl(url);
        else
            QProcess::startDetached(QStringLiteral("xdg-open"), {address});
    };
}

bool isSafeToHandOff(const QUrl &url)
{
    return url.isValid() && !url.isRelative() && url.scheme().size() > 1 &&
           !isRefusedScheme(url.scheme());
}

bool isSafeToHandOff(QStringView address)
{
    address = address.trimmed();
    const QStringView scheme = schemeOf(address);
    const bool hasControl = std::any_of(address.begin(), address.end(), [](QChar c) {
        // The check runs after trimming, so white space at the ends passes, but a newline or DEL
        // inside the address refuses it.
        return c.unicode() < 0x20 || c.unicode() == 0x7f;
    });
    return scheme.size() > 1 && !hasControl && !isRefusedScheme(scheme.toString());
}

bool handOff(QStringView address, const UrlOpener &opener)
{
    if (!opener || !isSafeToHandOff(address))
        return false;
    opener(address.trimmed().toString());
    return true;
}

} // namespace Detail
