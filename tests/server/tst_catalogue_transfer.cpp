/*
 * Tests the server program's catalogue import and export commands by running it as a child process
 * through runServerCommand, then checking exit code, stderr, stdout and the resulting database
 * through CatalogueFile. initTestCase builds a 540-resource demo catalogue in a temporary folder,
 * and later tests either read it or copy it, so it must come first. The data-driven tests that
 * write a database name it after their data tag, so no two rows share one. The checks cover
 * byte-exact round trips in CSV and JSON Lines, per-line error reports with and without
 * --skip-bad, the row size limit, ids on update, how quoted bytes are shown in reports, exporting
 * into a FIFO and a missing parent folder.
 */
#include "catalogue_file.h"

#include "server_process.h"
#include <QFile>
#include <QProcess>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Returns an empty array when the file cannot be opened, so a missing export fails the size or
// equality checks that follow.
QByteArray readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

constexpr char Header[] = "category,title,password,time_added,downloads\n";
constexpr char GoodCsv[] =
    "电影,好片,abcd,2020-02-29 23:59:59,"
    "\"[{\"\"label\"\":\"\"网盘\"\",\"\"url\"\":\"\"https://x.example/a\"\"}]\"\n";
// 1 << 20 = 1048576 bytes, the figure that the "row longer than" reports quote.
constexpr qsizetype MaxRowBytes = 1 << 20;
constexpr char GoodJson[] = R"({"category":"电影","title":"好片","password":"abcd",)"
                            R"("time_added":"2020-02-29 23:59:59",)"
                            R"("downloads":[{"label":"网盘","url":"https://x.example/a"}]})"
                            "\n";

} // namespace

// The private slots run in declaration order after initTestCase. m_dir owns every file the tests
// create. m_demo is the 540-row catalogue that roundTrip, idsUpdate and exportToAPipeKeepsThePipe
// use as their source.
class TestCatalogueTransfer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void descriptionRoundTrip_data();
    void descriptionRoundTrip();
    void badRow_data();
    void badRow();
    void jsonLineAtTheLimit();
    void idsUpdate();
    void reportsAreSafeOnATerminal();
    void exportToAPipeKeepsThePipe();
    void missingFolderIsAnError_data();
    void missingFolderIsAnError();

private:
    // Joins a name onto the temporary folder; every database, export and FIFO in these tests lives
    // there.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QString m_demo;
};

void TestCatalogueTransfer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_demo = path(u"demo.sqlite"_s);
    // The count 540 is assumed later: roundTrip's size floor, idsUpdate's 542 and the 540 lines
    // read from the FIFO all derive from it.
    QVERIFY(makeDemoCatalogue(m_demo, 540));
    QCOMPARE(CatalogueFile::resourceCount(m_demo), 540);
}

void TestCatalogueTransfer::roundTrip_data()
{
    QTest::addColumn<QString>("file");
    // Only the "-" rows need it, because stdin and stdout have no extension to name the format.
    QTest::addColumn<QString>("format"); // for standard input and output

    QTest::newRow("CSV file") << u"copy.csv"_s << QString();
    QTest::newRow("JSON Lines file") << u"copy.jsonl"_s << QString();
    QTest::newRow("CSV through pipes") << u"-"_s << u"csv"_s;
    QTest::newRow("JSON Lines through pipes") << u"-"_s << u"jsonl"_s;
}

// Export, import into an empty catalogue and export again: the same rows, ids and bytes.
void TestCatalogueTransfer::roundTrip()
{
    QFETCH(QString, file);
    QFETCH(QString, format);

    // Spaces become underscores, so "CSV through pipes" imports into CSV_through_pipes.sqlite and
    // each row gets a fresh catalogue.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    const QString copy = path(tag + u".sqlite"_s);
    QStringList formatOption;
    if (!format.isEmpty())
        formatOption = {u"--format"_s, format};

    // A "-" argument is passed as is, meaning standard output; any other name is placed in the
    // temporary folder.
    const CommandRun exported = runServerCommand(
        QStringList{u"--db"_s, m_demo, u"export"_s, file.startsWith(u'-') ? file : path(file)} +
        formatOption);
    QCOMPARE(exported.exitCode, 0);
    const QByteArray first = file == u"-"_s ? exported.output : readFile(path(file));
    // A floor of 100 bytes per row, 54000 bytes for 540 rows, catches an export that wrote only a
    // header or a few rows.
    QVERIFY(first.size() > 540 * 100);

    // The piped cases feed the first export on stdin; the file cases read the file written above,
    // and their input is empty.
    const CommandRun imported =
        runServerCommand(QStringList{u"--db"_s, copy, u"--empty"_s, u"import"_s,
                                     file.startsWith(u'-') ? file : path(file)} +
                             formatOption,
                         file == u"-"_s ? first : QByteArray());
    QVERIFY2(imported.exitCode == 0, imported.errors.constData());
    // Equal digests show that every row and id came through the first trip.
    QCOMPARE(CatalogueFile::digest(copy), CatalogueFile::digest(m_demo));

    // The second export always goes to stdout. For the file rows its format is the text after the
    // first dot, so "copy.jsonl" gives "jsonl", and the bytes can be compared with the first
    // export.
    const CommandRun again =
        runServerCommand(QStringList{u"--db"_s, copy, u"export"_s, u"-"_s, u"--format"_s,
                                     format.isEmpty() ? file.section(u'.', 1) : format});
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.output, first);
}

void TestCatalogueTransfer::descriptionRoundTrip_data()
{
    // Each row mixes text that a CSV or JSON writer must escape or keep as it is: bare CR, doubled
    // quotes, U+2028 and U+2029, a leading U+FEFF, the control bytes and end marker that badRow
    // refuses in other fields, and Markdown or HTML.
    QTest::addColumn<QString>("description");

    QTest::newRow("CR, LF and CRLF") << u"一\r二\n三\r\n四\r\n\r\n"_s;
    QTest::newRow("quotes and commas") << u"\"引号\", 逗号,,\"\"\n\","_s;
    QTest::newRow("line separator") << u"前\u2028后\u2029"_s;
    QTest::newRow("leading U+FEFF") << u"\uFEFF开头"_s;
    QTest::newRow("listing separators") << u"\u0001\u0002?TtbBa?/*/ /**/"_s;
    QTest::newRow("markup") << u"# 标题\n<script>x</script>\n[a](javascript:b)\t"_s;
}

// A description goes in as JSON Lines, out and in again as CSV, and out as JSON Lines unchanged.
void TestCatalogueTransfer::descriptionRoundTrip()
{
    QFETCH(QString, description);

    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    // Two databases, so the CSV import starts from a catalogue that holds nothing from the JSON
    // import.
    const QString first = path(tag + u"-first.sqlite"_s);
    const QString second = path(tag + u"-second.sqlite"_s);
    const QJsonObject row{
        {u"category"_s, u"文档"_s},     {u"title"_s, u"说明"_s},
        {u"password"_s, u"abcd"_s},     {u"time_added"_s, u"2020-01-01 00:00:00"_s},
        {u"downloads"_s, QJsonArray()}, {u"description"_s, description}};
    // Every command in this test runs with --empty and the given database; input is sent on stdin
    // and defaults to nothing.
    const auto run = [](const QString &database, const QStringList &command,
                        const QByteArray &input = {}) {
        return runServerCommand(QStringList{u"--db"_s, database, u"--empty"_s} + command, input);
    };
    const QStringList importJson{u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s};
    const QStringList exportCsv{u"export"_s, u"-"_s, u"--format"_s, u"csv"_s};

    // Compact JSON followed by one newline makes exactly one JSON Lines row.
    QCOMPARE(
        run(first, importJson, QJsonDocument(row).toJson(QJsonDocument::Compact) + '\n').exitCode,
        0);
    const CommandRun csv = run(first, exportCsv);
    QCOMPARE(csv.exitCode, 0);
    const CommandRun imported =
        run(second, {u"import"_s, u"-"_s, u"--format"_s, u"csv"_s}, csv.output);
    QVERIFY2(imported.exitCode == 0, imported.errors.constData());
    // A second CSV export that equals the first shows that the CSV reader and writer agree byte
    // for byte on this description.
    QCOMPARE(run(second, exportCsv).output, csv.output);

    const CommandRun json = run(second, {u"export"_s, u"-"_s, u"--format"_s, u"jsonl"_s});
    QCOMPARE(json.exitCode, 0);
    // A single line shows that newlines and line separators in the description were escaped, not
    // written raw.
    QCOMPARE(json.output.count('\n'), 1);
    // Qt's reader drops a U+FEFF that starts a string, so the value is read with a mark before it.
    QByteArray line = json.output;
    line.replace(R"("description":")", R"("description":"#)");
    QJsonParseError error;
    const QJsonDocument exported = QJsonDocument::fromJson(line, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
    QCOMPARE(exported.object().value(u"description"_s).toString(), u'#' + description);
}

void TestCatalogueTransfer::badRow_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("rows"); // after a good first row
    QTest::addColumn<QByteArray>("report");

    // Adds the newline that ends a row.
    const auto csv = [](const char *row) -> QByteArray { return QByteArray(row) + '\n'; };
    // 2021 is not a leap year, so the date has the right shape but names no real day.
    QTest::newRow("no real date") << u"csv"_s << csv("电影,t,p,2021-02-29 00:00:00,")
                                  << "line 3: time_added is not a real time"_ba;
    QTest::newRow("time with T") << u"csv"_s << csv("电影,t,p,2021-02-28T00:00:00,")
                                 << "line 3: time_added"_ba;
    QTest::newRow("hour 24") << u"csv"_s << csv("电影,t,p,2021-02-28 24:00:00,")
                             << "line 3: time_added"_ba;
    QTest::newRow("not UTF-8") << u"csv"_s << csv("电影,t\xC0\xAF,p,2021-02-28 00:00:00,")
                               << "line 3: title is not valid UTF-8"_ba;
    QTest::newRow("record separator") << u"csv"_s << csv("电\x01影,t,p,2021-02-28 00:00:00,")
                                      << "line 3: category holds U+0001"_ba;
    // The title ends in the marker text that, by the expected report, closes a listing;
    // descriptionRoundTrip shows the same text is kept in a description.
    QTest::newRow("tail marker") << u"csv"_s << csv("电影,t?TtbBa?,p,2021-02-28 00:00:00,")
                                 << "line 3: title holds the listing's end marker"_ba;
    QTest::newRow("choice separator in label")
        << u"csv"_s
        << csv("电影,t,p,2021-02-28 00:00:00,\"[{\"\"label\"\":\"\"a/*/b\"\",\"\"url\"\":"
               "\"\"https://x/\"\"}]\"")
        << "line 3: download 1 label holds /*/"_ba;
    QTest::newRow("choice end in url")
        << u"csv"_s
        << csv("电影,t,p,2021-02-28 00:00:00,\"[{\"\"label\"\":\"\"a\"\",\"\"url\"\":"
               "\"\"https://x/**/\"\"}]\"")
        << "line 3: download 1 url holds /*/ or /**/"_ba;
    QTest::newRow("file address")
        << u"csv"_s
        << csv("电影,t,p,2021-02-28 00:00:00,\"[{\"\"label\"\":\"\"a\"\",\"\"url\"\":"
               "\"\"file:///etc/passwd\"\"}]\"")
        << "line 3: download 1 url is refused"_ba;
    QTest::newRow("markup where a list belongs")
        << u"csv"_s << csv("电影,t,p,2021-02-28 00:00:00,<b>x</b>") << "line 3: downloads:"_ba;
    QTest::newRow("quote inside a field") << u"csv"_s << csv("电影,t\"x,p,2021-02-28 00:00:00,")
                                          << "line 3: a quote inside a field"_ba;
    QTest::newRow("too few fields") << u"csv"_s << csv("电影,t,p") << "line 3: expected 5"_ba;
    QTest::newRow("quoted newline, then bad")
        << u"csv"_s
        << csv("电影,\"两\r\n行\",p,2021-02-28 00:00:00,") + csv("电影,t,p,2021-13-01 00:00:00,")
        << "line 5: time_added"_ba;
    QTest::newRow("quote never closed") << u"csv"_s << csv("电影,\"t,p,2021-02-28 00:00:00,")
                                        << "line 3: a quoted field is never closed"_ba;
    QTest::newRow("id out of range") << u"jsonl"_s
                                     << R"({"id":9007199254740992,"category":"a","title":"b",)"
                                        R"("password":"c","time_added":"2020-01-01 00:00:00",)"
                                        R"("downloads":[]})"
                                        "\n"_ba
                                     << "line 2: id must be"_ba;
    // Both rows are otherwise valid, so --skip-bad writes GoodJson and the first id 7 row, giving
    // two resources.
    QTest::newRow("id twice") << u"jsonl"_s
                              << R"({"id":7,"category":"a","title":"b","password":"c",)"
                                 R"("time_added":"2020-01-01 00:00:00","downloads":[]})"
                                 "\n"
                                 R"({"id":7,"category":"a","title":"b","password":"c",)"
                                 R"("time_added":"2020-01-01 00:00:00","downloads":[]})"
                                 "\n"_ba
                              << "line 3: id 7 is already given on line 2"_ba;
    QTest::newRow("NUL escaped in JSON") << u"jsonl"_s
                                         << R"({"category":"a\u0000","title":"b",)"
                                            R"("password":"c","time_added":"2020-01-01 00:00:00",)"
                                            R"("downloads":[]})"
                                            "\n"_ba
                                         << "line 2: category holds a NUL"_ba;
    QTest::newRow("not JSON") << u"jsonl"_s << "<html>\n"_ba
                              << "line 2: parse error"_ba;
    QTest::newRow("unknown member") << u"jsonl"_s
                                    << R"({"category":"a","title":"b","password":"c",)"
                                       R"("time_added":"2020-01-01 00:00:00","downloads":[],)"
                                       R"("extra":1})"
                                       "\n"_ba
                                    << "line 2: unknown member \"extra\""_ba;
    // The length is given explicitly because the data contains a NUL, where a constructor reading
    // a C string would stop.
    QTest::newRow("raw bytes") << u"jsonl"_s << QByteArray("\xFF\xFE\x00\x01 x\n", 6)
                               << "line 2: "_ba;
    QTest::newRow("member named twice")
        << u"jsonl"_s
        << R"({"category":"a","title":"b","password":"c","title":"d",)"
           R"("time_added":"2020-01-01 00:00:00","downloads":[]})"
           "\n"_ba
        << "line 2: member \"title\" is given twice"_ba;
    // Many members would each cost a search through those before it.
    QTest::newRow("more members than a row has")
        << u"jsonl"_s
        << R"({"a":0,"b":0,"c":0,"d":0,"e":0,"f":0,"g":0,"h":0})"
           "\n"_ba
        << "line 2: an object has more than 7 members"_ba;
    QTest::newRow("NUL in a description")
        << u"jsonl"_s
        << R"({"category":"a","title":"b","password":"c","time_added":"2020-01-01 00:00:00",)"
           R"("downloads":[],"description":"x\u0000"})"
           "\n"_ba
        << "line 2: description holds a NUL"_ba;
    QTest::newRow("description not a string")
        << u"jsonl"_s
        << R"({"category":"a","title":"b","password":"c","time_added":"2020-01-01 00:00:00",)"
           R"("downloads":[],"description":["x"]})"
           "\n"_ba
        << "line 2: description must be a string"_ba;
    QTest::newRow("download member named twice")
        << u"jsonl"_s
        << R"({"category":"a","title":"b","password":"c","time_added":"2020-01-01 00:00:00",)"
           R"("downloads":[{"label":"a","url":"https://x.example/","label":"b"}]})"
           "\n"_ba
        << "line 2: member \"label\" is given twice"_ba;
    // A mebibyte and one byte that never end.
    QTest::newRow("JSON line never ends")
        << u"jsonl"_s << R"({"category":"a","title":")" + QByteArray(MaxRowBytes, 'x')
        << "line 2: row longer than 1048576 bytes"_ba;
    QTest::newRow("CSV row never ends") << u"csv"_s << QByteArray(MaxRowBytes + 1, 'x')
                                        << "line 3: row longer than 1048576 bytes"_ba;
}

// A JSON line of exactly the limit is a row like any other.
void TestCatalogueTransfer::jsonLineAtTheLimit()
{
    // Padded with spaces, which JSON allows after a value, to exactly MaxRowBytes bytes before the
    // newline. So the newline is not counted against the limit.
    QByteArray row = QByteArray(GoodJson).trimmed();
    row += QByteArray(MaxRowBytes - row.size(), ' ') + '\n';
    QByteArray another = row;
    // A second full-size row checks that reading resumes correctly after a line at the limit; two
    // resources must result.
    another.replace("好片", "好戏"); // as many bytes
    const QString database = path(u"limit.sqlite"_s);
    const CommandRun run = runServerCommand(
        {u"--db"_s, database, u"--empty"_s, u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s},
        row + another);
    QVERIFY2(run.exitCode == 0, run.errors.constData());
    QCOMPARE(CatalogueFile::resourceCount(database), 2);
}

// One bad row: reported with its line, and nothing is written; --skip-bad writes the good one.
void TestCatalogueTransfer::badRow()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, rows);
    QFETCH(QByteArray, report);

    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    const QString database = path(tag + u".sqlite"_s);
    // The good row goes first, so a refusal cannot come from an empty input and line numbers start
    // as badRow_data describes.
    QByteArray input = format == u"csv"_s ? QByteArray(Header) + GoodCsv : QByteArray(GoodJson);
    input += rows;
    const QStringList import{u"--db"_s, database,      u"--empty"_s, u"import"_s,
                             u"-"_s,    u"--format"_s, format};

    const CommandRun refused = runServerCommand(import, input);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.errors.contains(report), refused.errors.constData());
    // Exit code 1 and zero resources: one bad row stops the whole import, including the good row
    // before it.
    QCOMPARE(CatalogueFile::resourceCount(database), 0);

    // Reports for an unclosed quote or an overlong row leave the reader unable to find where the
    // next row starts, so --skip-bad still exits 1 and writes nothing.
    const bool fatal = report.contains("never closed") || report.contains("longer than");
    const CommandRun skipped = runServerCommand(import + QStringList{u"--skip-bad"_s}, input);
    QVERIFY2(skipped.errors.contains(report), skipped.errors.constData());
    QCOMPARE(skipped.exitCode, fatal ? 1 : 0);
    // One good row always precedes the bad ones; the quoted-newline and id-twice rows each hold
    // one more valid row, making 2.
    QCOMPARE(CatalogueFile::resourceCount(database),
             fatal ? 0 : 1 + (tag.startsWith(u"quoted_newline"_s) || tag == u"id_twice"_s));
}

// Rows with a stored id replace it, new ids are kept, rows without one get fresh ids.
void TestCatalogueTransfer::idsUpdate()
{
    const QString database = path(u"update.sqlite"_s);
    // A copy, so the shared demo catalogue stays at 540 rows for the other tests.
    QVERIFY(QFile::copy(m_demo, database));
    const QByteArray rows =
        R"({"id":3,"category":"新分类","title":"替换","password":"zz","time_added":"2030-01-01 00:00:00","downloads":[]})"
        "\n"
        R"({"id":9000,"category":"新分类","title":"保留编号","password":"zz","time_added":"2030-01-02 00:00:00","downloads":[]})"
        "\n"
        R"({"category":"新分类","title":"新编号","password":"zz","time_added":"2030-01-03 00:00:00","downloads":[]})"
        "\n"_ba;
    // Without --empty the rows merge into the copied catalogue.
    QCOMPARE(runServerCommand({u"--db"_s, database, u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s},
                              rows)
                 .exitCode,
             0);
    const CommandRun exported =
        runServerCommand({u"--db"_s, database, u"export"_s, u"-"_s, u"--format"_s, u"jsonl"_s});
    // 540 + 2: id 3 replaces an existing row, while id 9000 and the row without an id are added.
    QCOMPARE(CatalogueFile::resourceCount(database), 542);
    QVERIFY(exported.output.contains(R"({"id":3,"category":"新分类","title":"替换")"));
    QVERIFY(exported.output.contains(R"({"id":9000,"category":"新分类","title":"保留编号")"));
    // The row without an id gets 9001, following the 9000 given on the line before it.
    QVERIFY(exported.output.contains(R"({"id":9001,"category":"新分类","title":"新编号")"));
}

// Bytes of the file that a report quotes never reach the terminal as control sequences.
void TestCatalogueTransfer::reportsAreSafeOnATerminal()
{
    // The header's first column name holds ESC and BEL sequences, so the import is refused and the
    // report quotes that name.
    const CommandRun run = runServerCommand({u"--db"_s, path(u"terminal.sqlite"_s), u"--empty"_s,
                                             u"import"_s, u"-"_s, u"--format"_s, u"csv"_s},
                                            "\x1B]0;owned\x07\x1B[31m,title\n"_ba);
    QCOMPARE(run.exitCode, 1);
    // The raw string holds backslash escapes, so the report must show the bytes written out as
    // text.
    QVERIFY2(run.errors.contains(R"(column "\x1B]0;owned\x07\x1B[31m")"), run.errors.constData());
    // With the check above, no ESC or BEL byte may appear anywhere in stderr.
    QVERIFY(!run.errors.contains('\x1B'));
    QVERIFY(!run.errors.contains('\x07'));
}

// Writing to a pipe or device must not put a plain file in its place.
void TestCatalogueTransfer::exportToAPipeKeepsThePipe()
{
    // The .jsonl extension sets the format, since the export below passes no --format.
    const QByteArray fifo = QFile::encodeName(path(u"pipe.jsonl"_s));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // Held open without waiting for a writer, so the test ends even if the pipe is replaced.
    const int fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QByteArray received;
    std::atomic<bool> exported = false;
    // Drains the FIFO while the export runs. received is only read after join, so it needs no
    // lock.
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            // The flag is read before each read, so data written just before the export ended is
            // still drained; the loop stops only after a read finds nothing once the flag was
            // already set.
            const bool last = exported;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A nonblocking read returns 0 or -1 when nothing is waiting, and either result leads
            // to a short sleep or the exit.
            if (n > 0)
                received.append(buffer, n);
            else if (last)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const CommandRun run =
        runServerCommand({u"--db"_s, m_demo, u"export"_s, QFile::decodeName(fifo)});
    exported = true;
    reader.join();
    ::close(fd);
    QCOMPARE(run.exitCode, 0);
    // One JSON Lines row per resource of the demo catalogue.
    QCOMPARE(received.count('\n'), 540);
    struct stat status
    {};
    // The path must still be a FIFO after the export.
    QCOMPARE(::stat(fifo.constData(), &status), 0);
    QVERIFY(S_ISFIFO(status.st_mode));
}

void TestCatalogueTransfer::missingFolderIsAnError_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("export") << QStringList{u"export"_s, u"-"_s, u"--format"_s, u"csv"_s};
    QTest::newRow("import") << QStringList{u"import"_s, u"-"_s, u"--format"_s, u"jsonl"_s};
    // This row has no subcommand, so it covers starting the server on port 0.
    QTest::newRow("serve") << QStringList{u"--port"_s, u"0"_s};
}

// A mistyped folder names itself and creates nothing, whatever the command.
void TestCatalogueTransfer::missingFolderIsAnError()
{
    QFETCH(QStringList, command);
    const QString folder = path(u"no-such-folder"_s);
    // The database's parent folder does not exist.
    const CommandRun run =
        runServerCommand(QStringList{u"--db"_s, folder + u"/catalogue.sqlite"_s} + command);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains("does not exist"), run.errors.constData());
    // The program must not create the folder.
    QVERIFY(!QFileInfo::exists(folder));
}

QTEST_GUILESS_MAIN(TestCatalogueTransfer)
#include "tst_catalogue_transfer.moc"
