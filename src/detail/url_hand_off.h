#pragma once

#include <QUrl>

#include <functional>

namespace Detail {

// Whatever hands an address to the desktop; the program passes the desktop's own, tests their
// recorder.
using UrlOpener = std::function<void(const QUrl &)>;

// The desktop's default handler (QDesktopServices::openUrl).
UrlOpener desktopUrlOpener();

// True for an absolute URL whose scheme is not one that runs or reads local things
// (file, javascript, data, vbscript).
bool isSafeToHandOff(const QUrl &url);

// Hands text that a server sent as a download address to the opener when it is safe to;
// returns whether it did.
bool handOff(QStringView address, const UrlOpener &opener);

} // namespace Detail
