/*
 * Decides whether a download address may go to the desktop and hands it there. desktopUrlOpener
 * builds the opener: it starts the launcher with the address as its argument when that program is
 * found, and otherwise falls back to QDesktopServices. handOff checks the address against the
 * protocol rule, trims it, passes it to the opener and logs the outcome. handOffMessage turns that
 * outcome into a line for the user. A launcher's failure shows only after handOff has returned,
 * through the failed callback.
 */
#include "platform/desktop_opener.h"

#include "platform/hand_off_confirmer.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUrl>

#include <memory>

Q_LOGGING_CATEGORY(lcHandOff, "dorvane.platform.opener")

namespace Platform {

namespace {

// Enough of an address to recognise it in a log, not a whole hostile field, with whatever
// could disturb the log (line breaks, controls, direction overrides) written as escapes.
QString forLog(QStringView address)
{
    // The cut counts UTF-16 code units: a 250-unit address logs its first 200 followed by an
    // ellipsis.
    constexpr qsizetype Shown = 200;
    const QString text = visibleAddress(address.first(std::min(address.size(), Shown)));
    return address.size() > Shown ? text + QStringLiteral("…") : text;
}

// Starts program with the address and reports a failure status when it ends. The opener
// usually ends at once, after starting the address's handler; it is never waited for.
bool launchWatched(const QString &program, const QString &address, const QString &workingDirectory,
                   const LaunchFailed &failed)
{
    // Parented to the application, so the process outlives the caller; one of the handlers below
    // deletes it.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setProgram(program);
    process->setArguments({address});
    process->setWorkingDirectory(workingDirectory);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Shared by both handlers, so the log line and failed run at most once per launch.
    auto reported = std::make_shared<bool>(false);
    const auto report = [failed, reported, address](const char *why) {
        if (*reported)
            return;
        *reported = true;
        qCWarning(lcHandOff).noquote() << "no program could open" << forLog(address) << "-" << why;
        if (failed)
            failed();
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, report](int exitCode, QProcess::ExitStatus status) {
                         // A crash or any nonzero exit counts as a failure of the opener.
                         if (status != QProcess::NormalExit || exitCode != 0)
                             report("the desktop's opener failed");
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, report](QProcess::ProcessError error) {
                         // Only a failure to start is handled here; a process that did start is
                         // judged when it finishes.
                         if (error != QProcess::FailedToStart)
                             return;
                         report("the desktop's opener did not start");
                         process->deleteLater();
                     });
    process->start();
    // Starting is asynchronous, so success here only means a launch was tried.
    return true;
}

} // namespace

UrlOpener desktopUrlOpener(const QString &workingDirectory, const QString &launcher)
{
    return [workingDirectory, launcher](const QString &address, const LaunchFailed &failed) {
        // A bare name such as the default "xdg-open" is looked up on the PATH; an empty result
        // means it was not found.
        const QString program =
            QFileInfo(launcher).isAbsolute() ? launcher : QStandardPaths::findExecutable(launcher);
        if (!program.isEmpty() && QFileInfo(program).isExecutable())
            return launchWatched(program, address, workingDirectory, failed);
        const QUrl url(address, QUrl::TolerantMode);
        // The fallback is taken only when QUrl writes the address back exactly, so the handler
        // never gets an address rewritten by QUrl.
        if (!url.isValid() || url.toString(QUrl::FullyEncoded) != address)
            return false;
        // The desktop's handler starts in our current folder: make that the program's.
        const QString previous = QDir::currentPath();
        const bool moved = QDir::setCurrent(workingDirectory);
        // Puts our folder back once openUrl returns, and only if the change had succeeded.
        const auto restore = qScopeGuard([&] {
            if (moved)
                QDir::setCurrent(previous);
        });
        return QDesktopServices::openUrl(url);
    };
}

Protocol::AddressVerdict checkAddress(QStringView address)
{
    return Protocol::checkDownloadAddress(
        std::u16string_view(address.utf16(), std::size_t(address.size())));
}

HandOffResult handOff(QStringView address, const UrlOpener &opener, const LaunchFailed &failed)
{
    const Protocol::AddressVerdict verdict = checkAddress(address);
    if (verdict != Protocol::AddressVerdict::Allowed) {
        qCWarning(lcHandOff).noquote()
            << "refused" << forLog(address) << "-" << Protocol::describe(verdict).data();
        return HandOffResult::Refused;
    }
    // The rule is checked on the untrimmed text; only the opener gets the trimmed address.
    const std::u16string_view kept =
        Protocol::trimmedAddress(std::u16string_view(address.utf16(), std::size_t(address.size())));
    const QString handed = QStringView(kept.data(), qsizetype(kept.size())).toString();
    // Having no opener counts as a launch failure, just as a refusal from the opener does.
    if (!opener || !opener(handed, failed)) {
        qCWarning(lcHandOff).noquote() << "no program could open" << forLog(handed);
        return HandOffResult::LaunchFailed;
    }
    qCInfo(lcHandOff).noquote() << "handed to the desktop:" << forLog(handed);
    return HandOffResult::Opened;
}

QString handOffMessage(HandOffResult result)
{
    switch (result) {
    case HandOffResult::Opened:
        return {};
    case HandOffResult::Refused:
        return QCoreApplication::translate("Platform::DesktopOpener", "未打开：不支持的下载地址");
    case HandOffResult::LaunchFailed:
        return QCoreApplication::translate("Platform::DesktopOpener",
                                           "未打开：系统找不到能打开此地址的程序");
    }
    // Reached only for a value outside the enum.
    return {};
}

} // namespace Platform
