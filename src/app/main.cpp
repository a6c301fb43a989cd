#include "app/build_settings.h"
#include "app/catalogue_addresses.h"
#include "app/command_line.h"
#include "app/countdown_window.h"
#include "app/main_settings.h"
#include "app/main_window.h"
#include "app/ui_language.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLocale>
#include <QLoggingCategory>
#include <QSettings>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Exit status for a command line that cannot be used, as other command-line programs use it.
constexpr int UsageStatus = 2;

void setIdentity()
{
    // Settings go to the XDG config folder as dorvane/Dorvane.conf.
    QCoreApplication::setOrganizationName(u"dorvane"_s);
    // Also the class of the X11 window, which the desktop entry's StartupWMClass names.
    QCoreApplication::setApplicationName(u"Dorvane"_s);
    QCoreApplication::setApplicationVersion(QString::fromUtf8(BuildSettings::Version));
}

void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// What the command line asks for: a run on these addresses, or an exit with a message.
struct Outcome
{
    std::optional<CatalogueAddresses> addresses;
    int exitCode = 0;
    QString output;              // for standard output
    QString error;               // for standard error
    bool unknownOptions = false; // perhaps Qt's own, not yet taken out
};

Outcome readCommandLine()
{
    CommandLine commandLine;
    Outcome outcome;
    switch (commandLine.parse(QCoreApplication::arguments())) {
    case CommandLine::Request::Help:
        outcome.output = commandLine.helpText();
        return outcome;
    case CommandLine::Request::Version:
        outcome.output = u"%1 %2\n"_s.arg(QCoreApplication::applicationName(),
                                          QCoreApplication::applicationVersion());
        return outcome;
    case CommandLine::Request::UsageError:
        outcome.exitCode = UsageStatus;
        outcome.unknownOptions = commandLine.hasUnknownOptions();
        outcome.error = u"dorvane: %1\n%2\n"_s.arg(commandLine.errorText(),
                                                   CommandLine::tr("用 dorvane --help 查看选项。"));
        return outcome;
    case CommandLine::Request::Run:
        break;
    }
    if (commandLine.verbose())
        QLoggingCategory::setFilterRules(u"dorvane.*.debug=true"_s);
    CatalogueAddressChoice choice(
        {QString::fromUtf8(BuildSettings::BaseUrl), QString::fromUtf8(BuildSettings::HomePageUrl)});
    const QSettings settings;
    outcome.addresses = choice.choose(commandLine, settings);
    if (!outcome.addresses) {
        outcome.exitCode = UsageStatus;
        outcome.error = u"dorvane: %1\n"_s.arg(choice.errorText());
    }
    return outcome;
}

// Prints what the outcome has to say; true when the program ends with it.
bool endsHere(const Outcome &outcome)
{
    if (outcome.addresses)
        return false;
    print(stdout, outcome.output);
    print(stderr, outcome.error);
    return true;
}

QIcon menuIcon()
{
    // The same drawings as the icons installed for the menu entry, one folder per size.
    QIcon icon;
    for (const QString &size : QDir(u":/icons"_s).entryList(QDir::Dirs))
        icon.addFile(u":/icons/%1/dorvane.png"_s.arg(size));
    return icon;
}

} // namespace

static void initResources()
{
    Q_INIT_RESOURCE(app);
}

int main(int argc, char *argv[])
{
    // The embedded browser shares the application's GL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    // --help, --version and a bad address are answered without a display. Options that Qt's
    // windowing takes for itself (-platform, -style, ...) are known only once QApplication has
    // taken them, so an unknown option is judged again there.
    Outcome outcome;
    {
        QCoreApplication early(argc, argv);
        setIdentity();
        installTranslations(early, translationsDirectory());
        outcome = readCommandLine();
        if (!outcome.unknownOptions && endsHere(outcome))
            return outcome.exitCode;
    }

    QApplication app(argc, argv);
    setIdentity();
    const QLocale language = installTranslations(app, translationsDirectory());
    if (outcome.unknownOptions) {
        outcome = readCommandLine();
        if (endsHere(outcome))
            return outcome.exitCode;
    }
    // QLocale() stands for the language the window is shown in, whatever the desktop locale.
    QLocale::setDefault(language);

    initResources();
    QApplication::setWindowIcon(menuIcon());
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QLatin1StringView(BuildSettings::AppId));

    MainSettings settings = MainSettings::fromBuild();
    settings.baseUrl = outcome.addresses->baseUrl;
    settings.homePageUrl = outcome.addresses->homePageUrl;
    if constexpr (BuildSettings::StartWithCountdown) {
        auto *countdown = new zairu([settings] { return Main::open(settings); });
        countdown->setAttribute(Qt::WA_DeleteOnClose);
        countdown->show();
    } else {
        Main::open(settings);
    }
    return QApplication::exec();
}
