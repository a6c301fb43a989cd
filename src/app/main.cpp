#include "app/main_settings.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const MainSettings settings = MainSettings::fromBuild();
    Q_UNUSED(settings);
    return 0;
}
