/*
 * Builds the program's MainSettings from compile-time constants and the executable's directory;
 * the two request time-outs keep their declared defaults.
 */
#include "app/main_settings.h"

#include "app/build_settings.h"

#include <QCoreApplication>
#include <QDir>

MainSettings MainSettings::fromBuild()
{
    MainSettings settings;
    settings.baseUrl = QString::fromUtf8(BuildSettings::BaseUrl);
    settings.homePageUrl = QString::fromUtf8(BuildSettings::HomePageUrl);
    // Resolved against the executable's directory; nothing here checks that the file exists.
    settings.skinFile =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Skin/Skin.she"));
    settings.openUrl = Platform::desktopUrlOpener(QCoreApplication::applicationDirPath());
    return settings;
}
