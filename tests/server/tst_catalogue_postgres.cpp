/*
 * Checks the PostgreSQL catalogue store against the SQLite one and against its own rows.
 * initTestCase fills a SQLite file with demo rows and the planted edge cases, copies it into
 * PostgreSQL through an export and an import, and starts one server on each store; sameAnswers
 * then requires byte-equal HTTP replies from the two. The other slots either open
 * PostgresCatalogue on a database made new by freshDatabase and compare what it returns with plain
 * SQL over the same rows, or start more server processes on one database to see writes and lost
 * connections reach every reader. The admin connection m_db is shared by all slots, both for
 * queries on the main catalogue and for creating and dropping the per-test databases.
 */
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

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Closer
{
    // One deleter type serves both libpq handles: unique_ptr picks the overload by its pointer
    // type, and because unique_ptr skips its deleter for a null pointer, PQfinish and PQclear only
    // ever see real handles.
    void operator()(PGconn *connection) const { PQfinish(connection); }
    void operator()(PGresult *result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, Closer>;
using Result = std::unique_ptr<PGresult, Closer>;

// All rows of a query's first column, joined by new lines.
QByteArray queryText(PGconn *connection, const char *sql)
{
    // When the SQL holds several statements, PQexec returns the result of the last one only, so
    // scripts such as the old schemas run in full but report just their final statement. Commands
    // without rows and failed statements give zero tuples, so an empty array; callers that run DDL
    // or SET through here rely on that and ignore the text.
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
    "\n"
    // What the bulk load must escape twice over: COPY's text form and array literals.
    R"({"category":"测\t试","title":"tab\tline\r\nend \\N","password":"\\","time_added":"2031-01-05 00:00:00","downloads":[{"label":"网\"盘\\{a,b}","url":"https://pan.example.net/s/{x}"},{"label":"NULL","url":"https://pan.example.net/s/2"}]})"
    "\n";

// Both servers get the same --public-url, so any link built from it is the same text in either
// reply.
const QString PublicUrl = u"http://catalogue.test/"_s;

using CatalogueServer::CatalogueEntry;
using CatalogueServer::ImportMode;
using CatalogueServer::PostgresCatalogue;
using CatalogueServer::Search;
using CatalogueServer::SearchField;

// Passed where PostgresCatalogue takes a callback on an import; it puts no entry into that import.
void noSeed(CatalogueServer::CatalogueImport &) {}

// Writes "id:category" rows, added on a day that follows from the id; an id of 0 takes the next
// free one.
void importRows(PostgresCatalogue &catalogue, ImportMode mode, const QString &rows)
{
    // Each comma-separated row becomes one put in a single import of the given mode, committed
    // once at the end, so an empty rows string still starts and commits an import.
    const auto import = catalogue.startImport(mode);
    for (const QString &row : rows.split(u',', Qt::SkipEmptyParts)) {
        const QStringList parts = row.split(u':');
        CatalogueEntry entry;
        entry.id = parts[0].toLongLong();
        entry.category = parts[1].toStdString();
        entry.title = "标题 Ab " + row.toStdString();
        entry.password = "pw";
        // Worked example: id 4 gives 4 % 3 + 1 = 2, so day 2, while ids 0, 3 and 6 all land on day
        // 1; the rows therefore spread over three days for the per-day counts.
        entry.timeAdded = "2030-01-0" + std::to_string(entry.id % 3 + 1) + " 00:00:00";
        entry.downloads = {{"网盘", "https://pan.example.net/s/1"}};
        import->put(entry);
    }
    import->commit();
}

// What the counts must be, from the rows themselves.
QByteArray countedRows(PGconn *db)
{
    // Sorted by count, most first, then by category, as "category count" lines; keptCounts writes
    // the same shape, so the comparison requires categoryCounts to list categories in exactly this
    // order.
    return queryText(db, "SELECT category || ' ' || COUNT(*) FROM resource GROUP BY category "
                         "ORDER BY COUNT(*) DESC, category");
}

// Formats categoryCounts in the store's own order, one "category count" line each, for a byte
// comparison with countedRows.
QByteArray keptCounts(PostgresCatalogue &catalogue)
{
    QByteArray text;
    for (const auto &[category, count] : catalogue.categoryCounts())
        text += QByteArray::fromStdString(category) + ' ' + QByteArray::number(count) + '\n';
    return text;
}

// The titles per piece and day, kept and counted from the rows.
QByteArray keptPieces(PGconn *db)
{
    // Reads the kept table as "piece day count" lines ordered by the whole line, so that
    // countedPieces, ordered the same way, gives identical text only when every kept count is
    // right.
    return queryText(db, "SELECT piece || ' ' || day || ' ' || count "
                         "FROM title_piece_day_count ORDER BY 1");
}

QByteArray countedPieces(PGconn *db)
{
    // Recounts from the rows: the database's title_pieces function splits each lowercased title,
    // and left(time_added, 10) keeps the day part, so each group is one piece on one day.
    return queryText(db, "SELECT piece || ' ' || left(time_added, 10) || ' ' || COUNT(*) "
                         "FROM resource, title_pieces(lower(title)) AS piece "
                         "GROUP BY piece, left(time_added, 10) ORDER BY 1");
}

} // namespace

// The same catalogue in SQLite and in PostgreSQL must give the same answers, byte for byte.
class TestCataloguePostgres : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs these slots in the order declared here, and twoServersServeOneCatalogue imports a
    // row into PostgreSQL only; sameAnswers and keywordsUseAnIndex must stay ahead of it to see
    // the two stores equal and the row count they expect.
    void initTestCase();
    void sameAnswers_data();
    void sameAnswers();
    void keywordsUseAnIndex_data();
    void keywordsUseAnIndex();
    void twoServersServeOneCatalogue();
    void readersDoNotWait();
    void countsStayExact_data();
    void countsStayExact();
    void titlePagesAcrossDays_data();
    void titlePagesAcrossDays();
    void bulkImportKeepsIndexes();
    void idsBeyond24Bits();
    void migratesLastRelease_data();
    void migratesLastRelease();
    void survivesLostConnections();
    void changesReachEveryCache();

private:
    // A new empty database in the test cluster, and its URI.
    QString freshDatabase(const char *name);

    // Holds the SQLite file and every server's log for the whole run.
    QTemporaryDir m_dir;
    QString m_uri;
    // Connection to the database named by the URI file; besides queries on the shared catalogue it
    // drops and creates the per-test databases and ends backends in survivesLostConnections, which
    // works because it is never on one of those databases.
    Connection m_db;
    // Servers over the SQLite file and over the PostgreSQL catalogue, started once in initTestCase
    // and reused by sameAnswers and twoServersServeOneCatalogue.
    ServerProcess m_sqlite;
    ServerProcess m_postgres;
};

void TestCataloguePostgres::initTestCase()
{
    // The environment variable names a file holding the connection URI; without it the case fails
    // at once with the hint in the message.
    QFile uriFile(qEnvironmentVariable("DORVANE_POSTGRES_URI_FILE"));
    QVERIFY2(uriFile.open(QIODevice::ReadOnly), "run with the postgres test fixture");
    m_uri = QString::fromUtf8(uriFile.readAll().trimmed());
    m_db.reset(PQconnectdb(m_uri.toUtf8().constData()));
    QCOMPARE(PQstatus(m_db.get()), CONNECTION_OK);
    // Drops the catalogue tables an earlier run may have left, so the import below meets no old
    // rows or schema; IF EXISTS lets a first run pass too, and the empty result is ignored.
    queryText(m_db.get(), "DROP TABLE IF EXISTS download_method, resource, category_count, "
                          "schema_version");

    QVERIFY(m_dir.isValid());
    const QString sqlite = m_dir.filePath(u"catalogue.sqlite"_s);
    // makeDemoCatalogue is asked for 1500 rows; the planted JSON lines then go in on top through
    // the server's own import command.
    QVERIFY(makeDemoCatalogue(sqlite, 1500));
    QCOMPARE(runServerCommand({u"--db"_s, sqlite, u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s},
                              Planted)
                 .exitCode,
             0);
    const QStringList exportAll{u"export"_s, u"-"_s, u"--format"_s, u"jsonl"_s};
    // The SQLite export is imported into PostgreSQL and that catalogue exported again; requiring
    // the two exports to be byte-equal makes sure both stores hold the same rows before any reply
    // is compared.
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
    // Both servers get the same options and differ only in the store, so any difference in a reply
    // comes from the store.
    QVERIFY(m_sqlite.start(sqlite, m_dir.filePath(u"sqlite.log"_s), options));
    QVERIFY(m_postgres.start(m_uri, m_dir.filePath(u"postgres.log"_s), options));
}

void TestCataloguePostgres::sameAnswers_data()
{
    // Each row is one request target that sameAnswers sends to both servers.
    QTest::addColumn<QByteArray>("target");

    const QByteArray listing = "/admin_upload.php?";
    // Pages at the start, in the middle and near the end of the full listing, plus one far past
    // any row.
    for (const char *page : {"1", "2", "38", "76", "77", "1000000"})
        QTest::addRow("page %s", page) << listing + "page=" + page;
    // type becomes the t parameter: 0 for the rows named for a category search, 1 for title
    // searches; the keywords aim at the planted rows' case, wildcard and punctuation edges.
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
        // The keyword is UTF-8 percent-encoded, so marks such as %, a comma or a space reach the
        // server inside q instead of breaking up the query string.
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
    // Deep pages of title searches start on a day found from counts.
    for (const QString &keyword : {u"p"_s, u"国语"_s, u"1080p"_s, u", "_s}) {
        for (const char *page : {"3", "7", "12", "20", "40"}) {
            QTest::addRow("title %s, page %s", qPrintable(keyword), page)
                << listing + "page=" + page + "&q=" + keyword.toUtf8().toPercentEncoding() + "&t=1";
        }
    }
    QTest::newRow("home page") << "/"_ba;
    QTest::newRow("detail page") << "/detail/7"_ba;
    QTest::newRow("planted detail page") << "/detail/1503"_ba;
    // An id held by no row, so both stores must also agree on the not-found reply.
    QTest::newRow("unknown detail page") << "/detail/99999"_ba;
}

void TestCataloguePostgres::sameAnswers()
{
    QFETCH(QByteArray, target);

    // Requiring a status and a body from SQLite first keeps the comparison from passing when both
    // servers give the same empty reply.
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
    // narrows says whether the index scan must hand back fewer rows than the 1500 demo rows, which
    // keywords of three or more characters do.
    QTest::addColumn<bool>("narrows");

    const QByteArray folded = "lower(title)";
    const QString trigrams = u"resource_title_lower_trigram"_s;
    for (const char *keyword : {"剑影江湖", "国语中"})
        QTest::newRow(keyword) << folded + " LIKE '%" + keyword + "%'" << trigrams << true;
    // Trigrams need three characters: shorter keywords make that index hand over every row.
    QTest::newRow("游戏 by trigrams") << folded + " LIKE '%游戏%'" << trigrams << false;
}

// pg_trgm only indexes what the database's locale calls letters; in C.UTF-8 Chinese counts.
void TestCataloguePostgres::keywordsUseAnIndex()
{
    QFETCH(QByteArray, condition);
    QFETCH(QString, index);
    QFETCH(bool, narrows);

    // A word of four letters gives five trigrams with the padding; punctuation gives none.
    QCOMPARE(queryText(m_db.get(), "SELECT array_length(show_trgm('剑影江湖'), 1)"), "5\n");
    // An empty trigram array has no length, so array_length is NULL and the line holds nothing but
    // its new line.
    QCOMPARE(queryText(m_db.get(), "SELECT array_length(show_trgm('《》'), 1)"), "\n");
    // With sequential scans off on the shared connection the planner takes the index whenever it
    // can, so the plan shows which index serves the condition; RESET runs before any QCOMPARE can
    // leave the slot early with the setting still off.
    queryText(m_db.get(), "SET enable_seqscan = off");
    const QByteArray sql =
        "EXPLAIN (ANALYZE, FORMAT JSON) SELECT id FROM resource WHERE " + condition;
    // ANALYZE runs the query, so the JSON plan carries Actual Rows beside the chosen index; the
    // output is one row holding an array with one plan object.
    const QJsonObject plan = QJsonDocument::fromJson(queryText(m_db.get(), sql.constData()))
                                 .array()
                                 .at(0)[u"Plan"_s]
                                 .toObject();
    queryText(m_db.get(), "RESET enable_seqscan");
    // The top node's first child is taken as the index scan, the shape of a bitmap heap scan over
    // a bitmap index scan; its Index Name and Actual Rows are what the row checks.
    const QJsonObject indexScan = plan[u"Plans"_s].toArray().at(0).toObject();
    QCOMPARE(indexScan[u"Index Name"_s].toString(), index);
    // Below 1500 rows means the index ruled rows out; for the two-character keyword the trigram
    // index hands back every row, so the count reaches 1500 and narrows is false.
    QCOMPARE(indexScan[u"Actual Rows"_s].toInt() < 1500, narrows);
}

// A row imported through one process is served by another at once.
void TestCataloguePostgres::twoServersServeOneCatalogue()
{
    // Its time added is later than every other row's, so it must open page 1 of the running
    // server, which took no part in the import.
    const QByteArray row =
        R"({"category":"电影","title":"新到的片子","password":"pw","time_added":"2099-01-01 00:00:00","downloads":[{"label":"网盘","url":"https://pan.example.net/s/new"}]})"
        "\n";
    QCOMPARE(
        runServerCommand({u"--db"_s, m_uri, u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s}, row)
            .exitCode,
        0);
    const HttpReply reply = httpGet(m_postgres.port(), "/admin_upload.php?page=1");
    QVERIFY(QString::fromUtf8(reply.body).startsWith(u"电影\u0002新到的片子"_s));
    // An older server may keep an index of its own; a newer one starting beside it leaves the
    // index alone rather than fight over it at every start.
    queryText(m_db.get(), "CREATE INDEX resource_title_trigram ON resource USING gin "
                          "(translate(title, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
                          "'abcdefghijklmnopqrstuvwxyz') gin_trgm_ops)");
    // to_regclass gives NULL for a missing relation, so "f" means the index exists before the
    // second server starts and, below, still exists after it has answered.
    QCOMPARE(queryText(m_db.get(), "SELECT to_regclass('resource_title_trigram') IS NULL"), "f\n");
    // A second server on the same catalogue must answer page 1 exactly like the running one.
    ServerProcess second;
    QVERIFY(second.start(m_uri, m_dir.filePath(u"second.log"_s),
                         {u"--public-url"_s, PublicUrl, u"--cache-ms"_s, u"0"_s}));
    QCOMPARE(httpGet(second.port(), "/admin_upload.php?page=1").body,
             httpGet(m_postgres.port(), "/admin_upload.php?page=1").body);
    QCOMPARE(queryText(m_db.get(), "SELECT to_regclass('resource_title_trigram') IS NULL"), "f\n");
    // Dropped again so the later slots see only the catalogue's own indexes.
    queryText(m_db.get(), "DROP INDEX resource_title_trigram");
}

void TestCataloguePostgres::readersDoNotWait()
{
    // A store opened directly on the shared catalogue, handed to the shared check in store_checks.
    CatalogueServer::PostgresCatalogue catalogue(m_uri.toStdString(),
                                                 [](CatalogueServer::CatalogueImport &) {});
    checkReadersDoNotWait(catalogue);
}

QString TestCataloguePostgres::freshDatabase(const char *name)
{
    // WITH (FORCE) ends any session still attached, such as a store left by an earlier data row,
    // so each row starts from an empty database of the same name.
    const QByteArray drop = "DROP DATABASE IF EXISTS "_ba + name + " WITH (FORCE)";
    const QByteArray create = "CREATE DATABASE "_ba + name;
    queryText(m_db.get(), drop.constData());
    queryText(m_db.get(), create.constData());
    // Everything up to the URI's last slash is kept and the name swapped in after it, so the other
    // connection details stay the same.
    return m_uri.left(m_uri.lastIndexOf(u'/') + 1) + QLatin1StringView(name);
}

// Each row gives an import mode and rows for importRows, ids for remove, and optional SQL run on a
// separate connection; all of it lands on top of the same six starting rows.
void TestCataloguePostgres::countsStayExact_data()
{
    QTest::addColumn<ImportMode>("mode");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QList<qint64>>("removed");
    QTest::addColumn<QByteArray>("foreignWrite");

    QTest::newRow("rows added") << ImportMode::Merge << u"0:电影,0:剧集,0:新类"_s << QList<qint64>{}
                                << QByteArray();
    QTest::newRow("rows replaced into other categories")
        << ImportMode::Merge << u"1:剧集,2:新类,3:电影"_s << QList<qint64>{} << QByteArray();
    // Ids 1 and 9 are put twice within one import, so the counts must follow whichever row the
    // store keeps for each id.
    QTest::newRow("one id twice in one import")
        << ImportMode::Merge << u"1:新类,1:剧集,9:新类,9:新类"_s << QList<qint64>{} << QByteArray();
    // Id 4 is named twice and must leave the counts only once.
    QTest::newRow("rows removed") << ImportMode::Merge << QString() << QList<qint64>{1, 4, 4}
                                  << QByteArray();
    // Id 5 is the only 音乐 row of the starting six, so removing it empties that category.
    QTest::newRow("a category emptied")
        << ImportMode::Merge << QString() << QList<qint64>{5} << QByteArray();
    // 99 is no row's id, so only id 1 goes.
    QTest::newRow("an unknown id removes nothing")
        << ImportMode::Merge << QString() << QList<qint64>{1, 99} << QByteArray();
    QTest::newRow("replaced by other rows")
        << ImportMode::Replace << u"0:新类,7:电影"_s << QList<qint64>{} << QByteArray();
    QTest::newRow("replaced by nothing")
        << ImportMode::Replace << QString() << QList<qint64>{} << QByteArray();
    // Writers other than this store are counted by the database itself.
    QTest::newRow("written by plain SQL")
        << ImportMode::Merge << QString() << QList<qint64>{}
        << "INSERT INTO resource VALUES (20, '电影', 'New Ab 片', 'pw', '2030-01-02 00:00:00'); "
           "UPDATE resource SET title = title || ' ZZ', time_added = '2030-01-03 00:00:00' "
           "WHERE id IN (2, 3); DELETE FROM resource WHERE id = 4"_ba;
}

// The kept counts always agree with the rows, and so do the totals taken from them.
void TestCataloguePostgres::countsStayExact()
{
    QFETCH(ImportMode, mode);
    QFETCH(QString, rows);
    QFETCH(QList<qint64>, removed);
    QFETCH(QByteArray, foreignWrite);

    // Every data row works on a database made new here, with its own connection db for the checks,
    // so the shared catalogue stays as initTestCase left it.
    const QString uri = freshDatabase("counts");
    const Connection db(PQconnectdb(uri.toUtf8().constData()));
    PostgresCatalogue catalogue(uri.toStdString(), noSeed);
    // Six starting rows over three categories, three 电影, two 剧集 and one 音乐, always written with
    // Replace whatever the row's mode.
    importRows(catalogue, ImportMode::Replace, u"1:电影,2:电影,3:剧集,4:剧集,5:音乐,6:电影"_s);
    // Titles hold "ab", "1:" and, from the third row on, "ab 1"; asking before the changes keeps
    // counts that the changes must replace.
    const std::vector<std::string> keywords{"a", "ab", "1:", "ab 1", "b 1:", ":电影"};
    for (const std::string &keyword : keywords)
        catalogue.slice(Search{SearchField::Title, keyword}, 0, 1);
    importRows(catalogue, mode, rows);
    // remove runs even with an empty id list, and the plain SQL runs last, after the store has
    // done all its writing.
    catalogue.remove({removed.begin(), removed.end()});
    if (!foreignWrite.isEmpty())
        queryText(db.get(), foreignWrite.constData());

    QCOMPARE(keptCounts(catalogue), countedRows(db.get()));
    QCOMPARE(keptPieces(db.get()), countedPieces(db.get()));
    // category_day_count is checked the same way: category, day and count run together with no
    // separator and are ordered as whole strings on both sides.
    QCOMPARE(queryText(db.get(), "SELECT category || day || count FROM category_day_count "
                                 "ORDER BY 1"),
             queryText(db.get(), "SELECT category || left(time_added, 10) || COUNT(*) "
                                 "FROM resource GROUP BY category, left(time_added, 10) "
                                 "ORDER BY 1"));
    // The unfiltered total must equal the plain row count.
    QCOMPARE(QByteArray::number(catalogue.slice(std::nullopt, 0, 1).total),
             queryText(db.get(), "SELECT COUNT(*) FROM resource").trimmed());
    // The keywords are lowercase already, so strpos on lower(title) is a plain substring count;
    // strpos is used instead of LIKE, where % and _ would be wildcards.
    for (const std::string &keyword : keywords) {
        const QByteArray counted = "SELECT COUNT(*) FROM resource WHERE strpos(lower(title), '" +
                                   QByteArray::fromStdString(keyword) + "') > 0";
        QCOMPARE(
            QByteArray::number(catalogue.slice(Search{SearchField::Title, keyword}, 0, 1).total),
            queryText(db.get(), counted.constData()).trimmed());
    }
    // LIKE is a plain substring test here because 影 holds no wildcard.
    const auto categories = catalogue.slice(Search{SearchField::Category, "影"}, 0, 1);
    QCOMPARE(
        QByteArray::number(categories.total),
        queryText(db.get(), "SELECT COUNT(*) FROM resource WHERE category LIKE '%影%'").trimmed());
}

// Six keywords times six offset and limit pairs make 36 rows over the 240 rows built in
// titlePagesAcrossDays.
void TestCataloguePostgres::titlePagesAcrossDays_data()
{
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("limit");

    // Kept piece counts, trigrams, and pairs of marks without a trigram; the last two are on
    // one row in seven, so that a long page spans more days than are read one by one.
    for (const QByteArray &keyword :
         {"x"_ba, "Xyz"_ba, ",."_ba, "z ,."_ba, "片 x"_ba, "片 xyz"_ba}) {
        // Worked numbers: "片 x" and "片 xyz" match only rows with n % 7 == 3, that is n = 3, 10, up
        // to 238, 34 rows, so offsets 40 and 90 must give an empty page that still reports a total
        // of 34.
        for (const auto &[offset, limit] :
             {std::pair{0, 5}, {7, 5}, {0, 50}, {3, 50}, {40, 50}, {90, 5}}) {
            QTest::addRow("%s, %d+%d", keyword.constData(), offset, limit)
                << keyword << offset << limit;
        }
    }
}

// Pages of a title search start inside a day and cross days, some with no match, the same as
// a plain scan; pages over more days than a query reads one by one too.
void TestCataloguePostgres::titlePagesAcrossDays()
{
    QFETCH(QByteArray, keyword);
    QFETCH(int, offset);
    QFETCH(int, limit);

    const QString uri = freshDatabase("pages");
    const Connection db(PQconnectdb(uri.toUtf8().constData()));
    PostgresCatalogue catalogue(uri.toStdString(), noSeed);
    const auto import = catalogue.startImport(ImportMode::Merge);
    // Worked example: n = 126 gives day (126 - 1) / 5 = 25, so month 02, day 25 % 24 + 1 = 2 and
    // hour 126 % 10 = 6; since 126 % 7 is 0 and 126 % 3 is 0 its title is 片子126.
    for (int n = 1; n <= 240; ++n) {
        // Five rows a day over 48 days; the keywords on most days, and on a day twice.
        const int day = (n - 1) / 5;
        // n % 7 == 3 is tested first, so those rows take the upper-case title even when n % 3 is
        // 0; the rest go to the xyz title or 片子 by n % 3.
        const std::string title = n % 7 == 3 ? "片 XYZ ,. " : n % 3 ? "xyz ,. 片" : "片子";
        import->put(
            {0, "电影", title + std::to_string(n), "pw", "2030-" + std::string(day < 24 ? "01-" : "02-") +
                         (day % 24 + 1 < 10 ? "0" : "") + std::to_string(day % 24 + 1) + " 0" +
                         std::to_string(n % 10) + ":00:00",
                     {}, {}});
    }
    import->commit();

    // The store's page is compared with the same page cut from a plain ORDER BY over every row,
    // and its total with a plain count; lower on both sides makes the SQL fold the keyword's
    // capitals as well.
    const auto slice =
        catalogue.slice(Search{SearchField::Title, keyword.toStdString()}, offset, limit);
    QByteArray ids;
    for (const CatalogueEntry &entry : slice.entries)
        ids += QByteArray::number(entry.id) + '\n';
    const QByteArray matching =
        " FROM resource WHERE strpos(lower(title), lower('" + keyword + "')) > 0 ";
    // Ties on time are broken by id, newest first and then highest id, the order the store's page
    // must keep.
    const QByteArray page = "SELECT id" + matching + "ORDER BY time_added DESC, id DESC LIMIT " +
                            QByteArray::number(limit) + " OFFSET " + QByteArray::number(offset);
    QCOMPARE(ids, queryText(db.get(), page.constData()));
    const QByteArray total = "SELECT COUNT(*)" + matching;
    QCOMPARE(QByteArray::number(slice.total) + '\n', queryText(db.get(), total.constData()));
}

// A large import into an empty catalogue builds the indexes after the rows; they must all be
// back, and the counts right, when it commits.
void TestCataloguePostgres::bulkImportKeepsIndexes()
{
    // The index list is read before the import so it can be compared after the commit; every index
    // must be back under the same name.
    const QString uri = freshDatabase("bulk");
    const Connection db(PQconnectdb(uri.toUtf8().constData()));
    PostgresCatalogue catalogue(uri.toStdString(), noSeed);
    const QByteArray indexes = "SELECT indexname FROM pg_indexes WHERE tablename = 'resource' "
                               "ORDER BY 1";
    const QByteArray before = queryText(db.get(), indexes.constData());
    const auto import = catalogue.startImport(ImportMode::Merge);
    // Worked numbers: n % 3 puts 16666 rows in Music and 33334 in 电影, and 10 + n % 20 spreads them
    // over days 10 to 29 of one month.
    for (int n = 1; n <= 50000; ++n) {
        import->put({0,
                     n % 3 ? "电影" : "Music",
                     "Film " + std::to_string(n),
                     "pw",
                     "2030-01-" + std::to_string(10 + n % 20) + " 00:00:00",
                     {},
                     {}});
    }
    import->commit();

    QCOMPARE(queryText(db.get(), indexes.constData()), before);
    QCOMPARE(keptCounts(catalogue), countedRows(db.get()));
    // Worked numbers: "film 4999" matches n = 4999 and 49990 to 49999, 11 rows; "m 12" matches n =
    // 12, 120 to 129, 1200 to 1299 and 12000 to 12999, 1111 rows. The SQL lowers the keyword too,
    // as "Film 4999" carries a capital.
    for (const std::string keyword : {"9", "m 12", "Film 4999"}) {
        const QByteArray counted =
            "SELECT COUNT(*) FROM resource WHERE strpos(lower(title), lower('" +
            QByteArray::fromStdString(keyword) + "')) > 0";
        QCOMPARE(
            QByteArray::number(catalogue.slice(Search{SearchField::Title, keyword}, 0, 1).total),
            queryText(db.get(), counted.constData()).trimmed());
    }
}

// Ids are whole keys up to 2^53 - 1, in the same order as small ones.
void TestCataloguePostgres::idsBeyond24Bits()
{
    // The five ids share one day and id 3 is a day newer, so the listing must show 3 first and
    // then the five from the highest id down, which is ids reversed: 2^53 - 1, 2^40, 2^24 + 1,
    // 2^24, 5.
    const QString uri = freshDatabase("large_ids");
    PostgresCatalogue catalogue(uri.toStdString(), noSeed);
    const std::int64_t largest = (std::int64_t(1) << 53) - 1;
    const std::vector<std::int64_t> ids{5, 1 << 24, (1 << 24) + 1, std::int64_t(1) << 40, largest};
    const auto import = catalogue.startImport(ImportMode::Merge);
    for (const std::int64_t id : ids)
        import->put({id, "电影", "片子", "pw", "2030-01-01 00:00:00", {}, {}});
    import->put({3, "电影", "新片", "pw", "2030-01-02 00:00:00", {}, {}});
    import->commit();

    const auto slice = catalogue.slice(std::nullopt, 0, 10);
    std::vector<std::int64_t> listed;
    for (const CatalogueEntry &entry : slice.entries)
        listed.push_back(entry.id);
    std::vector<std::int64_t> expected{3};
    expected.insert(expected.end(), ids.rbegin(), ids.rend());
    QCOMPARE(listed, expected);
    QCOMPARE(catalogue.entry(largest)->id, largest);
    // With 2^53 - 1 already present, a put asking for the next free id must throw PostgresError.
    const auto full = catalogue.startImport(ImportMode::Merge);
    QVERIFY_THROWS_EXCEPTION(CatalogueServer::PostgresError,
                             full->put({0, "电影", "没有号", "pw", "2030-01-01 00:00:00", {}, {}}));
}

// A catalogue of the last release, made by hand, keeps its rows, order and search, and gains
// its counts; opening it again changes nothing.
void TestCataloguePostgres::migratesLastRelease_data()
{
    // Each row is SQL for an older catalogue: a hand-written form with no schema_version table,
    // and the version 3 schema read from the file the POSTGRES_SCHEMA_3 macro names.
    QTest::addColumn<QByteArray>("tables");

    QTest::newRow("no schema version") << R"sql(
CREATE TABLE resource (id bigint PRIMARY KEY, category text COLLATE "C" NOT NULL,
    title text COLLATE "C" NOT NULL, password text COLLATE "C" NOT NULL,
    time_added text COLLATE "C" NOT NULL);
CREATE INDEX resource_newest ON resource (time_added DESC, id DESC);
CREATE TABLE download_method (
    resource_id bigint NOT NULL REFERENCES resource (id) ON DELETE CASCADE,
    position integer NOT NULL, label text COLLATE "C" NOT NULL, url text COLLATE "C" NOT NULL,
    PRIMARY KEY (resource_id, position));
)sql"_ba;
    QFile version3(QStringLiteral(POSTGRES_SCHEMA_3));
    QVERIFY(version3.open(QIODevice::ReadOnly));
    QTest::newRow("schema version 3") << version3.readAll();
}

void TestCataloguePostgres::migratesLastRelease()
{
    QFETCH(QByteArray, tables);

    const QString uri = freshDatabase("last_release");
    const Connection db(PQconnectdb(uri.toUtf8().constData()));
    // The old tables and their rows go in on a plain connection before any store opens the
    // database, so the store meets them as an older release.
    queryText(db.get(), tables.constData());
    // Worked numbers: n % 7 = 0 gives 42 of the 300 titles the 国语中字 prefix, matching 300 / 7
    // below, and n % 3 = 2 makes 100 rows Music; each row gets one download at position 0.
    queryText(db.get(), R"sql(
INSERT INTO resource SELECT n, (ARRAY['电影', '剧集', 'Music'])[n % 3 + 1],
    CASE WHEN n % 7 = 0 THEN '国语中字 ' ELSE 'Title ' END || n, 'pw',
    '2030-01-' || lpad((n % 28 + 1)::text, 2, '0') || ' 00:00:00'
    FROM generate_series(1, 300) AS n;
INSERT INTO download_method SELECT id, 0, '网盘', 'https://pan.example.net/s/' || id FROM resource;
)sql");
    // The expected order is read once, before any store opens the database, so both opens must
    // keep it.
    const QByteArray listed = "SELECT id FROM resource ORDER BY time_added DESC, id DESC";
    const QByteArray order = queryText(db.get(), listed.constData());
    // The store is opened twice: the first open migrates, and the second must find version 4 and
    // leave every checked count and order as it was.
    for (int start = 0; start < 2; ++start) {
        PostgresCatalogue catalogue(uri.toStdString(), noSeed);
        QCOMPARE(queryText(db.get(), "SELECT version FROM schema_version"), "4\n");
        QCOMPARE(keptCounts(catalogue), countedRows(db.get()));
        QCOMPARE(keptPieces(db.get()), countedPieces(db.get()));
        // to_regclass gives NULL for a missing relation, so resource_title_short_grams must not
        // exist after either open.
        QCOMPARE(queryText(db.get(), "SELECT to_regclass('resource_title_short_grams') IS NULL"),
                 "t\n");
        const auto slice = catalogue.slice(std::nullopt, 0, 300);
        QByteArray ids;
        for (const CatalogueEntry &entry : slice.entries)
            ids += QByteArray::number(entry.id) + '\n';
        QCOMPARE(ids, order);
        QCOMPARE(slice.entries.front().downloads.size(), std::size_t(1));
        QCOMPARE(catalogue.slice(Search{SearchField::Title, "国语中字"}, 0, 1).total,
                 std::int64_t(300 / 7));
        // Searching "music" must find the 100 Music rows, so the category search folds ASCII case.
        QCOMPARE(catalogue.slice(Search{SearchField::Category, "music"}, 0, 1).total,
                 std::int64_t(100));
        // "e 2" crosses the space in titles such as "Title 2" and "Title 20"; its expected count
        // comes from LIKE, where every character of it is literal.
        QCOMPARE(catalogue.slice(Search{SearchField::Title, "e 2"}, 0, 1).total,
                 std::int64_t(queryText(db.get(), "SELECT COUNT(*) FROM resource WHERE title "
                                                  "LIKE '%e 2%'")
                                  .trimmed()
                                  .toLongLong()));
    }
}

// A database server that drops every connection costs no failed read, and the listener
// reports a change when it is back, as notices may have been missed meanwhile. The imports go
// through another store, as this one reports its own writes without listening.
void TestCataloguePostgres::survivesLostConnections()
{
    // catalogue listens for changes while writer does the imports; both sit on a new database
    // named lost, which the termination below picks by name.
    const QString uri = freshDatabase("lost");
    PostgresCatalogue catalogue(uri.toStdString(), noSeed);
    PostgresCatalogue writer(uri.toStdString(), noSeed);
    // Atomic because the callback may run on a thread other than the test's; it is only ever
    // counted up.
    std::atomic<int> changes = 0;
    catalogue.onChange([&changes] { ++changes; });
    // changedBy runs act and then waits up to ten seconds for the change count to pass the value
    // read just before.
    const auto changedBy = [&](const std::function<void()> &act) {
        const int before = changes;
        act();
        QTRY_VERIFY_WITH_TIMEOUT(changes > before, 10000);
    };
    changedBy([&] { importRows(writer, ImportMode::Merge, u"1:电影,2:剧集"_s); });
    // Two rounds show the store recovers more than once, not only from the first loss.
    for (int round = 0; round < 2; ++round) {
        changedBy([&] {
            // Ends every backend on the lost database through the admin connection, which sits on
            // another database and survives; the store's reads just after must still give 2 rows
            // in 2 categories.
            queryText(m_db.get(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                  "WHERE datname = 'lost'");
            QCOMPARE(catalogue.slice(std::nullopt, 0, 1).total, std::int64_t(2));
            QCOMPARE(catalogue.categoryCounts().size(), std::size_t(2));
        });
    }
    // A last import shows the listener still hears the other store after both losses.
    changedBy([&] { importRows(writer, ImportMode::Merge, u"3:音乐"_s); });
    // Clears the callback before changes, which it captures by reference, goes out of scope.
    catalogue.onChange({});
}

// Two servers keeping answers for a minute both show an import at once.
void TestCataloguePostgres::changesReachEveryCache()
{
    // Both servers share a new database and keep answers for a minute, far longer than the
    // five-second wait below, so the new row can only show because the change reached each server.
    const QString uri = freshDatabase("shared");
    const QStringList options{u"--public-url"_s, PublicUrl, u"--cache-ms"_s, u"60000"_s};
    ServerProcess first;
    ServerProcess second;
    QVERIFY(first.start(uri, m_dir.filePath(u"first.log"_s), options));
    QVERIFY(second.start(uri, m_dir.filePath(u"second-cached.log"_s), options));
    const QByteArray home = "/";
    const QByteArray listing = "/admin_upload.php?page=1";
    // These first requests fill each server's kept answers, and both must agree on the home page
    // with no new row yet.
    const QByteArray before = httpGet(second.port(), home).body;
    for (const ServerProcess *server : {&first, &second}) {
        QVERIFY(!httpGet(server->port(), listing).body.contains("刚导入的片子"));
        QCOMPARE(httpGet(server->port(), home).body, before);
    }
    const QByteArray row =
        R"({"category":"刚建的类","title":"刚导入的片子","password":"pw","time_added":"2099-01-01 00:00:00","downloads":[]})"
        "\n";
    // The import runs as a separate command, so neither server wrote the row itself.
    QCOMPARE(runServerCommand({u"--db"_s, uri, u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s}, row)
                 .exitCode,
             0);
    for (const ServerProcess *server : {&first, &second}) {
        QTRY_VERIFY_WITH_TIMEOUT(httpGet(server->port(), listing).body.contains("刚导入的片子"),
                                 5000);
        // The home page must list the new category as well, so the kept home page was replaced
        // too.
        QVERIFY(httpGet(server->port(), home).body.contains("刚建的类"));
    }
}

QTEST_GUILESS_MAIN(TestCataloguePostgres)
#include "tst_catalogue_postgres.moc"
