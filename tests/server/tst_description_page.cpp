/*
 * Tests the HTML that a running server produces on a resource's description page from Markdown.
 * initTestCase starts one ServerProcess on an empty database. Each data row then imports a single
 * JSON Lines row with runServerCommand, using a fresh id from m_nextId, fetches /detail/<id> with
 * a raw HTTP request through exchange, and checks the status, the Content-Security-Policy header
 * and which HTML fragments appear or are absent. Every row shares that server and database, which
 * is why each row needs its own id.
 */
#include "server_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Description limit in bytes; the last two data rows sit on each side of it.
constexpr qsizetype MaxDescriptionBytes = 65536;

// Exactly `bytes` bytes of UTF-8: three-byte characters, then ASCII to make up the rest.
QString textOfBytes(qsizetype bytes)
{
    // For 65537 bytes: 65537 / 3 = 21845 '测' of 3 bytes each (65535 bytes), plus 65537 % 3 = 2
    // 'x', making 65537.
    return QString(bytes / 3, u'测') + QString(bytes % 3, u'x');
}

} // namespace

// A resource's Markdown as its description page shows it: imported through the command line,
// read back from a running server.
class TestDescriptionPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void descriptionPage_data();
    void descriptionPage();

private:
    QTemporaryDir m_dir;
    QString m_database;
    ServerProcess m_server;
    // Next resource id; descriptionPage takes one per row, refused rows included, so no id is used
    // twice.
    int m_nextId = 1;
};

void TestDescriptionPage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_database = m_dir.filePath(u"catalogue.sqlite"_s);
    // The server runs on a database in the temporary folder; each imported row is then fetched
    // from this one process.
    QVERIFY(m_server.start(m_database, m_dir.filePath(u"server.log"_s), {u"--empty"_s}));
}

void TestDescriptionPage::descriptionPage_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // An empty refusal passes the stderr check, because every byte array contains the empty one.
    QTest::addColumn<QByteArray>("refusal"); // empty when the import takes the row

    const QStringList none;
    QTest::newRow("emphasis") << u"*强调* 与 **加粗**"_s
                              << QStringList{u"<p><em>强调</em> 与 <strong>加粗</strong></p>"_s}
                              << none << QByteArray();
    QTest::newRow("lists") << u"- 一\n- 二\n\n1. 甲\n2. 乙\n"_s
                           << QStringList{u"<ul>\n<li>一</li>\n<li>二</li>\n</ul>"_s,
                                          u"<ol>\n<li>甲</li>\n<li>乙</li>\n</ol>"_s}
                           << none << QByteArray();
    QTest::newRow("code") << u"`a<b`\n\n```\nx && y\n```\n"_s
                          << QStringList{u"<code>a&lt;b</code>"_s,
                                         u"<pre><code>x &amp;&amp; y\n</code></pre>"_s}
                          << none << QByteArray();
    QTest::newRow("headings") << u"# 一级\n\n### 三级\n"_s
                              << QStringList{u"<h1>一级</h1>"_s, u"<h3>三级</h3>"_s} << none
                              << QByteArray();
    // Inline raw HTML must come out as escaped text, never as a tag.
    QTest::newRow("inline raw HTML")
        << u"前 <b>粗</b> 后"_s << QStringList{u"<p>前 &lt;b&gt;粗&lt;/b&gt; 后</p>"_s}
        << QStringList{u"<b>"_s} << QByteArray();
    // A raw HTML block is shown as escaped code, so neither of its tags reaches the page.
    QTest::newRow("block raw HTML")
        << u"<div class=\"x\">\n<p>段</p>\n</div>\n"_s
        << QStringList{u"<pre><code>&lt;div class=&quot;x&quot;&gt;\n&lt;p&gt;段&lt;/p&gt;"_s}
        << QStringList{u"<div class=\"x\">"_s, u"<p>段</p>"_s} << QByteArray();
    QTest::newRow("script block") << u"<script>alert(1)</script>\n"_s
                                  << QStringList{u"&lt;script&gt;alert(1)&lt;/script&gt;"_s}
                                  << QStringList{u"<script"_s} << QByteArray();
    QTest::newRow("script inline")
        << u"文字 <script src=\"https://x.example/a.js\"></script>"_s
        << QStringList{u"文字 &lt;script src="_s} << QStringList{u"<script"_s} << QByteArray();
    QTest::newRow("event handler attribute")
        << u"图 <img src=x onerror=\"alert(1)\"> 与 <a href=\"https://x.example/\" "
           u"onclick=\"alert(2)\">链</a>"_s
        << QStringList{u"&lt;img src=x onerror=&quot;alert(1)&quot;&gt;"_s}
        << QStringList{u"<img"_s, u"<a href=\"https://x.example/\""_s, u"onclick=\""_s}
        << QByteArray();
    // A link with a refused target keeps its text as a paragraph and drops the address; the case
    // variant and the tab entity below must be refused the same way.
    QTest::newRow("javascript: link")
        << u"[点我](javascript:alert(1))"_s << QStringList{u"<p>点我</p>"_s}
        << QStringList{u"javascript"_s} << QByteArray();
    QTest::newRow("JAVASCRIPT: link")
        << u"[点我](JAVASCRIPT:alert(1))"_s << QStringList{u"<p>点我</p>"_s}
        << QStringList{u"JAVASCRIPT"_s} << QByteArray();
    QTest::newRow("java&#x09;script: link")
        << u"[点我](java&#x09;script:alert(1))"_s << QStringList{u"<p>点我</p>"_s}
        << QStringList{u"script:"_s} << QByteArray();
    // Reference links and autolinks go through the same check as inline links.
    QTest::newRow("javascript: by reference")
        << u"[点我][x] 与 <javascript:alert(2)>\n\n[x]: javascript:alert(1)\n"_s
        << QStringList{u"<p>点我 与 javascript:alert(2)</p>"_s}
        << QStringList{u"href=\"javascript"_s, u"alert(1)"_s} << QByteArray();
    QTest::newRow("data: link") << u"[点我](data:text/html;base64,PHNjcmlwdD4=)"_s
                                << QStringList{u"<p>点我</p>"_s} << QStringList{u"data:"_s}
                                << QByteArray();
    QTest::newRow("data: image") << u"![图](data:image/png;base64,iVBORw0KGgo=)"_s
                                 << QStringList{u"<p>图</p>"_s}
                                 << QStringList{u"<img"_s, u"data:"_s} << QByteArray();
    QTest::newRow("javascript: image")
        << u"![图](javascript:alert(1))"_s << QStringList{u"<p>图</p>"_s}
        << QStringList{u"<img"_s, u"javascript"_s} << QByteArray();
    QTest::newRow("ftp image") << u"![图](ftp://x.example/a.png)"_s << QStringList{u"<p>图</p>"_s}
                               << QStringList{u"<img"_s} << QByteArray();
    // Of the image cases here, only the https image is kept as an img element.
    QTest::newRow("https image")
        << u"![封面](https://x.example/a.png)"_s
        << QStringList{u"<img src=\"https://x.example/a.png\" alt=\"封面\" />"_s} << none
        << QByteArray();
    QTest::newRow("relative link") << u"[别处](/detail/1)"_s << QStringList{u"<p>别处</p>"_s}
                                   << QStringList{u"/detail/1"_s} << QByteArray();
    // The entity names a hidden directional character, and the whole link is dropped.
    QTest::newRow("link with a hidden character")
        << u"[下载](https://x.example/&#x202E;exe.txt)"_s << QStringList{u"<p>下载</p>"_s}
        << QStringList{u"x.example"_s} << QByteArray();
    QTest::newRow("refused link keeps its markup")
        << u"[*粗* `码`](javascript:x)"_s << QStringList{u"<p><em>粗</em> <code>码</code></p>"_s}
        << QStringList{u"javascript"_s} << QByteArray();
    // The accepted links below keep their address and gain rel="noreferrer", with & and quotes
    // escaped inside attributes.
    QTest::newRow("magnet: link") << u"[磁力](magnet:?xt=urn:btih:0123&dn=a)"_s
                                  << QStringList{u"<a href=\"magnet:?xt=urn:btih:0123&amp;dn=a\" "
                                                 u"rel=\"noreferrer\">磁力</a>"_s}
                                  << none << QByteArray();
    QTest::newRow("ed2k: link as written")
        << u"[电驴](ed2k://|file|a.iso|1024|0123456789ABCDEF0123456789ABCDEF|/)"_s
        << QStringList{u"<a href=\"ed2k://|file|a.iso|1024|0123456789ABCDEF0123456789ABCDEF|/\" "
                       u"rel=\"noreferrer\">电驴</a>"_s}
        << none << QByteArray();
    QTest::newRow("http link with title and quote")
        << u"[主页](<http://x.example/a?b=1&c=\"2\"> \"说\\\"明\")"_s
        << QStringList{u"<a href=\"http://x.example/a?b=1&amp;c=&quot;2&quot;\" "
                       u"title=\"说&quot;明\" rel=\"noreferrer\">主页</a>"_s}
        << none << QByteArray();
    // Without a description the page has no intro section but still shows its downloads heading.
    QTest::newRow("no description")
        << QString() << QStringList{u"<h2>下载方式</h2>"_s}
        << QStringList{u"简介"_s, u"class=\"description\""_s} << QByteArray();
    // Exactly 64 KiB is accepted and shown whole in one paragraph.
    const QString largest = textOfBytes(MaxDescriptionBytes);
    QTest::newRow("64 KiB") << largest << QStringList{u"<p>"_s + largest + u"</p>"_s} << none
                            << QByteArray();
    QTest::newRow("64 KiB and one byte") << textOfBytes(MaxDescriptionBytes + 1) << none << none
                                         << "line 1: description is longer than 65536 bytes"_ba;
}

void TestDescriptionPage::descriptionPage()
{
    QFETCH(QString, markdown);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(QByteArray, refusal);

    // Taken before the import so that a refused row also uses up its id.
    const int id = m_nextId++;
    QJsonObject row{{u"id"_s, id},
                    {u"category"_s, u"文档"_s},
                    {u"title"_s, u"说明"_s},
                    {u"password"_s, u"abcd"_s},
                    {u"time_added"_s, u"2020-01-01 00:00:00"_s},
                    {u"downloads"_s, QJsonArray()}};
    // A null string leaves the member out, which is different from an empty description.
    if (!markdown.isNull())
        row.insert(u"description"_s, markdown);
    const CommandRun import =
        runServerCommand({u"--db"_s, m_database, u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s},
                         QJsonDocument(row).toJson(QJsonDocument::Compact) + '\n');
    QVERIFY2(import.errors.contains(refusal), import.errors.constData());
    QCOMPARE(import.exitCode, refusal.isEmpty() ? 0 : 1);

    // Connection: close asks the server to end the connection after its reply; raw holds the
    // status line, headers and body.
    const QByteArray raw =
        exchange(m_server.port(), "GET /detail/" + QByteArray::number(id) +
                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    QVERIFY(headEnd > 0);
    const QByteArray head = raw.left(headEnd);
    // A refused row was never stored, so its page does not exist.
    QVERIFY2(head.startsWith(refusal.isEmpty() ? "HTTP/1.1 200" : "HTTP/1.1 404"), head);
    // The same policy header is required on both the 200 and the 404 reply.
    QVERIFY2(head.contains("\r\nContent-Security-Policy: default-src 'none'; "
                           "style-src 'unsafe-inline'; base-uri 'none'\r\n"),
             head);
    // The body starts after the blank line and its 4 bytes.
    const QString page = QString::fromUtf8(raw.mid(headEnd + 4));
    for (const QString &text : present)
        QVERIFY2(page.contains(text), qPrintable(text + u"\n"_s + page.left(4000)));
    for (const QString &text : absent)
        QVERIFY2(!page.contains(text), qPrintable(text + u"\n"_s + page.left(4000)));
}

QTEST_GUILESS_MAIN(TestDescriptionPage)
#include "tst_description_page.moc"
