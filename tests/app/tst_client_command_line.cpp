// The real client's command line, run as a user runs it: what it prints, its exit status, and
// that answering needs no window or display.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace {

struct Finished
{
    int exitCode = -1; // -1 also when it did not end by itself
    QString output;
    QString errors;
};

// Environment variables that pick the language; all cleared before a case sets its own.
const QStringList LanguageVariables{u"LANGUAGE"_s, u"LC_ALL"_s, u"LC_MESSAGES"_s, u"LANG"_s};

// Runs the client without any display, so that one that tried to open a window could not start;
// settings (NAME=value) come last.
Finished runClient(const QStringList &arguments, const QStringList &settings = {u"LANG=C"_s})
{
    // Private to the user, as Qt wants it; a missing one only adds a warning.
    static const QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : LanguageVariables + QStringList{u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s})
        environment.remove(name);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    for (const QString &setting : settings)
        environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    // Settings of the user running the tests stay out of it.
    environment.insert(u"XDG_CONFIG_HOME"_s, u"/nonexistent"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());

    QProcess client;
    client.setProcessEnvironment(environment);
    client.start(QStringLiteral(DORVANE_CLIENT), arguments);
    Finished finished;
    if (!client.waitForFinished(60000)) {
        client.kill();
        client.waitForFinished();
    } else if (client.exitStatus() == QProcess::NormalExit) {
        finished.exitCode = client.exitCode();
    }
    finished.output = QString::fromUtf8(client.readAllStandardOutput());
    finished.errors = QString::fromUtf8(client.readAllStandardError());
    return finished;
}

} // namespace

class TestClientCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void help_data();
    void help();
    void version();
    void refused_data();
    void refused();
    void verbose_data();
    void verbose();

private:
    QTranslator m_english;
};

void TestClientCommandLine::initTestCase()
{
    QVERIFY(QFileInfo(QStringLiteral(DORVANE_CLIENT)).isExecutable());
    // The translation the build made, as the client finds it beside itself.
    QVERIFY(m_english.load(
        QFileInfo(QStringLiteral(DORVANE_CLIENT)).dir().filePath(u"translations/dorvane_en.qm"_s)));
}

void TestClientCommandLine::help_data()
{
    QTest::addColumn<QStringList>("language");
    QTest::addColumn<bool>("english");

    QTest::newRow("LANGUAGE=en") << QStringList{u"LANGUAGE=en"_s, u"LANG=zh_CN.UTF-8"_s} << true;
    QTest::newRow("LANG=en_US.UTF-8") << QStringList{u"LANG=en_US.UTF-8"_s} << true;
    QTest::newRow("LC_ALL=en_GB.UTF-8") << QStringList{u"LC_ALL=en_GB.UTF-8"_s} << true;
    QTest::newRow("LANG=zh_CN.UTF-8") << QStringList{u"LANG=zh_CN.UTF-8"_s} << false;
    QTest::newRow("LANG=C") << QStringList{u"LANG=C"_s} << false;
    QTest::newRow("nothing set") << QStringList() << false;
    QTest::newRow("a language without translation") << QStringList{u"LANG=de_DE.UTF-8"_s} << false;
}

void TestClientCommandLine::help()
{
    QFETCH(QStringList, language);
    QFETCH(bool, english);

    const Finished finished = runClient({u"--help"_s}, language);
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(finished.errors, QString());
    for (const QString &option :
         {u"--server <URL>"_s, u"--home-page <URL>"_s, u"--verbose"_s, u"--help"_s, u"--version"_s})
        QVERIFY2(finished.output.contains(option), qPrintable(finished.output));

    // The option's text in the source language and in English, as the built translation has it.
    const char *source = "显示本帮助并退出。";
    const QString chinese = QString::fromUtf8(source);
    const QString translated = m_english.translate("CommandLine", source);
    QVERIFY(!translated.isEmpty() && translated != chinese);
    QCOMPARE(finished.output.contains(translated), english);
    QCOMPARE(finished.output.contains(chinese), !english);
}

void TestClientCommandLine::version()
{
    const Finished finished = runClient({u"--version"_s});
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(finished.output, u"Dorvane " DORVANE_VERSION "\n"_s);
    QCOMPARE(finished.errors, QString());
}

void TestClientCommandLine::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named"); // what the message must name
    QTest::addColumn<QStringList>("settings");

    const QStringList noDisplay{u"LANG=C"_s};
    // Qt's own options (-platform, ...) are known only once the windowing has started, so an
    // unknown option is judged there, with a platform.
    const QStringList offscreen{u"LANG=C"_s, u"QT_QPA_PLATFORM=offscreen"_s};

    QTest::newRow("server without scheme")
        << QStringList{u"--server"_s, u"catalogue.example:8088"_s} << u"catalogue.example:8088"_s
        << noDisplay;
    QTest::newRow("server of another scheme") << QStringList{u"--server=ftp://catalogue.example/"_s}
                                              << u"ftp://catalogue.example/"_s << noDisplay;
    QTest::newRow("server with a query")
        << QStringList{u"--server"_s, u"http://catalogue.example/?page=2"_s} << u"--server"_s
        << noDisplay;
    QTest::newRow("home page script")
        << QStringList{u"--home-page"_s, u"javascript:alert(1)"_s} << u"--home-page"_s << noDisplay;
    QTest::newRow("bad server among good options")
        << QStringList{u"--verbose"_s, u"--server"_s, u"nowhere"_s, u"--home-page"_s,
                       u"http://catalogue.example/"_s}
        << u"nowhere"_s << noDisplay;
    QTest::newRow("server without its address")
        << QStringList{u"--server"_s} << u"server"_s << noDisplay;
    QTest::newRow("unknown option")
        << QStringList{u"--no-such-option"_s} << u"no-such-option"_s << offscreen;
    QTest::newRow("Qt's own option is known")
        << QStringList{u"-platform"_s, u"offscreen"_s, u"--server"_s, u"ftp://x/"_s}
        << u"ftp://x/"_s << offscreen;
}

void TestClientCommandLine::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    QFETCH(QStringList, settings);

    const Finished finished = runClient(arguments, settings);
    QCOMPARE(finished.exitCode, 2);
    QCOMPARE(finished.output, QString());
    QVERIFY2(finished.errors.startsWith(u"dorvane: "_s), qPrintable(finished.errors));
    QVERIFY2(finished.errors.contains(named), qPrintable(finished.errors));
}

void TestClientCommandLine::verbose_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::newRow("--verbose") << true;
    QTest::newRow("quiet") << false;
}

void TestClientCommandLine::verbose()
{
    QFETCH(bool, verbose);

    // The addresses are chosen, and said, before the client needs a display; without one it
    // stops there, so the whole of what it said is known.
    // A password in the address stays out of the messages.
    QStringList arguments{u"--server"_s, u"http://reader:s3cret@verbose.example:8123/"_s};
    if (verbose)
        arguments.prepend(u"--verbose"_s);
    const Finished finished =
        runClient(arguments, {u"LANG=C"_s, u"QT_LOGGING_RULES="_s,
                              u"QT_MESSAGE_PATTERN=%{type} %{category}: %{message}"_s});
    // It went on to open a window, and found no display.
    QCOMPARE(finished.exitCode, -1);
    const QString line =
        u"debug dorvane.app.startup: catalogue server http://reader@verbose.example:8123/"_s;
    QCOMPARE(finished.errors.contains(line), verbose);
    QVERIFY2(!finished.errors.contains(u"s3cret"_s), qPrintable(finished.errors));
}

QTEST_GUILESS_MAIN(TestClientCommandLine)
#include "tst_client_command_line.moc"
