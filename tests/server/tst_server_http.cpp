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

#include <algorithm>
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

// Splits what came back on one connection into its answers, framed by Content-Length; what
// does not frame as an answer is left in rest.
QList<Response> responses(QByteArray raw, QByteArray *rest = nullptr)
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
    if (rest)
        *rest = raw;
    return found;
}

QByteArray request(const QByteArray &target, const QByteArray &extraHeaders = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
           "Connection: close\r\n\r\n";
}

// A request of exactly `bytes` bytes in all, padded in one header field.
QByteArray requestOfSize(int bytes)
{
    const QByteArray empty = request("/", "X-Pad: \r\n");
    return request("/", "X-Pad: " + QByteArray(bytes - empty.size(), 'a') + "\r\n");
}

// The raw answers on one connection from the given loopback address.
QByteArray exchangeFrom(const QHostAddress &source, quint16 port, const QByteArray &raw,
                        QTcpSocket *keep = nullptr)
{
    QTcpSocket own;
    QTcpSocket &socket = keep ? *keep : own;
    if (socket.state() == QAbstractSocket::UnconnectedState) {
        socket.bind(source);
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            return {};
    }
    socket.write(raw);
    QByteArray answer;
    while (responses(answer).isEmpty() && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    return answer;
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
    void malformedHeadGetsOneAnswer_data();
    void malformedHeadGetsOneAnswer();
    void bodyRefusedBeforeItIsRead_data();
    void bodyRefusedBeforeItIsRead();
    void manyRangesGetTheWholeAnswerOnce();
    void pipelinedRequestsAllAnswered();
    void slowClientsDoNotBlockOthers();
    void silentCrowdFromOneAddressShutsNoOneOut();
    void silentConnectionClosedBeforeIdleTimeout();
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

void TestServerHttp::malformedHeadGetsOneAnswer_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("libraryFault"); // a known fault of the HTTP library, if any

    const QByteArray host = "Host: 127.0.0.1\r\n";
    const auto parameters = [](int count) {
        QByteArray target = ListingTarget;
        for (int i = 0; i < count; ++i)
            target += "&a=" + QByteArray::number(i);
        return request(target);
    };
    QTest::newRow("63 query parameters") << parameters(63 - 1) << 200 << QString();
    QTest::newRow("227 query parameters") << parameters(227 - 1) << 414 << QString();
    QTest::newRow("300 query parameters") << parameters(300 - 1) << 414 << QString();

    // Bodies that would be a second request if the length were read another way.
    const QByteArray hidden = "GET /hidden HTTP/1.1\r\n" + host + "\r\n";
    const QString lengthFault = u"libmicrohttpd 0.9.75 writes its own 400 head twice"_s;
    for (const QByteArray &length : {"+5"_ba, "5, 5"_ba, " 5 "_ba, "0x5"_ba})
        QTest::addRow("Content-Length %s", length.constData())
            << "POST / HTTP/1.1\r\n" + host + "Content-Length: " + length + "\r\n\r\nabcde" << 400
            << lengthFault;

    for (const int size : {15985, 16100, 16200, 16384})
        QTest::addRow("%d-byte head", size) << requestOfSize(size) << 200 << QString();
    for (const int size : {16385, 24 * 1024, 32405, 32570, 40 * 1024})
        QTest::addRow("%d-byte head", size) << requestOfSize(size) << 431 << QString();
    QByteArray tiny;
    for (int i = 0; i < 446; ++i)
        tiny += "X" + QByteArray::number(i) + ": v\r\n";
    QTest::newRow("446 header fields") << request("/", tiny) << 431 << QString();

    QTest::newRow("space before the colon of Content-Length")
        << "POST / HTTP/1.1\r\n" + host + "Content-Length : " + QByteArray::number(hidden.size()) +
               "\r\n\r\n" + hidden
        << 400 << QString();
    QTest::newRow("tab before the colon of Transfer-Encoding")
        << "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding\t: chunked\r\n\r\n0\r\n\r\n" + hidden
        << 400 << QString();
    QTest::newRow("space before the colon of any field")
        << request("/", "X-Any : value\r\n") << 400 << QString();
    QTest::newRow("folded Transfer-Encoding")
        << "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n" + hidden
        << 400 << QString();
    QTest::newRow("folded Content-Length")
        << "POST / HTTP/1.1\r\n" + host + "Content-Length:\r\n " +
               QByteArray::number(hidden.size()) + "\r\n\r\n" + hidden
        << 400 << QString();
    QTest::newRow("folded field of any name")
        << request("/", "X-Any: one\r\n two\r\n") << 400
        << u"libmicrohttpd 0.9.75 joins a folded line onto the field's name"_s;
}

// Exactly one well-formed answer, a refusal closes the connection, the log says what was
// sent, and the server goes on serving.
void TestServerHttp::malformedHeadGetsOneAnswer()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, status);
    QFETCH(QString, libraryFault);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(raw);
    QByteArray received;
    while (socket.waitForReadyRead(3000))
        received += socket.readAll();
    received += socket.readAll();

    QByteArray rest;
    const QList<Response> answers = responses(received, &rest);
    if (!libraryFault.isEmpty()) {
        QEXPECT_FAIL("", qPrintable(libraryFault), Continue);
        QVERIFY2(answers.size() == 1 && rest.isEmpty() && answers.front().status == status,
                 received.left(300).constData());
        QCOMPARE(httpGet(m_server.port(), QByteArray(ListingTarget)).body, m_firstPage);
        return;
    }
    QVERIFY2(rest.isEmpty(), rest.left(200).constData());
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.front().status, status);
    if (status >= 400) {
        QVERIFY(answers.front().headers.toLower().contains("connection: close"));
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    }
    QCOMPARE(httpGet(m_server.port(), QByteArray(ListingTarget)).body, m_firstPage);

    // The last log line of this target carries the status that went out.
    QFile file(m_log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qsizetype targetStart = raw.indexOf(' ') + 1;
    const QByteArray target =
        ' ' + raw.mid(targetStart, raw.indexOf(' ', targetStart) - targetStart);
    const QList<QByteArray> lines = file.readAll().split('\n');
    const auto line = std::find_if(lines.rbegin(), lines.rend(), [&](const QByteArray &text) {
        return text.contains(QByteArray(target + ' ')) || text.contains(QByteArray(target + '"'));
    });
    QVERIFY2(line != lines.rend(), target.left(80).constData());
    QVERIFY2(line->contains(QByteArray("\" " + QByteArray::number(status) + ' ')),
             line->constData());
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

// Far more silent connections from one address than the server holds in all: that address
// keeps its share, and another address is served throughout.
void TestServerHttp::silentCrowdFromOneAddressShutsNoOneOut()
{
    ServerProcess server;
    QVERIFY(
        server.start(m_dir.filePath(u"crowd/catalogue.sqlite"_s), m_dir.filePath(u"crowd.log"_s),
                     {u"--max-connections"_s, u"40"_s, u"--max-connections-per-client"_s, u"8"_s,
                      u"--first-byte-timeout"_s, u"60"_s, u"--idle-timeout"_s, u"60"_s}));
    const QByteArray first = httpGet(server.port(), QByteArray(ListingTarget)).body;
    QVERIFY(first.contains("?TtbBa?"));

    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 200; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(socket->waitForConnected(5000));
        crowd.push_back(std::move(socket));
    }
    const auto stillOpen = [&crowd] {
        return std::count_if(crowd.begin(), crowd.end(), [](const auto &socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        });
    };
    QTRY_COMPARE_WITH_TIMEOUT(stillOpen(), 8, 20000);
    for (const char *source : {"127.0.0.2", "127.0.0.3", "127.0.0.2"}) {
        const QList<Response> answers = responses(exchangeFrom(
            QHostAddress(QString::fromLatin1(source)), server.port(), request(ListingTarget)));
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.front().body, first);
    }
    QCOMPARE(stillOpen(), 8);
}

// Until its first request a connection has the first-byte time-out, after it the idle one.
void TestServerHttp::silentConnectionClosedBeforeIdleTimeout()
{
    ServerProcess server;
    QVERIFY(server.start(m_dir.filePath(u"silent/catalogue.sqlite"_s),
                         m_dir.filePath(u"silent.log"_s),
                         {u"--first-byte-timeout"_s, u"1"_s, u"--idle-timeout"_s, u"60"_s}));
    const QByteArray keepAlive =
        "GET " + QByteArray(ListingTarget) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QTcpSocket served;
    QCOMPARE(
        responses(exchangeFrom(QHostAddress::LocalHost, server.port(), keepAlive, &served)).size(),
        1);
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(silent.waitForConnected(5000));
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 20000);
    QTest::qWait(1500); // past the first-byte time-out for the served one too
    QCOMPARE(served.state(), QAbstractSocket::ConnectedState);
    const QList<Response> again =
        responses(exchangeFrom(QHostAddress::LocalHost, server.port(), keepAlive, &served));
    QCOMPARE(again.size(), 1);
    QCOMPARE(again.front().status, 200);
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
    QTest::addColumn<QByteArray>("userAgent"); // none when empty
    QTest::addColumn<QString>("logged");

    QTest::newRow("listing") << QByteArray(ListingTarget) << QByteArray()
                             << uR"("GET /admin_upload.php\?page=1 HTTP/1.1" 200 \d+ "-" "-")"_s;
    QTest::newRow("quote and backslash")
        << "/x\"y\\z"_ba << QByteArray() << uR"("GET /x\\"y\\\\z HTTP/1.1" 404 10 "-" "-")"_s;
    QTest::newRow("terminal escape and UTF-8")
        << "/\x1b[2J\xe9\x97\xae"_ba << QByteArray()
        << uR"("GET /\\x1b\[2J\\xe9\\x97\\xae HTTP/1.1" 404 10 "-" "-")"_s;
    QTest::newRow("description page")
        << "/detail/1"_ba
        << "Mozilla/5.0 (X11; Linux x86_64)"_ba
        << uR"x("GET /detail/1 HTTP/1.1" 200 \d+ "-" "Mozilla/5\.0 \(X11; Linux x86_64\)")x"_s;
    QTest::newRow("agent forging a field")
        << "/"_ba
        << "a\" 200 9 \"-\" \"b\\"_ba
        << uR"("GET / HTTP/1.1" 200 \d+ "-" "a\\" 200 9 \\"-\\" \\"b\\\\")"_s;
    QTest::newRow("agent with control and UTF-8 bytes")
        << "/"_ba
        << "a\tb\x1b]0;x\x07\x7f\xe9\x97\xae"_ba
        << uR"("GET / HTTP/1.1" 200 \d+ "-" "a\\x09b\\x1b\]0;x\\x07\\x7f\\xe9\\x97\\xae")"_s;
}

// One Combined Log Format line per request with its duration, with nothing that could steer a
// terminal or forge a field.
void TestServerHttp::requestLog()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, userAgent);
    QFETCH(QString, logged);

    const QByteArray marker = "/log-marker-" + QByteArray(QTest::currentDataTag()).toHex();
    exchange(m_server.port(),
             request(target, userAgent.isEmpty()
                                 ? QByteArray()
                                 : QByteArray("User-Agent: " + userAgent + "\r\n")));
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
        uR"( \d+\.\d{6}$)"_s);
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
