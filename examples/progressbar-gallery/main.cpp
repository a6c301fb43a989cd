// Shows the progress bar gallery. With --screenshot FILE it shows the bars as newly placed,
// saves a picture of the window to FILE and quits, reading and writing no saved layout.
#include "gallery_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("progressbar-gallery"));
    QApplication::setOrganizationName(QStringLiteral("Dorvane"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Save a picture of the window and quit."),
                                        QStringLiteral("file"));
    parser.addOption(screenshot);
    parser.process(app);

    if (parser.isSet(screenshot)) {
        GalleryWindow window{QString()};
        window.show();
        QTimer::singleShot(0, &window, [&] {
            const bool saved = window.grab().save(parser.value(screenshot));
            QApplication::exit(saved ? 0 : 1);
        });
        return QApplication::exec();
    }

    const QString layoutFile =
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
            .filePath(QStringLiteral("gallery.ini"));
    GalleryWindow window(layoutFile);
    window.show();
    return QApplication::exec();
}
