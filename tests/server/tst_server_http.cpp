#include "catalogue_file.h"
#include "server_process.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr char ListingTarget[] = "/admin_upload.php?page=1";

struct Response
{
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

// Splits what came back on one connection into its answers, framed by Content-Length.
QList<Response> responses(QByteArray raw)
{
    QList<Response> found;
    while (raw.startsWith("HTTP/1.")) {
        const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            break;
        Response response;
        response.headers = raw.left(headerEnd);
        response.status = response.headers.mid(9, 3).toInt();
        static const QRegularExpression length(u"(?im)^content-length:\\s*(\\d+)"_s);
        const auto match = length.match(QString::fromLatin1(response.headers));
        const qsizetype size = match.hasMatch() ? match.captured(1).toLongLong() : 0;
        response.body = raw.mid(headerEnd + 4, size);
        raw.remove(0, headerEnd + 4 + size);
        found.append(response);
    }
    return found;
}

QByteArray request(const QByteArray &target, const QByteArray &extraHeaders = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
           "Connection: close\r\n\r\n";
}

qint64 peakMemoryKiB(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

} // namespace

class TestServerHttp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rawQuestionMarkInQuery();
    void refused_data();
    void refused();
    void bodyRefusedBeforeItIsRead_data();
    void bodyRefusedBeforeItIsRead();
    void manyRangesGetTheWholeAnswerOnce();
    void pipelinedRequestsAllAnswered();
    void slowClientsDoNotBlockOthers();
    void sigtermLetsInFlightRequestFinish();
    void requestLog_data();
    void requestLog();
    void helpAndManPageNameEveryOption();
    void databasePasswordNeverShown_data();
    void databasePasswordNeverShown();
    void changesShowOnceKeptAnswersExpire();

private:
    QTemporaryDir m_dir;
    QString m_database;
    QString m_log;
    ServerProcess m_server;
    QByteArray m_firstPage;
};

void TestServerHttp::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_database = m_dir.filePath(u"catalogue.sqlite"_s);
    m_log = m_dir.filePath(u"server.log"_s);
    QVERIFY(m_server.start(m_database, m_log));
    QVERIFY(CatalogueFile::insert(m_database, {u"问答"_s,
                                               u"问?答 合集"_s,
                                               u"abcd"_s,
                                               u"2001-01-01 00:00:00"_s,
                                               {{u"网盘"_s, u"https://pan.example.net/s/q"_s}}}) >
            0);
    const HttpReply first = httpGet(m_server.port(), QByteArray(ListingTarget));
    QCOMPARE(first.status, 200);
    m_firstPage = first.body;
    QVERIFY(m_firstPage.size() > 1000);
}

// RFC 3986 allows '?' in a query; only the first one starts it.
void TestServerHttp::rawQuestionMarkInQuery()
{
    const HttpReply raw =
        httpGet(m_server.port(), "/admin_upload.php?page=1&q=%E9%97%AE?%E7%AD%94&t=1");
    const HttpReply escaped =
        httpGet(m_server.port(), "/admin_upload.php?page=1&q=%E9%97%AE%3F%E7%AD%94&t=1");
    QCOMPARE(raw.status, 200);
    QVERIFY2(raw.body.endsWith("?TtbBa?1?1"), raw.body.constData());
    QVERIFY(raw.body.contains(u"问?答 合集"_s.toUtf8()));
    QCOMPARE(raw.body, escaped.body);
}

void TestServerHttp::refused_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("status");

    const QByteArray host = "Host: 127.0.0.1\r\n";
    QTest::newRow("request line of 20 KiB")
        << request("/admin_upload.php?page=1&q=" + QByteArray(20 * 1024, 'a') + "&t=1") << 414;
    QTest::newRow("one header of 20 KiB")
        << request(ListingTarget, "X-Long: " + QByteArray(20 * 1024, 'a') + "\r\n") << 431;
    QByteArray many;
    for (int i = 0; i < 1000; ++i)
        many += "X-Many-" + QByteArray::number(i) + ": value\r\n";
    QTest::newRow("a thousand headers") << request(ListingTarget, many) << 431;
    QTest::newRow("two lengths") << "POST / HTTP/1.1\r\n" + host +
                                        "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab"
                                 << 400;
    QTest::newRow("length and chunks")
        << "POST / HTTP/1.1\r\n" + host +
               "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n"
        << 400;
    QTest::newRow("unknown transfer coding")
        << "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\nxxxx" << 400;
    QTest::newRow("length not a number")
        << "POST / HTTP/1.1\r\n" + host + "Content-Length: 1x\r\n\r\nab" << 400;
    QTest::newRow("header without colon") << request("/", "no colon here\r\n") << 400;
    QTest::newRow("no version") << "GET /\r\n\r\n"_ba << 400;
    QTest::newRow("small body, wrong method")
        << "POST /admin_upload.php?page=1 HTTP/1.1\r\n" + host +
               "Content-Length: 3\r\nConnection: close\r\n\r\nabc"
        << 405;
    QTest::newRow("markup as method") << request("/").replace("GET", "<script>") << 405;
}

// Requests the server cannot serve get a 4xx, and the server goes on serving.
void TestServerHttp::refused()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, status);

    const QList<Response> answers = responses(exchange(m_server.port(), raw));
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.front().status, status);
    QCOMPARE(httpGet(m_server.port(), QByteArray(ListingTarget)).body, m_firstPage);
}

void TestServerHttp::bodyRefusedBeforeItIsRead_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("status");

    QTest::newRow("256 MiB announced")
        << "POST /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 268435456\r\n\r\n"_ba
        << false << 413;
    QTest::newRow("length past 64 bits")
        << "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999999999999999\r\n\r\n"_ba
        << false << 413;
    QTest::newRow("chunks without end")
        << "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"_ba << true
        << 411;
}

// The answer comes before the body is read, and the server's memory does not follow the
// announced size.
void TestServerHttp::bodyRefusedBeforeItIsRead()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, chunked);
    QFETCH(int, status);

    const qint64 peakBefore = peakMemoryKiB(m_server.processId());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(head);
    const QByteArray chunk = "4000\r\n" + QByteArray(0x4000, 'x') + "\r\n";
    qint64 sent = 0;
    for (int i = 0; chunked && i < 256 && socket.bytesAvailable() == 0; ++i) {
        socket.write(chunk);
        socket.waitForBytesWritten(1000);
        sent += 0x4000;
        socket.waitForReadyRead(5);
    }
    QByteArray raw;
    while (socket.waitForReadyRead(3000))
        raw += socket.readAll();
    raw += socket.readAll();
    const QList<Response> answers = responses(raw);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.front().status, status);
    QVERIFY2(sent < 1024 * 1024, QByteArray::number(sent).constData());
    QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState); // not kept for another request
    QVERIFY(peakMemoryKiB(m_server.processId()) - peakBefore < 4 * 1024);
}

// Ranges are not served: however many a request names, the answer is the whole body once.
void TestServerHttp::manyRangesGetTheWholeAnswerOnce()
{
    QByteArray ranges = "Range: bytes=0-0";
    for (int i = 1; ranges.size() < 7900; ++i)
        ranges += ',' + QByteArray::number(i % 100) + "-" + QByteArray::number(i % 100);
    const QList<Response> answers =
        responses(exchange(m_server.port(), request(ListingTarget, ranges + "\r\n")));
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.front().status, 200);
    QCOMPARE(answers.front().body, m_firstPage);
}

void TestServerHttp::pipelinedRequestsAllAnswered()
{
    const QByteArray host = "Host: 127.0.0.1\r\n";
    const QByteArray raw = "GET " + QByteArray(ListingTarget) + " HTTP/1.1\r\n" + host +
                           "\r\nGET /detail/1 HTTP/1.1\r\n" + host +
                           "\r\nGET /nothing HTTP/1.1\r\n" + host + "\r\n" +
                           request("/admin_upload.php?page=2");
    const QList<Response> answers = responses(exchange(m_server.port(), raw));
    QCOMPARE(answers.size(), 4);
    QCOMPARE(answers[0].status, 200);
    QCOMPARE(answers[0].body, m_firstPage);
    QCOMPARE(answers[1].status, 200);
    QCOMPARE(answers[1].body, httpGet(m_server.port(), "/detail/1").body);
    QCOMPARE(answers[2].status, 404);
    QCOMPARE(answers[2].body, "not found\n");
    QCOMPARE(answers[3].status, 200);
    QCOMPARE(answers[3].body, httpGet(m_server.port(), "/admin_upload.php?page=2").body);
}

// Peers that send a byte now and then hold a connection each, never a worker.
void TestServerHttp::slowClientsDoNotBlockOthers()
{
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 24; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_server.port());
        QVERIFY(socket->waitForConnected(5000));
        socket->write("GET " + QByteArray(ListingTarget) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX");
        QVERIFY(socket->waitForBytesWritten(1000));
        slow.push_back(std::move(socket));
    }
    for (int round = 0; round < 2; ++round) {
        const HttpReply reply = httpGet(m_server.port(), QByteArray(ListingTarget));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, m_firstPage);
        for (const auto &socket : slow) {
            socket->write("x");
            QVERIFY(socket->waitForBytesWritten(1000));
        }
    }
    for (const auto &socket : slow) {
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(socket->bytesAvailable(), 0);
    }
    // Finishing the request gets its answer.
    slow.front()->write(": y\r\n\r\n");
    QByteArray raw;
    while (!raw.contains("?TtbBa?") && slow.front()->waitForReadyRead(5000))
        raw += slow.front()->readAll();
    QVERIFY(raw.startsWith("HTTP/1.1 200"));
}

void TestServerHttp::sigtermLetsInFlightRequestFinish()
{
    ServerProcess server;
    QVERIFY(
        server.start(m_dir.filePath(u"stop/catalogue.sqlite"_s), m_dir.filePath(u"stop.log"_s)));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET " + QByteArray(ListingTarget) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    QVERIFY(socket.waitForBytesWritten(1000));
    QTest::qWait(200); // the request line is in

    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    QTest::qWait(300);
    QVERIFY(server.isRunning());
    QTcpSocket late; // no new connection is taken any more
    late.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(!late.waitForConnected(1000));

    socket.write("\r\n");
    QByteArray raw;
    while (socket.waitForReadyRead(5000))
        raw += socket.readAll();
    const QList<Response> answers = responses(raw);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.front().status, 200);
    QVERIFY(answers.front().body.size() > 1000);
    QVERIFY(answers.front().body.contains("?TtbBa?"));
    QVERIFY(answers.front().headers.toLower().contains("connection: close"));
    QCOMPARE(server.stopWith(0), 0); // ended by itself
}

void TestServerHttp::requestLog_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("logged");

    QTest::newRow("listing") << QByteArray(ListingTarget)
                             << uR"("GET /admin_upload.php\?page=1 HTTP/1.1" 200 \d+)"_s;
    QTest::newRow("quote and backslash")
        << "/x\"y\\z"_ba << uR"("GET /x\\"y\\\\z HTTP/1.1" 404 10)"_s;
    QTest::newRow("terminal escape and UTF-8")
        << "/\x1b[2J\xe9\x97\xae"_ba << uR"("GET /\\x1b\[2J\\xe9\\x97\\xae HTTP/1.1" 404 10)"_s;
    QTest::newRow("description page") << "/detail/1"_ba << uR"("GET /detail/1 HTTP/1.1" 200 \d+)"_s;
}

// One Common Log Format line per request, with nothing that could steer a terminal.
void TestServerHttp::requestLog()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, logged);

    const QByteArray marker = "/log-marker-" + QByteArray(QTest::currentDataTag()).toHex();
    exchange(m_server.port(), request(target));
    exchange(m_server.port(), request(marker));
    QFile file(m_log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    qsizetype at = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(marker))
            at = i;
    }
    QVERIFY(at > 0);
    const QRegularExpression line(
        uR"(^127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d \+0000\] )"_s + logged +
        u'$');
    QVERIFY2(line.match(QString::fromLatin1(lines[at - 1])).hasMatch(), lines[at - 1].constData());
    for (const char c : lines[at - 1])
        QVERIFY(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
}

void TestServerHttp::helpAndManPageNameEveryOption()
{
    QProcess help;
    help.start(QStringLiteral(CATALOGUE_SERVER_PATH), {u"--help"_s});
    QVERIFY(help.waitForFinished(5000));
    QCOMPARE(help.exitCode(), 0);
    const QString usage = QString::fromUtf8(help.readAllStandardOutput());
    QFile manFile(QStringLiteral(CATALOGUE_SERVER_MAN_PAGE));
    QVERIFY(manFile.open(QIODevice::ReadOnly));
    const QString man = QString::fromUtf8(manFile.readAll());

    static const QRegularExpression usageOption(u"(?m)^  (--[a-z-]+)"_s);
    static const QRegularExpression manOption(u"(?m)^\\.BI?\\s+(\\\\-\\\\-(?:\\\\-|[a-z])+)"_s);
    QSet<QString> inUsage, inMan;
    for (const auto &match : usageOption.globalMatch(usage))
        inUsage.insert(match.captured(1));
    for (const auto &match : manOption.globalMatch(man))
        inMan.insert(match.captured(1).remove(u'\\'));
    QVERIFY(inUsage.size() >= 9);
    QCOMPARE(inMan, inUsage);
    for (const QString &section : {u".SH FILES"_s, u".SH EXAMPLE"_s, u".SH SIGNALS"_s})
        QVERIFY2(man.contains(section), qPrintable(section));
}

void TestServerHttp::databasePasswordNeverShown_data()
{
    QTest::addColumn<QString>("location");
    // Port 1 on this machine refuses, so opening fails and the server says which catalogue.
    QTest::newRow("in the user part") << u"postgresql://dorvane:s3cret@127.0.0.1:1/none"_s;
    QTest::newRow("with an @ in it") << u"postgres://dorvane:s3c@ret@127.0.0.1:1/none"_s;
    QTest::newRow("as a parameter")
        << u"postgresql://dorvane@127.0.0.1:1/none?sslmode=disable&password=s3cret"_s;
}

// A failed start is logged, often into the journal: the database password stays out of it.
void TestServerHttp::databasePasswordNeverShown()
{
    QFETCH(QString, location);
    const CommandRun run = runServerCommand({u"--db"_s, location});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains("cannot open the catalogue postgres"), run.errors.constData());
    QVERIFY2(run.errors.contains("127.0.0.1:1/none"), run.errors.constData());
    QVERIFY2(!run.errors.contains("s3c"), run.errors.constData());
}

// Answers are reused for at most a second (the default), then the catalogue is read again.
void TestServerHttp::changesShowOnceKeptAnswersExpire()
{
    const QByteArray search = "/admin_upload.php?page=1&q=%E7%BC%93%E5%AD%98&t=1";
    QVERIFY(httpGet(m_server.port(), search).body.endsWith("?TtbBa?0?0"));
    QVERIFY(CatalogueFile::insert(m_database, {u"测试"_s,
                                               u"缓存 样本"_s,
                                               u"abcd"_s,
                                               u"2001-01-01 00:00:00"_s,
                                               {{u"网盘"_s, u"https://pan.example.net/s/c"_s}}}) >
            0);
    QTest::qWait(1100);
    QVERIFY(httpGet(m_server.port(), search).body.endsWith("?TtbBa?1?1"));
}

QTEST_GUILESS_MAIN(TestServerHttp)
#include "tst_server_http.moc"
