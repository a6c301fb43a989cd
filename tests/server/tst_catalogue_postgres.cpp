#include "server_process.h"
#include "store/postgres_catalogue.h"
#include "store_checks.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <libpq-fe.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Closer
{
    void operator()(PGconn *connection) const { PQfinish(connection); }
    void operator()(PGresult *result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, Closer>;
using Result = std::unique_ptr<PGresult, Closer>;

// All rows of a query's first column, joined by new lines.
QByteArray queryText(PGconn *connection, const char *sql)
{
    const Result result(PQexec(connection, sql));
    QByteArray text;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        text += QByteArray(PQgetvalue(result.get(), row, 0)) + '\n';
    return text;
}

// Rows that reach the edges of ASCII-only case folding, punctuation and LIKE wildcards.
constexpr char Planted[] =
    R"({"category":"测试","title":"Kelvin \u212A 1080P","password":"pw","time_added":"2031-01-01 00:00:00","downloads":[]})"
    "\n"
    R"({"category":"测试","title":"\u00C0B \u00E0b","password":"pw","time_added":"2031-01-02 00:00:00","downloads":[]})"
    "\n"
    R"({"category":"测试","title":"a.b \"q\" 100%_done \\x","password":"pw","time_added":"2031-01-03 00:00:00","downloads":[]})"
    "\n"
    R"({"category":"测试","title":"Up, up, and away... 100%!","password":"pw","time_added":"2031-01-04 00:00:00","downloads":[]})"
    "\n";

const QString PublicUrl = u"http://catalogue.test/"_s;

} // namespace

// The same catalogue in SQLite and in PostgreSQL must give the same answers, byte for byte.
class TestCataloguePostgres : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameAnswers_data();
    void sameAnswers();
    void keywordsUseAnIndex_data();
    void keywordsUseAnIndex();
    void twoServersServeOneCatalogue();
    void readersDoNotWait();

private:
    QTemporaryDir m_dir;
    QString m_uri;
    Connection m_db;
    ServerProcess m_sqlite;
    ServerProcess m_postgres;
};

void TestCataloguePostgres::initTestCase()
{
    QFile uriFile(qEnvironmentVariable("DORVANE_POSTGRES_URI_FILE"));
    QVERIFY2(uriFile.open(QIODevice::ReadOnly), "run with the postgres test fixture");
    m_uri = QString::fromUtf8(uriFile.readAll().trimmed());
    m_db.reset(PQconnectdb(m_uri.toUtf8().constData()));
    QCOMPARE(PQstatus(m_db.get()), CONNECTION_OK);
    queryText(m_db.get(), "DROP TABLE IF EXISTS download_method, resource");

    QVERIFY(m_dir.isValid());
    const QString sqlite = m_dir.filePath(u"catalogue.sqlite"_s);
    QVERIFY(makeDemoCatalogue(sqlite, 1500));
    QCOMPARE(runServerCommand({u"--db"_s, sqlite, u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s},
                              Planted)
                 .exitCode,
             0);
    const QStringList exportAll{u"export"_s, u"-"_s, u"--format"_s, u"jsonl"_s};
    const CommandRun exported = runServerCommand(QStringList{u"--db"_s, sqlite} + exportAll);
    QCOMPARE(exported.exitCode, 0);
    const CommandRun imported = runServerCommand(
        {u"--db"_s, m_uri, u"--empty"_s, u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s},
        exported.output);
    QVERIFY2(imported.exitCode == 0, imported.errors.constData());
    const CommandRun again = runServerCommand(QStringList{u"--db"_s, m_uri} + exportAll);
    QCOMPARE(again.output, exported.output);

    // Answers are not reused here, so a write shows in the very next answer.
    const QStringList options{u"--public-url"_s, PublicUrl, u"--cache-ms"_s, u"0"_s};
    QVERIFY(m_sqlite.start(sqlite, m_dir.filePath(u"sqlite.log"_s), options));
    QVERIFY(m_postgres.start(m_uri, m_dir.filePath(u"postgres.log"_s), options));
}

void TestCataloguePostgres::sameAnswers_data()
{
    QTest::addColumn<QByteArray>("target");

    const QByteArray listing = "/admin_upload.php?";
    for (const char *page : {"1", "2", "38", "76", "77", "1000000"})
        QTest::addRow("page %s", page) << listing + "page=" + page;
    const struct
    {
        const char *name;
        QString keyword;
        int type;
    } searches[] = {
        {"1 character, category", u"电"_s, 0},
        {"2 characters", u"江湖"_s, 1},
        {"2 characters, category", u"电影"_s, 0},
        {"1 character, ASCII in another case", u"P"_s, 1},
        {"2 characters, ASCII in another case", u"0P"_s, 1},
        {"1 character outside ASCII folding", u"\u212A"_s, 1},
        {"2 characters with LIKE wildcards", u"%_"_s, 1},
        {"3 characters", u"国语中"_s, 1},
        {"4 characters", u"国语中字"_s, 1},
        {"ASCII in another case", u"1080p"_s, 1},
        {"folding meets no ASCII letter", u"vin k"_s, 1},
        {"non-ASCII case kept apart", u"àb"_s, 1},
        {"LIKE wildcard %", u"%"_s, 1},
        {"LIKE wildcard _", u"_"_s, 1},
        {"LIKE escape", u"\\x"_s, 1},
        {"quote", u"\"q\""_s, 1},
        {"no match", u"zzzz"_s, 1},
        {"punctuation only", u","_s, 1},
        {"punctuation only, 2 marks", u"%!"_s, 1},
        {"punctuation only, 3 marks", u"..."_s, 1},
        {"punctuation only, 3 marks, none found", u",.,"_s, 1},
        {"a space alone", u" "_s, 1},
        {"mark, then letter", u".b"_s, 1},
        {"marks around a letter", u"(a)"_s, 1},
        {"mark between letters, other case", u"P, U"_s, 1},
        {"marks and letters without a trigram", u"p, a"_s, 1},
        {"Chinese marks only", u"《》"_s, 1},
        {"Chinese marks and letters", u"《长河"_s, 1},
    };
    for (const auto &search : searches) {
        const QByteArray query = "q=" + search.keyword.toUtf8().toPercentEncoding() +
                                 "&t=" + QByteArray::number(search.type);
        QTest::addRow("%s, page 1", search.name) << listing + "page=1&" + query;
        QTest::addRow("%s, page 2", search.name) << listing + "page=2&" + query;
    }
    // Either side of the middle of a common keyword's 25 pages, and its end.
    for (const char *page : {"13", "14", "25", "26"}) {
        QTest::addRow("1 character, category, page %s", page)
            << listing + "page=" + page + "&q=" + u"电"_s.toUtf8().toPercentEncoding() + "&t=0";
    }
    QTest::newRow("home page") << "/"_ba;
    QTest::newRow("detail page") << "/detail/7"_ba;
    QTest::newRow("planted detail page") << "/detail/1503"_ba;
    QTest::newRow("unknown detail page") << "/detail/99999"_ba;
}

void TestCataloguePostgres::sameAnswers()
{
    QFETCH(QByteArray, target);

    const HttpReply fromSqlite = httpGet(m_sqlite.port(), target);
    const HttpReply fromPostgres = httpGet(m_postgres.port(), target);
    QVERIFY(fromSqlite.status != 0);
    QVERIFY(!fromSqlite.body.isEmpty());
    QCOMPARE(fromPostgres.status, fromSqlite.status);
    QCOMPARE(fromPostgres.body, fromSqlite.body);
}

void TestCataloguePostgres::keywordsUseAnIndex_data()
{
    QTest::addColumn<QByteArray>("condition");
    QTest::addColumn<QString>("index");
    QTest::addColumn<bool>("narrows");

    const QByteArray folded = "lower(title)";
    const QString trigrams = u"resource_title_lower_trigram"_s;
    for (const char *keyword : {"剑影江湖", "国语中"})
        QTest::newRow(keyword) << folded + " LIKE '%" + keyword + "%'" << trigrams << true;
    // Trigrams need three characters: shorter keywords make that index hand over every row.
    QTest::newRow("游戏 by trigrams") << folded + " LIKE '%游戏%'" << trigrams << false;
    for (const char *keyword : {"游戏", "电", "p"}) {
        QTest::addRow("%s by short grams", keyword)
            << "short_grams(" + folded + ") @> ARRAY['" + keyword + "']"
            << u"resource_title_short_grams"_s << true;
    }
    // Punctuation gives no trigram: its pairs are looked up instead.
    QTest::newRow("... by short grams")
        << "short_grams(" + folded + ") @> ARRAY['..']" << u"resource_title_short_grams"_s << true;
}

// pg_trgm only indexes what the database's locale calls letters; in C.UTF-8 Chinese counts.
void TestCataloguePostgres::keywordsUseAnIndex()
{
    QFETCH(QByteArray, condition);
    QFETCH(QString, index);
    QFETCH(bool, narrows);

    // A word of four letters gives five trigrams with the padding; punctuation gives none.
    QCOMPARE(queryText(m_db.get(), "SELECT array_length(show_trgm('剑影江湖'), 1)"), "5\n");
    QCOMPARE(queryText(m_db.get(), "SELECT array_length(show_trgm('《》'), 1)"), "\n");
    queryText(m_db.get(), "SET enable_seqscan = off");
    const QByteArray sql =
        "EXPLAIN (ANALYZE, FORMAT JSON) SELECT id FROM resource WHERE " + condition;
    const QJsonObject plan = QJsonDocument::fromJson(queryText(m_db.get(), sql.constData()))
                                 .array()
                                 .at(0)[u"Plan"_s]
                                 .toObject();
    queryText(m_db.get(), "RESET enable_seqscan");
    const QJsonObject indexScan = plan[u"Plans"_s].toArray().at(0).toObject();
    QCOMPARE(indexScan[u"Index Name"_s].toString(), index);
    QCOMPARE(indexScan[u"Actual Rows"_s].toInt() < 1500, narrows);
}

// A row imported through one process is served by another at once.
void TestCataloguePostgres::twoServersServeOneCatalogue()
{
    const QByteArray row =
        R"({"category":"电影","title":"新到的片子","password":"pw","time_added":"2099-01-01 00:00:00","downloads":[{"label":"网盘","url":"https://pan.example.net/s/new"}]})"
        "\n";
    QCOMPARE(
        runServerCommand({u"--db"_s, m_uri, u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s}, row)
            .exitCode,
        0);
    const HttpReply reply = httpGet(m_postgres.port(), "/admin_upload.php?page=1");
    QVERIFY(QString::fromUtf8(reply.body).startsWith(u"电影\u0002新到的片子"_s));
    // A catalogue made by an older server has its search index on translate(); the next server
    // to open it replaces that index with its own.
    queryText(m_db.get(), "CREATE INDEX resource_title_trigram ON resource USING gin "
                          "(translate(title, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
                          "'abcdefghijklmnopqrstuvwxyz') gin_trgm_ops)");
    QCOMPARE(queryText(m_db.get(), "SELECT to_regclass('resource_title_trigram') IS NULL"), "f\n");
    ServerProcess second;
    QVERIFY(second.start(m_uri, m_dir.filePath(u"second.log"_s),
                         {u"--public-url"_s, PublicUrl, u"--cache-ms"_s, u"0"_s}));
    QCOMPARE(httpGet(second.port(), "/admin_upload.php?page=1").body,
             httpGet(m_postgres.port(), "/admin_upload.php?page=1").body);
    QCOMPARE(queryText(m_db.get(), "SELECT to_regclass('resource_title_trigram') IS NULL"), "t\n");
}

void TestCataloguePostgres::readersDoNotWait()
{
    CatalogueServer::PostgresCatalogue catalogue(m_uri.toStdString(),
                                                 [](CatalogueServer::CatalogueImport &) {});
    checkReadersDoNotWait(catalogue);
}

QTEST_GUILESS_MAIN(TestCataloguePostgres)
#include "tst_catalogue_postgres.moc"
