#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace Detail {

// Whatever hands an address to the desktop; the program passes the desktop's own, tests their
// recorder. It gets the address exactly as written: QUrl cannot hold every download address
// (an ed2k "|file|" link, a thunder link's case-sensitive payload).
using UrlOpener = std::function<void(const QString &)>;

// The desktop's default handler: QDesktopServices::openUrl for an address that QUrl holds as
// written, the desktop's opener (xdg-open) for any other.
UrlOpener desktopUrlOpener();

// True for an absolute URL whose scheme is not one that runs or reads local things
// (file, javascript, data, vbscript). A one-letter scheme is a drive letter, not a scheme.
bool isSafeToHandOff(const QUrl &url);

// The same rule for an address as a server wrote it: surrounding white space aside, it must
// start with a scheme written as one (a letter, then letters, digits, '+', '-', '.') and hold
// no control characters, so "/usr/bin/xterm", "C:\x" or a relative text are not addresses.
bool isSafeToHandOff(QStringView address);

// Hands a download address (surrounding white space dropped) to the opener when it is safe to;
// returns whether it did.
bool handOff(QStringView address, const UrlOpener &opener);

} // namespace Detail
