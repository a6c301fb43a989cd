// Which server and home page a run uses: the command line, then the settings file, then the
// values built in.
#include "app/catalogue_addresses.h"
#include "app/command_line.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Built for a server whose home page is not its root, so that a derived page shows.
const CatalogueAddresses Built{u"http://built.example:8088/"_s,
                               u"http://built.example:8088/welcome"_s};

// Writes the given keys (empty: absent) to a settings file of the run's own.
class SettingsFile
{
public:
    SettingsFile(const QString &server, const QString &homePage)
    {
        QSettings writer(path(), QSettings::IniFormat);
        if (!server.isEmpty())
            writer.setValue(u"server"_s, server);
        if (!homePage.isEmpty())
            writer.setValue(u"homePage"_s, homePage);
    }
    QString path() const { return m_dir.filePath(u"Dorvane.conf"_s); }

private:
    QTemporaryDir m_dir;
};

} // namespace

class TestCatalogueAddresses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void precedence_data();
    void precedence();
    void refusedOptions_data();
    void refusedOptions();

private:
    std::optional<CatalogueAddresses> choose(const QStringList &options, const QString &server,
                                             const QString &homePage, QString *error = nullptr);
};

std::optional<CatalogueAddresses> TestCatalogueAddresses::choose(const QStringList &options,
                                                                 const QString &server,
                                                                 const QString &homePage,
                                                                 QString *error)
{
    const SettingsFile file(server, homePage);
    const QSettings settings(file.path(), QSettings::IniFormat);
    CommandLine commandLine;
    if (commandLine.parse(QStringList{u"dorvane"_s} + options) != CommandLine::Request::Run)
        return std::nullopt;
    CatalogueAddressChoice choice(Built);
    std::optional<CatalogueAddresses> chosen = choice.choose(commandLine, settings);
    if (error)
        *error = choice.errorText();
    return chosen;
}

void TestCatalogueAddresses::precedence_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("settingServer");
    QTest::addColumn<QString>("settingHomePage");
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("homePageUrl");

    const QString option = u"http://option.example:9000/"_s;
    const QString setting = u"https://setting.example/"_s;
    const QString optionPage = u"http://pages.example/option"_s;
    const QString settingPage = u"http://pages.example/setting"_s;

    QTest::newRow("nothing given: built in")
        << QStringList() << QString() << QString() << Built.baseUrl << Built.homePageUrl;
    QTest::newRow("setting server brings its root")
        << QStringList() << setting << QString() << setting << u"https://setting.example/"_s;
    QTest::newRow("option server brings its root")
        << QStringList{u"--server"_s, option} << QString() << QString() << option
        << u"http://option.example:9000/"_s;
    QTest::newRow("option server over setting")
        << QStringList{u"--server"_s, option} << setting << QString() << option
        << u"http://option.example:9000/"_s;
    QTest::newRow("setting home page, built server")
        << QStringList() << QString() << settingPage << Built.baseUrl << settingPage;
    QTest::newRow("option home page over setting")
        << QStringList{u"--home-page"_s, optionPage} << QString() << settingPage << Built.baseUrl
        << optionPage;
    QTest::newRow("both from settings")
        << QStringList() << setting << settingPage << setting << settingPage;
    QTest::newRow("setting home page over a chosen server's root")
        << QStringList{u"--server"_s, option} << setting << settingPage << option << settingPage;
    QTest::newRow("both options over both settings")
        << QStringList{u"--server"_s, option, u"--home-page"_s, optionPage} << setting
        << settingPage << option << optionPage;
    QTest::newRow("trailing slash added, root is the server's")
        << QStringList{u"--server=http://option.example:9000/catalogue"_s} << QString() << QString()
        << u"http://option.example:9000/catalogue/"_s << u"http://option.example:9000/"_s;
    QTest::newRow("scheme and host in any case")
        << QStringList{u"--server"_s, u"HTTPS://Option.EXAMPLE"_s} << QString() << QString()
        << u"https://option.example/"_s << u"https://option.example/"_s;
    QTest::newRow("unusable setting server skipped")
        << QStringList() << u"ftp://setting.example/"_s << QString() << Built.baseUrl
        << Built.homePageUrl;
    QTest::newRow("option over an unusable setting server, which is not read")
        << QStringList{u"--server"_s, option} << u"setting.example:8088"_s << QString() << option
        << u"http://option.example:9000/"_s;
    QTest::newRow("unusable setting home page skipped")
        << QStringList() << setting << u"javascript:alert(1)"_s << setting
        << u"https://setting.example/"_s;
}

void TestCatalogueAddresses::precedence()
{
    QTest::failOnWarning(QRegularExpression(u"."_s));
    QFETCH(QStringList, options);
    QFETCH(QString, settingServer);
    QFETCH(QString, settingHomePage);
    QFETCH(QString, baseUrl);
    QFETCH(QString, homePageUrl);

    // A skipped setting says so.
    if (QByteArray(QTest::currentDataTag()).startsWith("unusable"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^ignoring the setting"_s));
    const std::optional<CatalogueAddresses> chosen =
        choose(options, settingServer, settingHomePage);
    QVERIFY(chosen);
    QCOMPARE(chosen->baseUrl, baseUrl);
    QCOMPARE(chosen->homePageUrl, homePageUrl);
}

void TestCatalogueAddresses::refusedOptions_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");

    const QString server = u"--server"_s;
    QTest::newRow("other scheme") << server << u"ftp://catalogue.example/"_s;
    QTest::newRow("local file") << server << u"file:///etc/passwd"_s;
    QTest::newRow("no scheme") << server << u"catalogue.example:8088"_s;
    QTest::newRow("relative path") << server << u"/catalogue/"_s;
    QTest::newRow("no host") << server << u"http:///catalogue/"_s;
    QTest::newRow("empty") << server << QString();
    QTest::newRow("port out of range") << server << u"http://catalogue.example:99999/"_s;
    QTest::newRow("space in host") << server << u"http://catalogue example/"_s;
    QTest::newRow("query swallows requests") << server << u"http://catalogue.example/?a=1"_s;
    QTest::newRow("fragment swallows requests") << server << u"http://catalogue.example/#top"_s;
    QTest::newRow("terminal escape") << server << u"http://catalogue.example/\x1b[2J"_s;
    QTest::newRow("home page script") << u"--home-page"_s << u"javascript:alert(1)"_s;
    QTest::newRow("home page local file") << u"--home-page"_s << u"file:///etc/passwd"_s;
    QTest::newRow("home page data") << u"--home-page"_s << u"data:text/html,<b>x</b>"_s;
}

void TestCatalogueAddresses::refusedOptions()
{
    QFETCH(QString, option);
    QFETCH(QString, value);

    // A good setting does not stand in for a bad option: the user asked for something else.
    QString error;
    QVERIFY(!choose({option, value}, u"http://setting.example/"_s, u"http://setting.example/"_s,
                    &error));
    QVERIFY2(error.contains(option), qPrintable(error));
    // The message shows what was typed, without sending a terminal anything it would obey.
    for (const QChar c : error)
        QVERIFY2(c.isPrint(), qPrintable(error));
    if (!value.isEmpty() && value.front().isPrint() && value.back().isPrint())
        QVERIFY2(error.contains(value.left(10)), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestCatalogueAddresses)
#include "tst_catalogue_addresses.moc"
