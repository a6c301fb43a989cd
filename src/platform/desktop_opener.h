#pragma once

#include "protocol/download_address.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringView>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcHandOff)

namespace Platform {

// Whatever hands an address to the desktop; the program passes the desktop's own, tests their
// recorder. It gets the address exactly as written (QUrl cannot hold every download address: an
// ed2k "|file|" link, a thunder link's case-sensitive payload) and says whether a program was
// started for it.
using UrlOpener = std::function<bool(const QString &)>;

// The desktop's default handler, started in workingDirectory: QDesktopServices::openUrl for an
// address that QUrl holds as written, the desktop's opener (launcher, found on the PATH) with the
// address as its only argument for any other.
UrlOpener desktopUrlOpener(const QString &workingDirectory,
                           const QString &launcher = QStringLiteral("xdg-open"));

// The download-address rule on the text a server or page wrote.
Protocol::AddressVerdict checkAddress(QStringView address);
inline bool isSafeToHandOff(QStringView address)
{
    return checkAddress(address) == Protocol::AddressVerdict::Allowed;
}

enum class HandOffResult
{
    Opened,
    Refused,     // the address may not go to the desktop
    LaunchFailed // the desktop could not start a program for it
};

// Hands a download address (surrounding white space dropped) to the opener when the rule allows
// it. Refusals and failures are logged.
HandOffResult handOff(QStringView address, const UrlOpener &opener);

// One short line for the user about a hand-off that did not happen; empty for Opened.
QString handOffMessage(HandOffResult result);

} // namespace Platform
