// Starts the client's main window against a running catalogue server and ends once the first
// page is listed and the home page has loaded. Arguments: base URL, home page URL.
#include "app/main_window.h"
#include "catalogue/resource_list.h"

#include <QApplication>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: bench_startup_main BASE_URL HOME_PAGE_URL\n", stderr);
        return 2;
    }
    MainSettings settings;
    settings.baseUrl = arguments[1];
    settings.homePageUrl = arguments[2];

    MainWindow window(settings);
    // The home page may finish while the first page is still being fetched: exiting then would
    // end the request's wait too, so only note it.
    bool listed = false;
    bool homeLoaded = false;
    QObject::connect(window.findChild<QWebEngineView *>(QStringLiteral("Web")),
                     &QWebEngineView::loadFinished, &app, [&](bool ok) {
                         homeLoaded = ok;
                         if (listed)
                             QCoreApplication::exit(ok ? 0 : 1);
                     });
    window.load();
    listed = true;
    window.show();
    if (window.findChild<ResourceList *>(QStringLiteral("ListView"))->RowCount() == 0) {
        std::fputs("no page was listed\n", stderr);
        return 1;
    }
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(3); });
    return homeLoaded ? 0 : QApplication::exec();
}
