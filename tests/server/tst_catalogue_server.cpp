/*
 * Exercises the catalogue server end to end as an HTTP client. initTestCase starts one server on a
 * new database in a temporary directory and records the database digest. It then inserts rows
 * carrying markup, wire-format text and query-string characters, and pages through the whole
 * default listing into m_all. The listing and search tests fetch pages through readAllPages and
 * compare the result with client-side filters of m_all. pagePastTheLast_data and pages_data build
 * their rows from m_all, so they need initTestCase to run first. Other tests cover rejected
 * requests, the HTML pages and their escaping, and a second server stopped by a signal.
 */
#include "catalogue_file.h"
#include "server_process.h"

#include "encoding/keyword_encoding.h"
#include "encoding/utf8_decoding.h"
#include "protocol/request_urls.h"
#include "protocol/wire_format.h"

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Rows the server is expected to put on every full page; the page-count and per-page row checks
// are derived from it.
constexpr int PageSize = 20;

using Row = QStringList; // the fields of one record, owned

// Every page of one listing or search, read the way the client reads it.
struct Listing
{
    // The count text from the first page's summary; every later page must repeat it exactly.
    std::optional<QString> countText;
    int pageCount = 0;
    // Rows appended page by page in the order received, so order comparisons see the server's
    // order.
    QList<Row> rows;
};

// Splits a response body into records with Protocol::readRecords and turns each into a list of
// fieldCount strings.
QList<Row> ownedRows(const QString &body)
{
    QList<Row> rows;
    for (const Protocol::CatalogueRecord &record : Protocol::readRecords(body)) {
        Row row;
        for (int i = 0; i < record.fieldCount; ++i)
            row.append(record.field(i).toString());
        rows.append(row);
    }
    return rows;
}

} // namespace

// Shares one running server and the full listing m_all across all tests; QTest runs initTestCase
// before any data function or test, which is what lets the data functions read m_all.
class TestCatalogueServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeCatalogue();
    void search_data();
    void search();
    void pagePastTheLast_data();
    void pagePastTheLast();
    void badRequests_data();
    void badRequests();
    void pages_data();
    void pages();
    void storedTextIsEscaped();
    void startsFreshAndStopsOnSignal_data();
    void startsFreshAndStopsOnSignal();

private:
    // Sends a GET for a raw request target to the shared server's port.
    HttpReply get(const QByteArray &target) const { return httpGet(m_server.port(), target); }
    // Walks pages 1 to the last of the listing that urlForPage builds.
    void readAllPages(const std::function<QString(int)> &urlForPage, Listing &listing) const;

    // Holds the database, both server logs and the per-signal databases, and is removed with the
    // test object.
    QTemporaryDir m_dir;
    QString m_database;
    ServerProcess m_server;
    // Digest of the database as the server first created it, taken before any rows are inserted.
    QByteArray m_seedDigest;
    // Id of the row holding markup and script text, used by storedTextIsEscaped.
    qint64 m_scriptRowId = 0;
    Listing m_all;
};

void TestCatalogueServer::readAllPages(const std::function<QString(int)> &urlForPage,
                                       Listing &listing) const
{
    // Page 1 is always read, because pageCount is only known after it arrives; with no matches the
    // summary gives pageCount 0 and the loop stops after one request.
    for (int page = 1; page == 1 || page <= listing.pageCount; ++page) {
        const HttpReply reply = get(requestTarget(urlForPage(page)));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.contentType, "text/plain; charset=utf-8");
        const QString body = Encoding::Utf8ToUnicode(reply.body);
        const Protocol::ListingSummary summary = Protocol::readSummary(body);
        // The first page sets the expected count and page count; the next two checks then force
        // every page to agree with it.
        if (page == 1) {
            listing.countText = summary.countText;
            listing.pageCount = summary.pageCount;
        }
        QCOMPARE(summary.countText, listing.countText);
        QCOMPARE(summary.pageCount, listing.pageCount);
        const QList<Row> rows = ownedRows(body);
        const qsizetype total = listing.countText.value_or(QString()).toLongLong();
        // Every page must be full except the last. With a total of 45 rows the pages must hold 20,
        // 20 and then min(20, 45 - 40) = 5 rows.
        QCOMPARE(rows.size(), qMin<qsizetype>(PageSize, total - listing.rows.size()));
        listing.rows += rows;
    }
}

void TestCatalogueServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_database = m_dir.filePath(u"catalogue.sqlite"_s);
    // The server is started before the digest is taken because the digest is read from the
    // database the server itself creates.
    QVERIFY(m_server.start(m_database, m_dir.filePath(u"server.log"_s)));
    m_seedDigest = CatalogueFile::digest(m_database);
    QVERIFY(!m_seedDigest.isEmpty());

    // Rows the demo data lacks: markup and an injection attempt, and text that would read as
    // wire-format structure. One is the newest; the other, added last, is the oldest.
    m_scriptRowId =
        CatalogueFile::insert(m_database, {u"<i>测试</i>"_s,
                                           u"<script>alert('x')</script> ' OR 1=1 -- 样本"_s,
                                           u"a\"b<"_s,
                                           u"2000-01-01 00:00:00"_s,
                                           {{u"磁力链接"_s, u"magnet:?xt=urn:btih:0123&dn=a<b"_s},
                                            {u"脚本"_s, u"javascript:alert(1)"_s}}});
    QVERIFY(m_scriptRowId > 0);
    QVERIFY(CatalogueFile::insert(m_database,
                                  {u"电影"_s,
                                   u"控制\u0001字符\u0002与?TtbBa?标记"_s,
                                   u"abcd"_s,
                                   u"2099-01-01 00:00:00"_s,
                                   {{u"网盘/*/下载"_s, u"https://pan.example.net/s/x/**/y"_s},
                                    {u"半个分隔符/*"_s, u"https://pan.example.net/s/z"_s}}}) > 0);

    // Titles with the characters a query string reserves: searched for, they must reach the
    // server as typed.
    for (const QString &title :
         {u"AT&T 手册"_s, u"C++ 入门"_s, u"100% 原版"_s, u"a?b#c=d 样本"_s}) {
        QVERIFY(CatalogueFile::insert(m_database,
                                      {u"文档"_s,
                                       title,
                                       u"zzzz"_s,
                                       u"2001-01-01 00:00:00"_s,
                                       {{u"网盘"_s, u"https://pan.example.net/s/doc"_s}}}) > 0);
    }

    // The listing is read only after all inserts, so m_all contains the added rows too.
    const QString base = m_server.baseUrl();
    readAllPages(
        [&](int page) { return Protocol::listingPageUrl(base, Protocol::DefaultListPath, page); },
        m_all);
}

void TestCatalogueServer::wholeCatalogue()
{
    const qint64 stored = CatalogueFile::resourceCount(m_database);
    QVERIFY(stored >= 500);
    QCOMPARE(m_all.countText, QString::number(stored));
    // Ceiling division: for example, 503 stored rows give (503 + 19) / 20 = 26 pages.
    QCOMPARE(m_all.pageCount, (stored + PageSize - 1) / PageSize);
    QCOMPARE(m_all.rows.size(), stored);

    static const QRegularExpression time(u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"_s);
    QSet<QString> ids, categories, schemes;
    QString previousKey;
    for (const Row &row : std::as_const(m_all.rows)) {
        QCOMPARE(row.size(), 7);
        const QString &id = row[Protocol::Id];
        QVERIFY2(id.toLongLong() > 0, qPrintable(id));
        QVERIFY(!ids.contains(id));
        ids.insert(id);
        // Each browse address is the server's base URL, then detail/, then the row's id.
        QCOMPARE(row[Protocol::BrowseAddress], m_server.baseUrl() + u"detail/"_s + id);
        QVERIFY2(time.match(row[Protocol::TimeAdded]).hasMatch(), qPrintable(row[3]));
        // Every password is four characters; the inserted rows keep to this with a"b<, abcd and
        // zzzz.
        QCOMPARE(row[Protocol::Password].size(), 4);
        categories.insert(row[Protocol::Category]);

        // The key is the timestamp followed by the id zero-padded to 12 digits, so it compares as
        // text. Strictly falling keys mean newer rows come first, rows with equal times come
        // higher id first, and no row repeats.
        const QString key = row[Protocol::TimeAdded] + id.rightJustified(12, u'0');
        QVERIFY2(previousKey.isEmpty() || key < previousKey, qPrintable(key)); // newest first
        previousKey = key;

        const auto choices = Protocol::readDownloadChoices(row[Protocol::DownloadAddresses]);
        // Each row carries between one and four download choices, and each must have a label and a
        // readable URL.
        QVERIFY(!choices.isEmpty() && choices.size() <= 4);
        for (const Protocol::DownloadChoice &choice : choices) {
            QVERIFY(!choice.label.isEmpty());
            QVERIFY(choice.url.has_value());
            // The scheme is the text before the first colon; across the catalogue all five schemes
            // below must occur.
            schemes.insert(choice.url->section(u':', 0, 0));
        }
    }
    QVERIFY(categories.size() >= 8);
    for (const QString &scheme : {u"https"_s, u"ftp"_s, u"magnet"_s, u"ed2k"_s, u"thunder"_s})
        QVERIFY2(schemes.contains(scheme), qPrintable(scheme));

    // Separators and the tail marker in stored text never reach the wire.
    const Row &newest = m_all.rows.front();
    // The 2099 row is the newest, so it leads the listing; its control characters and marker have
    // been dropped from the title.
    QCOMPARE(newest[Protocol::Title], u"控制字符与标记"_s);
    QCOMPARE(newest[Protocol::DownloadAddresses], u"网盘下载/*/https://pan.example.net/s/xy/**/"_s);
}

void TestCatalogueServer::search_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("type");
    // Lower bound on the client-side match count, so a filter that finds nothing cannot pass by
    // accident.
    QTest::addColumn<int>("atLeast");

    QTest::newRow("category") << u"电影"_s << 0 << 40;
    QTest::newRow("category, ASCII in another case") << u"<I>"_s << 0 << 1;
    QTest::newRow("category, part of several") << u"电"_s << 0 << 100;
    QTest::newRow("title, Chinese") << u"江湖"_s << 1 << 1;
    QTest::newRow("title, ASCII in another case") << u"1080p"_s << 1 << 20;
    QTest::newRow("title, category word") << u"电影"_s << 1 << 0;
    QTest::newRow("title, SQL injection taken literally") << u"' OR 1=1 --"_s << 1 << 1;
    QTest::newRow("title, markup") << u"<script>"_s << 1 << 1;
    // % and _ must match only themselves. A server that used them as wildcards would return more
    // rows than the literal client filter, and search would fail.
    QTest::newRow("title, LIKE wildcard %") << u"%"_s << 1 << 0;
    QTest::newRow("title, LIKE wildcard _") << u"_"_s << 1 << 0;
    QTest::newRow("title, ampersand") << u"AT&T"_s << 1 << 1;
    QTest::newRow("title, plus signs") << u"C++"_s << 1 << 1;
    QTest::newRow("title, percent sign") << u"100%"_s << 1 << 1;
    QTest::newRow("title, ? # =") << u"a?b#c=d"_s << 1 << 1;
    QTest::newRow("title, inner space") << u"AT&T 手册"_s << 1 << 1;
    QTest::newRow("category, no match") << u"不存在的分类"_s << 0 << 0;
    // An empty keyword is expected to match every row, hence the bound of 500.
    QTest::newRow("empty keyword: whole catalogue") << QString() << 1 << 500;
}

// The server's answer must equal the client-side filter of the whole catalogue.
void TestCatalogueServer::search()
{
    QFETCH(QString, keyword);
    QFETCH(int, type);
    QFETCH(int, atLeast);

    QList<Row> expected;
    for (const Row &row : std::as_const(m_all.rows)) {
        // Type 0 filters on the category and any other type on the title, both as case-insensitive
        // substring matches like the server's.
        if (row[type == 0 ? Protocol::Category : Protocol::Title].contains(keyword,
                                                                           Qt::CaseInsensitive))
            expected.append(row);
    }
    QVERIFY(expected.size() >= atLeast);

    Listing found;
    const QString base = m_server.baseUrl();
    // The keyword is encoded once, outside the page lambda, so every page request carries the same
    // bytes; the &, +, %, ?, # and = titles check that these reach the server intact.
    const QString encoded = Encoding::encodeKeyword(keyword);
    readAllPages(
        [&](int page) {
            return Protocol::searchUrl(base, Protocol::DefaultListPath, encoded, type, page);
        },
        found);
    QCOMPARE(found.countText, QString::number(expected.size()));
    QCOMPARE(found.pageCount, (expected.size() + PageSize - 1) / PageSize);
    // Rows are compared in order, so search results must come back in the same newest-first order
    // as the full listing.
    QCOMPARE(found.rows, expected);
}

void TestCatalogueServer::pagePastTheLast_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("countText");
    QTest::addColumn<int>("pageCount");

    // Built from m_all, so the expected summary follows whatever the catalogue holds after
    // initTestCase.
    const QString count = m_all.countText.value_or(QString());
    QTest::newRow("one past") << "page=" + QByteArray::number(m_all.pageCount + 1) << count
                              << m_all.pageCount;
    // Page 1000000 is still accepted and returns an empty page, while 1000001 is rejected in
    // badRequests_data.
    QTest::newRow("largest page") << "page=1000000"_ba << count << m_all.pageCount;
    // Only the inserted script row has <script> in its title, so the search has one match and page
    // 2 is past the end.
    QTest::newRow("search, one past") << "page=2&q=%3Cscript%3E&t=1"_ba << u"1"_s << 1;
    QTest::newRow("search without matches") << "page=1&q=zzzz&t=0"_ba << u"0"_s << 0;
}

void TestCatalogueServer::pagePastTheLast()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, countText);
    QFETCH(int, pageCount);

    // The query is sent exactly as written instead of being built by the Protocol helpers, so the
    // server sees these bytes unchanged.
    const HttpReply reply = get("/admin_upload.php?" + query);
    QCOMPARE(reply.status, 200);
    const QString body = Encoding::Utf8ToUnicode(reply.body);
    QVERIFY(Protocol::readRecords(body).isEmpty());
    // A page past the end holds only the summary: the marker, the count, '?', and the page count,
    // with no records after it.
    QCOMPARE(body, u"?TtbBa?"_s + countText + u'?' + QString::number(pageCount));
}

void TestCatalogueServer::badRequests_data()
{
    QTest::addColumn<QByteArray>("query");

    QTest::newRow("no page") << ""_ba;
    QTest::newRow("empty page") << "page="_ba;
    QTest::newRow("zero") << "page=0"_ba;
    QTest::newRow("negative") << "page=-1"_ba;
    QTest::newRow("not a number") << "page=abc"_ba;
    QTest::newRow("fraction") << "page=1.5"_ba;
    QTest::newRow("leading space") << "page=%201"_ba;
    QTest::newRow("absurd") << "page=1000001"_ba;
    QTest::newRow("overflowing") << "page=99999999999999999999999"_ba;
    // A repeated page parameter is rejected even though both values are valid on their own.
    QTest::newRow("page twice") << "page=1&page=2"_ba;
    QTest::newRow("type 2") << "page=1&q=abc&t=2"_ba;
    QTest::newRow("type empty") << "page=1&q=abc&t="_ba;
    QTest::newRow("type missing") << "page=1&q=abc"_ba;
    // An invalid type is rejected even when the keyword is empty and would match everything.
    QTest::newRow("type bad with empty keyword") << "page=1&q=&t=x"_ba;
    QTest::newRow("keyword not UTF-8") << "page=1&q=%FF%FE&t=1"_ba;
    QTest::newRow("keyword overlong UTF-8") << "page=1&q=%C0%AF&t=1"_ba;
    QTest::newRow("keyword with NUL") << "page=1&q=a%00b&t=1"_ba;
}

void TestCatalogueServer::badRequests()
{
    QFETCH(QByteArray, query);

    const HttpReply reply = get("/admin_upload.php?" + query);
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.contentType, "text/plain; charset=utf-8");
    // The error body must contain text before its newline.
    QVERIFY(reply.body.size() > 1);
    // The body's only newline is its last byte, so the message is exactly one line.
    QCOMPARE(reply.body.indexOf('\n'), reply.body.size() - 1); // one line
}

void TestCatalogueServer::pages_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("mustContain");

    // The row in the middle of the listing, which comes from the demo data rather than the
    // inserted rows.
    const Row &demo = m_all.rows.at(m_all.rows.size() / 2);
    QTest::newRow("home") << "/"_ba << 200 << u"<td>电影</td>"_s;
    QTest::newRow("detail") << "/detail/" + demo[Protocol::Id].toUtf8() << 200
                            << demo[Protocol::Title].toHtmlEscaped();
    QTest::newRow("detail, password") << "/detail/" + demo[Protocol::Id].toUtf8() << 200
                                      << u"<td>"_s + demo[Protocol::Password] + u"</td>"_s;
    const auto choice = Protocol::readDownloadChoices(demo[Protocol::DownloadAddresses]).front();
    QTest::newRow("detail, download link") << "/detail/" + demo[Protocol::Id].toUtf8() << 200
                                           << u"<a href=\""_s + choice.url->toHtmlEscaped() +
                                                  u"\" rel=\"noreferrer\">"_s + choice.label;
    // An empty mustContain matches any body, so these rows check only the status.
    QTest::newRow("detail, zero") << "/detail/0"_ba << 404 << QString();
    QTest::newRow("detail, unknown") << "/detail/987654321"_ba << 404 << QString();
    QTest::newRow("detail, negative") << "/detail/-1"_ba << 404 << QString();
    QTest::newRow("detail, not a number") << "/detail/abc"_ba << 404 << QString();
    QTest::newRow("detail, trailing text") << "/detail/1x"_ba << 404 << QString();
    QTest::newRow("detail, huge") << "/detail/99999999999999999999999"_ba << 404 << QString();
    QTest::newRow("detail, no id") << "/detail/"_ba << 404 << QString();
    QTest::newRow("unknown path") << "/index.php?page=1"_ba << 404 << QString();
}

void TestCatalogueServer::pages()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QString, mustContain);

    const HttpReply reply = get(target);
    QCOMPARE(reply.status, status);
    QVERIFY2(QString::fromUtf8(reply.body).contains(mustContain), reply.body.constData());
    // The HTML content type is checked only for successful pages; 404 bodies may use any type.
    if (status == 200)
        QCOMPARE(reply.contentType, "text/html; charset=utf-8");
}

void TestCatalogueServer::storedTextIsEscaped()
{
    const QString detail =
        QString::fromUtf8(get("/detail/" + QByteArray::number(m_scriptRowId)).body);
    // The apostrophes in the stored title must appear as &#39;, alongside the escaped angle
    // brackets.
    QVERIFY(detail.contains(u"&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"_s));
    QVERIFY(detail.contains(u"<td>a&quot;b&lt;</td>"_s));
    QVERIFY(detail.contains(u"<td>&lt;i&gt;测试&lt;/i&gt;</td>"_s));
    // Inside href the magnet URL's & becomes &amp; and < becomes &lt;.
    QVERIFY(detail.contains(u"href=\"magnet:?xt=urn:btih:0123&amp;dn=a&lt;b\""_s));
    QVERIFY(!detail.contains(u"<script"_s));
    QVERIFY(!detail.contains(u"<i>"_s));
    QVERIFY(!detail.contains(u"href=\"javascript:"_s)); // shown, never a link

    const QString home = QString::fromUtf8(get("/").body);
    // The home page must show the inserted category escaped as well.
    QVERIFY(home.contains(u"&lt;i&gt;测试&lt;/i&gt;"_s));
    QVERIFY(!home.contains(u"<i>"_s));
    QVERIFY(!home.contains(u"<script"_s));
}

void TestCatalogueServer::startsFreshAndStopsOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

// A new database holds the same demo data every time, and a signal ends the server cleanly.
void TestCatalogueServer::startsFreshAndStopsOnSignal()
{
    QFETCH(int, signalNumber);

    // The path includes the data tag, so SIGTERM and SIGINT each start from a database file that
    // does not exist yet.
    const QString database =
        m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + u"/new/catalogue.sqlite"_s);
    ServerProcess server;
    QVERIFY(server.start(database, m_dir.filePath(u"fresh.log"_s)));
    QCOMPARE(httpGet(server.port(), "/admin_upload.php?page=1").status, 200);
    // The server must stop with status 0 after the signal.
    QCOMPARE(server.stopWith(signalNumber), 0);
    // A newly created database must match the digest taken when the shared server first created
    // its own, so the seeded data is the same every time.
    QCOMPARE(CatalogueFile::digest(database), m_seedDigest);
}

QTEST_GUILESS_MAIN(TestCatalogueServer)
#include "tst_catalogue_server.moc"
