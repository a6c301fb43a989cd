// The yardstick for the client's start-up: a bare browser view that shows a page and ends once
// it has loaded. Argument: the page's URL.
#include <QApplication>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: bench_startup_bare URL\n", stderr);
        return 2;
    }
    QWebEngineView view;
    view.resize(839, 564);
    QObject::connect(&view, &QWebEngineView::loadFinished, &app,
                     [](bool ok) { QCoreApplication::exit(ok ? 0 : 1); });
    view.load(QUrl(arguments[1]));
    view.show();
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(3); });
    return QApplication::exec();
}
