#include "app/main_settings.h"
#include "app/main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The embedded browser shares the application's GL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dorvane"));

    Main::open(MainSettings::fromBuild());
    return QApplication::exec();
}
