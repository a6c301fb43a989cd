#pragma once

#include "protocol/download_address.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringView>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcHandOff)

namespace Platform {

// Called at most once, later, on the thread that asked, when the program started for an address
// gave up on it (the desktop's opener exited with a failure status).
using LaunchFailed = std::function<void()>;

// Whatever hands an address to the desktop; the program passes the desktop's own, tests their
// recorder. It gets the address exactly as written (QUrl cannot hold every download address: an
// ed2k "|file|" link, a thunder link's case-sensitive payload) and says whether a program was
// started for it; a failure that shows only later goes to failed.
using UrlOpener = std::function<bool(const QString &address, const LaunchFailed &failed)>;

// The desktop's default handler, started in workingDirectory. When the desktop's opener
// (launcher, found on the PATH or given as a path) is there, it gets the address as its only
// argument, and its exit status is watched without waiting for it; otherwise
// QDesktopServices::openUrl gets the addresses that QUrl holds as written.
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
// it. Refusals and failures are logged; a launch that fails later calls failed.
HandOffResult handOff(QStringView address, const UrlOpener &opener,
                      const LaunchFailed &failed = {});

// One short line for the user about a hand-off that did not happen; empty for Opened.
QString handOffMessage(HandOffResult result);

} // namespace Platform
