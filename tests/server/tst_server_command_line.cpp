#include "catalogue_file.h"
#include "server_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

QByteArray row(int id, const char *title)
{
    return R"({"id":)" + QByteArray::number(id) + R"(,"category":"电影","title":")" + title +
           R"(","password":"abcd","time_added":"2020-02-29 23:59:59",)"
           R"("downloads":[{"label":"网盘","url":"https://x.example/a"}],"description":""})"
           "\n";
}

// The catalogue most cases start from, written as export writes it.
const QByteArray SampleRows = row(1, "一") + row(2, "二") + row(3, "三");

} // namespace

class TestServerCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void command_data();
    void command();
    void backupWhileServing();
    void startUpNamesVersionStoreAndAddress();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString expanded(QString text) const;
    QProcessEnvironment environmentWith(const QString &catalogueVariable) const;

    QTemporaryDir m_dir;
    QString m_sample; // never changed: each case works on a copy
};

void TestServerCommandLine::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_sample = path(u"sample.sqlite"_s);
    const CommandRun made = runServerCommand(
        {u"--db"_s, m_sample, u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s}, SampleRows);
    QVERIFY2(made.exitCode == 0, made.errors.constData());
    QCOMPARE(CatalogueFile::ids(m_sample), (QList<qint64>{1, 2, 3}));
}

// @DB is the case's catalogue, @DIR its folder; @SECRET600 and @SECRET644 are files that name
// @DB on their first line, with those modes.
QString TestServerCommandLine::expanded(QString text) const
{
    const QString folder = path(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
    return text.replace(u"@DB"_s, folder + u"/catalogue.sqlite"_s)
        .replace(u"@DIR"_s, folder)
        .replace(u"@SECRET"_s, folder + u"/location"_s);
}

QProcessEnvironment TestServerCommandLine::environmentWith(const QString &catalogueVariable) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"CATALOGUE_SERVER_DB"_s);
    // Never the tester's own catalogue.
    environment.insert(u"HOME"_s, path(u"home"_s));
    environment.remove(u"XDG_DATA_HOME"_s);
    if (!catalogueVariable.isEmpty())
        environment.insert(u"CATALOGUE_SERVER_DB"_s, expanded(catalogueVariable));
    return environment;
}

void TestServerCommandLine::command_data()
{
    QTest::addColumn<bool>("sample");           // else the catalogue does not exist
    QTest::addColumn<QString>("variable");      // CATALOGUE_SERVER_DB, if set
    QTest::addColumn<QStringList>("arguments"); // after the program's name
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");      // exactly
    QTest::addColumn<QByteArray>("said");        // somewhere on standard error
    QTest::addColumn<QList<qint64>>("idsAfter"); // empty: the catalogue must not exist
    QTest::addColumn<QStringList>("absent");     // files that must not exist afterwards

    const QList<qint64> unchanged{1, 2, 3};
    const QByteArray version = "catalogue-server " CATALOGUE_SERVER_VERSION "\n";
    const auto db = [](std::initializer_list<QString> rest) {
        return QStringList{u"--db"_s, u"@DB"_s} + QStringList(rest);
    };

    // Only import creates a catalogue, and none of them seeds one.
    QTest::newRow("export of a missing catalogue")
        << false << QString() << db({u"export"_s, u"@DIR/out.csv"_s}) << QByteArray() << 1
        << QByteArray() << "does not exist"_ba << QList<qint64>() << QStringList{u"@DIR/out.csv"_s};
    QTest::newRow("show of a missing catalogue")
        << false << QString() << db({u"show"_s, u"1"_s}) << QByteArray() << 1 << QByteArray()
        << "does not exist"_ba << QList<qint64>() << QStringList();
    QTest::newRow("remove from a missing catalogue")
        << false << QString() << db({u"remove"_s, u"1"_s}) << QByteArray() << 1 << QByteArray()
        << "does not exist"_ba << QList<qint64>() << QStringList();
    QTest::newRow("backup of a missing catalogue")
        << false << QString() << db({u"backup"_s, u"@DIR/copy.sqlite"_s}) << QByteArray() << 1
        << QByteArray() << "does not exist"_ba << QList<qint64>()
        << QStringList{u"@DIR/copy.sqlite"_s, u"@DIR/copy.sqlite.partial"_s};
    QTest::newRow("import into a missing catalogue")
        << false << QString() << db({u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s})
        << row(5, "五") << 0 << QByteArray() << "imported 1 rows"_ba << QList<qint64>{5}
        << QStringList();
    QTest::newRow("missing folder")
        << false << QString() << QStringList{u"--db"_s,     u"@DIR/none/catalogue.sqlite"_s,
                                             u"import"_s,   u"-"_s,
                                             u"--format"_s, u"jsonl"_s}
        << row(5, "五") << 1 << QByteArray() << "does not exist"_ba << QList<qint64>()
        << QStringList{u"@DIR/none"_s};

    QTest::newRow("remove a known id")
        << true << QString() << db({u"remove"_s, u"2"_s}) << QByteArray() << 0 << QByteArray()
        << "removed 1 resource"_ba << QList<qint64>{1, 3} << QStringList();
    QTest::newRow("remove a known and an unknown id")
        << true << QString() << db({u"remove"_s, u"2"_s, u"99"_s}) << QByteArray() << 1
        << QByteArray() << "no resource with id 99"_ba << unchanged << QStringList();
    QTest::newRow("import replacing")
        << true << QString() << db({u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s, u"--replace"_s})
        << row(7, "七") + row(2, "新") << 0 << QByteArray() << "imported 2 rows"_ba
        << QList<qint64>{2, 7} << QStringList();
    QTest::newRow("import merging")
        << true << QString() << db({u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s}) << row(7, "七")
        << 0 << QByteArray() << "imported 1 rows"_ba << QList<qint64>{1, 2, 3, 7} << QStringList();
    QTest::newRow("show") << true << QString() << db({u"show"_s, u"2"_s}) << QByteArray() << 0
                          << row(2, "二") << QByteArray() << unchanged << QStringList();
    QTest::newRow("show an unknown id")
        << true << QString() << db({u"show"_s, u"99"_s}) << QByteArray() << 1 << QByteArray()
        << "no resource with id 99"_ba << unchanged << QStringList();

    QTest::newRow("location in a private file")
        << true << QString() << QStringList{u"--db-file"_s, u"@SECRET600"_s, u"show"_s, u"2"_s}
        << QByteArray() << 0 << row(2, "二") << QByteArray() << unchanged << QStringList();
    QTest::newRow("location in a file others can read")
        << true << QString() << QStringList{u"--db-file"_s, u"@SECRET644"_s, u"show"_s, u"2"_s}
        << QByteArray() << 1 << QByteArray() << "mode 0600"_ba << unchanged << QStringList();
    QTest::newRow("location in the environment")
        << true << u"@DB"_s << QStringList{u"show"_s, u"2"_s} << QByteArray() << 0 << row(2, "二")
        << QByteArray() << unchanged << QStringList();
    QTest::newRow("--db before the environment")
        << true << u"@DIR/other.sqlite"_s << db({u"show"_s, u"2"_s}) << QByteArray() << 0
        << row(2, "二") << QByteArray() << unchanged << QStringList{u"@DIR/other.sqlite"_s};
    QTest::newRow("--db after the subcommand")
        << true << QString() << QStringList{u"show"_s, u"2"_s, u"--db=@DB"_s} << QByteArray() << 0
        << row(2, "二") << QByteArray() << unchanged << QStringList();

    QTest::newRow("backup onto an existing file")
        << true << QString() << db({u"backup"_s, u"@DB"_s}) << QByteArray() << 1 << QByteArray()
        << "already exists"_ba << unchanged << QStringList{u"@DB.partial"_s};

    QTest::newRow("version") << false << QString() << QStringList{u"--version"_s} << QByteArray()
                             << 0 << version << QByteArray() << QList<qint64>() << QStringList();
    QTest::newRow("unknown subcommand")
        << true << QString() << db({u"frobnicate"_s}) << QByteArray() << 2 << QByteArray()
        << "frobnicate"_ba << unchanged << QStringList();
    QTest::newRow("id that is not a number")
        << true << QString() << db({u"remove"_s, u"1"_s, u"x"_s}) << QByteArray() << 2
        << QByteArray() << "x"_ba << unchanged << QStringList();
    QTest::newRow("two ids to show")
        << true << QString() << db({u"show"_s, u"1"_s, u"2"_s}) << QByteArray() << 2 << QByteArray()
        << QByteArray() << unchanged << QStringList();
    QTest::newRow("stream without a format")
        << true << QString() << db({u"import"_s, u"-"_s}) << row(7, "七") << 2 << QByteArray()
        << "--format"_ba << unchanged << QStringList();
    QTest::newRow("empty and demo data at once")
        << false << QString() << db({u"--empty"_s, u"--demo-records"_s, u"5"_s}) << QByteArray()
        << 2 << QByteArray() << QByteArray() << QList<qint64>() << QStringList();
}

void TestServerCommandLine::command()
{
    QFETCH(bool, sample);
    QFETCH(QString, variable);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, said);
    QFETCH(QList<qint64>, idsAfter);
    QFETCH(QStringList, absent);

    const QString database = expanded(u"@DB"_s);
    QVERIFY(QDir().mkpath(expanded(u"@DIR"_s)));
    if (sample)
        QVERIFY(QFile::copy(m_sample, database));
    for (const auto &[suffix, permissions] :
         {std::pair{u"600"_s, QFile::ReadOwner | QFile::WriteOwner},
          std::pair{u"644"_s,
                    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther}}) {
        QFile secret(expanded(u"@SECRET"_s + suffix));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write(database.toUtf8() + "\n");
        secret.close();
        QVERIFY(secret.setPermissions(permissions));
    }
    for (QString &argument : arguments)
        argument = expanded(argument);

    const CommandRun run = runServerCommand(arguments, input, environmentWith(variable));
    QVERIFY2(run.exitCode == exitCode, run.errors.constData());
    QCOMPARE(run.output, output);
    QVERIFY2(run.errors.contains(said), run.errors.constData());
    if (idsAfter.isEmpty())
        QVERIFY(!QFileInfo::exists(database));
    else
        QCOMPARE(CatalogueFile::ids(database), idsAfter);
    for (const QString &file : absent)
        QVERIFY2(!QFileInfo::exists(expanded(file)), qPrintable(file));
    QVERIFY(!QFileInfo::exists(path(u"home"_s)));
}

// The copy holds the whole catalogue as it was, while a server goes on answering listings.
void TestServerCommandLine::backupWhileServing()
{
    const QString live = path(u"live/catalogue.sqlite"_s);
    ServerProcess server;
    QVERIFY(server.start(
        live, path(u"live.log"_s),
        {u"--demo-records"_s, u"20000"_s, u"--cache-ms"_s, u"0"_s, u"--no-access-log"_s}));
    std::atomic<bool> reading = true;
    std::atomic<int> answered = 0;
    std::atomic<int> failed = 0;
    std::thread reader([&] {
        for (int page = 1; reading; page = page % 1000 + 1) {
            const HttpReply reply =
                httpGet(server.port(), "/admin_upload.php?page=" + QByteArray::number(page));
            ++(reply.status == 200 ? answered : failed);
        }
    });
    while (answered < 5 && failed == 0)
        std::this_thread::yield();

    const QString copy = path(u"live/copy.sqlite"_s);
    const CommandRun run = runServerCommand({u"--db"_s, live, u"backup"_s, copy});
    const int answeredDuring = answered;
    reading = false;
    reader.join();

    QVERIFY2(run.exitCode == 0, run.errors.constData());
    QCOMPARE(failed.load(), 0);
    QVERIFY(answeredDuring >= 5);
    QCOMPARE(server.stopWith(SIGTERM), 0);
    QCOMPARE(CatalogueFile::resourceCount(copy), 20000);
    QCOMPARE(CatalogueFile::digest(copy), CatalogueFile::digest(live));
    QVERIFY(!QFileInfo::exists(copy + u".partial"_s));
}

void TestServerCommandLine::startUpNamesVersionStoreAndAddress()
{
    const QString database = path(u"started/catalogue.sqlite"_s);
    const QString log = path(u"started.log"_s);
    ServerProcess server;
    QVERIFY(server.start(database, log, {u"--no-access-log"_s}));
    QCOMPARE(server.stopWith(SIGTERM), 0);
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray expected = "catalogue-server " CATALOGUE_SERVER_VERSION
                                ": serving the SQLite catalogue " +
                                QFile::encodeName(database) + " at " + server.baseUrl().toUtf8();
    QVERIFY2(logFile.readAll().split('\n').contains(expected), expected.constData());
}

QTEST_GUILESS_MAIN(TestServerCommandLine)
#include "tst_server_command_line.moc"
