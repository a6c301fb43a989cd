#include "app/build_settings.h"
#include "app/countdown_window.h"
#include "app/main_settings.h"
#include "app/main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The embedded browser shares the application's GL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dorvane"));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QLatin1StringView(BuildSettings::AppId));

    const MainSettings settings = MainSettings::fromBuild();
    if constexpr (BuildSettings::StartWithCountdown) {
        auto *countdown = new CountdownWindow([settings] { return MainWindow::open(settings); });
        countdown->setAttribute(Qt::WA_DeleteOnClose);
        countdown->show();
    } else {
        MainWindow::open(settings);
    }
    return QApplication::exec();
}
