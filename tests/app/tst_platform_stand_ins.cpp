/*
 * Drives Platform::HttpTransfer and Platform::attachSkin through data-driven Qt Test cases. Most
 * HTTP cases start a ScriptedHttpServer whose script callback picks a Reply for each request
 * target. The transfer's get() returns only once the request has ended, with an HttpResult whose
 * ok flag, failure reason and body are checked against the row, and the server's recorded targets
 * show which requests reached it. The HTTPS case builds its own QSslServer and swaps the
 * process-wide default SSL configuration, restoring it through a scope guard. The skin cases write
 * a file into a temporary directory and inspect the application style sheet afterwards.
 */
#include "scripted_http_server.h"

#include "platform/http_transfer.h"
#include "platform/skin_loader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace std::chrono_literals;

// These declarations let QTest::addColumn and QFETCH carry these types through the data rows.
Q_DECLARE_METATYPE(ScriptedHttpServer::Reply)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

class TestPlatformStandIns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs each *_data slot with the test slot of the same name and runs the test once
    // per row it adds.
    void httpGet_data();
    void httpGet();
    void hostileServer_data();
    void hostileServer();
    void redirect_data();
    void redirect();
    void https_data();
    void https();
    void unreachableServer();
    void drippingServerGivesUpAtTotalLimit();
    void skin_data();
    void skin();
};

void TestPlatformStandIns::httpGet_data()
{
    QTest::addColumn<ScriptedHttpServer::Reply>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("reason");

    const QByteArray body("\xE4\xB8\xAD\x01?TtbBa?1?1");
    // 4097 is one byte over the setMaxBodySize(4096) used in httpGet.
    const QByteArray tooLarge(4097, 'x'); // the limit in this test is 4 KiB
    QTest::newRow("200 with body") << ScriptedHttpServer::Reply{.body = body} << true << QString();
    QTest::newRow("204 without body")
        << ScriptedHttpServer::Reply{.status = 204} << true << QString();
    QTest::newRow("404") << ScriptedHttpServer::Reply{.status = 404, .body = body} << false
                         << QStringLiteral("请求失败：服务器返回 404");
    QTest::newRow("503") << ScriptedHttpServer::Reply{.status = 503} << false
                         << QStringLiteral("请求失败：服务器返回 503");
    QTest::newRow("too large, announced") << ScriptedHttpServer::Reply{.body = tooLarge} << false
                                          << QStringLiteral("请求失败：响应过大");
    QTest::newRow("too large, unannounced")
        << ScriptedHttpServer::Reply{.body = QByteArray(300000, 'x'), .chunked = true} << false
        << QStringLiteral("请求失败：响应过大");
    // Exactly 4096 bytes, equal to the maximum body size, succeeds, so the limit is inclusive.
    QTest::newRow("at the limit, unannounced")
        << ScriptedHttpServer::Reply{.body = QByteArray(4096, 'y'), .chunked = true} << true
        << QString();
    // Eight 500-byte pieces at 200 ms intervals take well over the 500 ms idle time-out in total,
    // but no single silence exceeds 200 ms. Passing therefore shows that the idle time-out
    // measures gaps between bytes, not the whole transfer.
    QTest::newRow("slow but steady body outlasts the time-out")
        << ScriptedHttpServer::Reply{.body = QByteArray(4000, 'z'),
                                     .chunked = true,
                                     .pieceSize = 500,
                                     .pieceInterval = 200ms}
        << true << QString();
    // A 3 s delay before answering is longer than the 500 ms idle time-out.
    QTest::newRow("time-out") << ScriptedHttpServer::Reply{.body = body, .delay = 3s} << false
                              << QStringLiteral("请求失败：请求超时");

    // Answers written byte for byte; where they succeed, body names what they carry.
    const auto raw = [](const QByteArray &head, const QByteArray &rest) {
        // The lambda builds the whole reply verbatim: a 200 status line, the given header lines,
        // the blank line that ends the head, then rest. The server adds no framing of its own.
        return ScriptedHttpServer::Reply{.raw = "HTTP/1.1 200 OK\r\n" + head + "\r\n" + rest};
    };
    // Only pieceInterval is set. Per the comment on the row that uses it, the pause keeps the
    // close apart from the last bytes.
    const auto pausedClose = [](ScriptedHttpServer::Reply reply) {
        reply.pieceInterval = 50ms;
        return reply;
    };
    const QByteArray chunked = "Transfer-Encoding: chunked\r\n";
    const QString broken = QStringLiteral("请求失败：传输中断");
    const QString badLength = QStringLiteral("请求失败：响应长度无效");
    QTest::newRow("raw, well formed")
        << ScriptedHttpServer::Reply{.body = "abc",
                                     .raw = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"}
        << true << QString();
    // Conflicting Content-Length values are refused rather than resolved. The "same length twice"
    // row shows that identical repeats are accepted.
    QTest::newRow("two different lengths")
        << raw("Content-Length: 3\r\nContent-Length: 5\r\n", "abcde") << false << badLength;
    QTest::newRow("one length listing two")
        << raw("Content-Length: 5,3\r\n", "abcde") << false << badLength;
    QTest::newRow("length not a number")
        << raw("Content-Length: -5\r\n", "abcde") << false << badLength;
    // 18446744073709551619 is 2^64 + 3, so a parser that wrapped silently would read 3 and match
    // "abc". The row requires overflow to be rejected instead.
    QTest::newRow("length past 64 bits")
        << raw("Content-Length: 18446744073709551619\r\n", "abc") << false << badLength;
    QTest::newRow("same length twice")
        << ScriptedHttpServer::Reply{.body = "abc",
                                     .raw = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"
                                            "Content-Length: 3\r\n\r\nabc"}
        << true << QString();
    // The length itself is valid, so a body that ends after 3 of 10 bytes counts as a broken
    // transfer, not a bad length.
    QTest::newRow("body shorter than its length")
        << raw("Content-Length: 10\r\n", "abc") << false << broken;
    // Qt 6.4 at times takes a close that comes with the last bytes as the end of a chunked body,
    // so this server pauses before it closes.
    QTest::newRow("closed before the last chunk")
        << pausedClose(raw(chunked, "3\r\nabc\r\n")) << false << broken;

    // Read as the bytes come, however they are cut.
    const QString malformed = QStringLiteral("请求失败：网络错误");
    // The chunk extension ";name=value" and the trailer field must be skipped. The expected body
    // "abcde" is the 3-byte chunk followed by the 2-byte chunk.
    ScriptedHttpServer::Reply dripped =
        raw(chunked, "3;name=value\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n");
    dripped.body = "abcde";
    // Sending one byte per write splits every line and chunk boundary across separate reads.
    dripped.pieceSize = 1;
    dripped.pieceInterval = 1ms;
    QTest::newRow("chunks and a trailer, byte by byte") << dripped << true << QString();
    // With no length and no chunking, an HTTP/1.0 body runs until the server closes.
    QTest::newRow("HTTP/1.0 read to the close")
        << ScriptedHttpServer::Reply{.body = "abc", .raw = "HTTP/1.0 200 OK\r\n\r\nabc"} << true
        << QString();
    // The continuation line " b" folds into X-Long and is accepted; the body is still read by its
    // length.
    QTest::newRow("folded header line")
        << ScriptedHttpServer::Reply{.body = "abc",
                                     .raw = "HTTP/1.1 200 OK\r\nX-Long: a\r\n b\r\n"
                                            "Content-Length: 3\r\n\r\nabc"}
        << true << QString();
    // Whitespace between a field name and its colon is rejected as malformed, not trimmed.
    QTest::newRow("space before a colon")
        << raw("Content-Length : 3\r\n", "abc") << false << malformed;
    QTest::newRow("not HTTP") << ScriptedHttpServer::Reply{.raw = "SSH-2.0-OpenSSH_9.2\r\n"}
                              << false << malformed;
    QTest::newRow("chunk size not a number")
        << pausedClose(raw(chunked, "zz\r\nabc\r\n0\r\n\r\n")) << false << malformed;
    // A 101 answer to a request that asked for no upgrade fails as malformed.
    QTest::newRow("switching protocols unasked")
        << ScriptedHttpServer::Reply{.raw = "HTTP/1.1 101 Switching Protocols\r\n\r\n"} << false
        << malformed;
}

void TestPlatformStandIns::httpGet()
{
    QFETCH(ScriptedHttpServer::Reply, reply);
    QFETCH(bool, ok);
    QFETCH(QString, reason);

    // The script captures the row's reply by value and returns it for every target.
    ScriptedHttpServer server([reply](const QString &, int) { return reply; });
    Platform::HttpTransfer transfer;
    // The rows' sizes and delays are chosen against these two limits.
    transfer.setIdleTimeout(500ms);
    transfer.setMaxBodySize(4096);

    const Platform::HttpResult result =
        transfer.get(QUrl(server.baseUrl() + QStringLiteral("admin_upload.php?page=1")));

    QCOMPARE(result.ok, ok);
    QCOMPARE(result.failureReason, reason);
    // A failed request must return an empty body, never the part that arrived.
    QCOMPARE(result.body, ok ? reply.body : QByteArray());
    // Exactly one request reached the server, with its path and query intact, so nothing was
    // retried.
    QCOMPARE(server.targets(), QStringList{QStringLiteral("/admin_upload.php?page=1")});
    QVERIFY(!transfer.isBusy());
}

void TestPlatformStandIns::hostileServer_data()
{
    QTest::addColumn<ScriptedHttpServer::Reply>("reply");
    QTest::addColumn<bool>("pressEscape"); // while the request waits
    QTest::addColumn<QString>("reason");   // empty: the body arrives whole

    // headOf(headLimit) must pass and headOf(headLimit + 1) must fail, so this constant pins the
    // transfer's head limit in bytes.
    const qsizetype headLimit = 64 * 1024;
    // A head of exactly this many bytes with a two-byte body.
    const auto headOf = [](qsizetype size) {
        const QByteArray start = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: ";
        const QByteArray end = "\r\n\r\n";
        return ScriptedHttpServer::Reply{
            .body = "ok",
            .raw = start + QByteArray(size - start.size() - end.size(), 'p') + end + "ok"};
    };
    // The server sends start and then keeps sending unit, so only one of the transfer's limits can
    // end these rows.
    const auto endless = [](const QByteArray &start, const QByteArray &unit) {
        return ScriptedHttpServer::Reply{.raw = start, .endless = unit};
    };
    const QString headTooLarge = QStringLiteral("请求失败：响应头过大");
    const QString tooLarge = QStringLiteral("请求失败：响应过大");
    const QString badEncoding = QStringLiteral("请求失败：响应编码无效");
    const QByteArray page("\xE4\xB8\xAD\x01?TtbBa?1?1");

    // repeat is 1 << 20 = 1,048,576 copies of a 1000-byte body, about a gigabyte, so the transfer
    // must stop at the 4096-byte cap.
    QTest::newRow("chunked stream past the cap")
        << ScriptedHttpServer::Reply{.body = QByteArray(1000, 's'),
                                     .chunked = true,
                                     .repeat = 1 << 20}
        << false << tooLarge;
    QTest::newRow("stream until close past the cap")
        << endless("HTTP/1.1 200 OK\r\n\r\n", "body") << false << tooLarge;
    QTest::newRow("cap exactly, announced")
        << ScriptedHttpServer::Reply{.body = QByteArray(4096, 'c')} << false << QString();
    QTest::newRow("cap + 1, unannounced")
        << ScriptedHttpServer::Reply{.body = QByteArray(4097, 'c'), .chunked = true} << false
        << tooLarge;
    QTest::newRow("head at its limit") << headOf(headLimit) << false << QString();
    QTest::newRow("head one byte past its limit") << headOf(headLimit + 1) << false << headTooLarge;
    QTest::newRow("endless header lines")
        << endless("HTTP/1.1 200 OK\r\n", "X-Pad: " + QByteArray(100, 'h') + "\r\n") << false
        << headTooLarge;
    QTest::newRow("endless status line") << endless("HTTP/1.1 200 ", "O") << false << headTooLarge;
    // Interim 100 answers count against the head limit, so an endless run of them is stopped like
    // one huge head.
    QTest::newRow("endless 100 Continue")
        << endless("", "HTTP/1.1 100 Continue\r\n\r\n") << false << headTooLarge;
    // A chunk-size line that never ends is bounded by the same head limit.
    QTest::newRow("endless chunk size line")
        << endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;", "x") << false
        << headTooLarge;
    // A single interim 100 is skipped, and the body comes from the 200 answer that follows it.
    QTest::newRow("one 100 Continue before the answer")
        << ScriptedHttpServer::Reply{.body = "ok",
                                     .raw = "HTTP/1.1 100 Continue\r\n\r\n"
                                            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}
        << false << QString();
    // Compressed content is refused rather than decoded. The "identity coding named" row shows
    // that naming the identity coding is accepted.
    QTest::newRow("gzip answer") << ScriptedHttpServer::Reply{.body = page, .gzip = true} << false
                                 << badEncoding;
    QTest::newRow("gzip transfer coding")
        << ScriptedHttpServer::Reply{.raw =
                                         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n"
                                         "\r\n3\r\nabc\r\n0\r\n\r\n"}
        << false << badEncoding;
    QTest::newRow("identity coding named")
        << ScriptedHttpServer::Reply{.body = page, .headers = {{"Content-Encoding", "identity"}}}
        << false << QString();
    // holdOpen leaves the socket open after a partial head, so only the idle time-out can end the
    // request.
    QTest::newRow("silent after the status line: time-out")
        << ScriptedHttpServer::Reply{.raw = "HTTP/1.1 200 OK\r\n", .holdOpen = true} << false
        << QStringLiteral("请求失败：请求超时");
    // The head gains one byte every 100 ms and never completes. Escape is pressed at 300 ms, so
    // the request must end as cancelled rather than timed out.
    QTest::newRow("cancelled while the head drips")
        << ScriptedHttpServer::Reply{.pieceSize = 1,
                                     .pieceInterval = 100ms,
                                     .raw = "HTTP/1.1 200 OK\r\nX-Slow: 1234567890",
                                     .holdOpen = true}
        << true << QStringLiteral("请求已取消");
}

// However a request ends, its connection is closed at once and the next request is served.
void TestPlatformStandIns::hostileServer()
{
    QFETCH(ScriptedHttpServer::Reply, reply);
    QFETCH(bool, pressEscape);
    QFETCH(QString, reason);

    const QByteArray next = "next page";
    // The script captures the row's reply by reference. "/next" always gets a plain page, which
    // shows that the transfer is usable again after any failure.
    ScriptedHttpServer server([&](const QString &target, int) {
        return target == QLatin1String("/next") ? ScriptedHttpServer::Reply{.body = next} : reply;
    });
    Platform::HttpTransfer transfer;
    transfer.setIdleTimeout(500ms);
    transfer.setMaxBodySize(4096);
    // The single-shot timer can fire only while get() runs, so get() must process events while it
    // waits.
    QWidget window;
    window.show();
    if (pressEscape)
        QTimer::singleShot(300ms, &window, [&window] { QTest::keyClick(&window, Qt::Key_Escape); });

    const Platform::HttpResult result =
        transfer.get(QUrl(server.baseUrl() + QStringLiteral("first")));

    QCOMPARE(result.failureReason, reason);
    QCOMPARE(result.ok, reason.isEmpty());
    QCOMPARE(result.body, reason.isEmpty() ? reply.body : QByteArray());
    // The client hung up: a server that would go on for ever is free again.
    QVERIFY(server.waitForConnectionsToEnd(10s));

    const Platform::HttpResult after =
        transfer.get(QUrl(server.baseUrl() + QStringLiteral("next")));
    QVERIFY(after.ok);
    QCOMPARE(after.body, next);
    // Exactly two targets were requested, so no failing row was retried.
    QCOMPARE(server.targets(), (QStringList{QStringLiteral("/first"), QStringLiteral("/next")}));
}

void TestPlatformStandIns::redirect_data()
{
    QTest::addColumn<QByteArray>("location"); // where /from sends the client
    QTest::addColumn<QStringList>("targets"); // what the server was asked for
    QTest::addColumn<QString>("reason");      // empty: /to's body arrives

    const QString from = QStringLiteral("/from");
    const QString to = QStringLiteral("/to");
    const QString refused = QStringLiteral("请求失败：网络错误");
    QTest::newRow("relative") << QByteArray("to") << QStringList{from, to} << QString();
    // %1 is replaced by the server's port before the script is installed.
    QTest::newRow("absolute, same server")
        << QByteArray("http://127.0.0.1:%1/to") << QStringList{from, to} << QString();
    // An empty target list marks this row as a loop; the test then checks only how many requests
    // were made.
    QTest::newRow("to itself for ever") << QByteArray("/from") << QStringList() << refused;
    // A redirect to another scheme is refused, so only /from is ever requested.
    QTest::newRow("to a local file")
        << QByteArray("file:///etc/passwd") << QStringList{from} << refused;
    // A 302 without a Location header is reported by its status code.
    QTest::newRow("no location") << QByteArray() << QStringList{from}
                                 << QStringLiteral("请求失败：服务器返回 302");
}

void TestPlatformStandIns::redirect()
{
    QFETCH(QByteArray, location);
    QFETCH(QStringList, targets);
    QFETCH(QString, reason);

    ScriptedHttpServer server;
    // The port is known only once the server exists. The script captures location by reference, so
    // it sees the replaced value.
    location.replace("%1", QByteArray::number(server.port()));
    server.setScript([&location](const QString &target, int) {
        if (target == QLatin1String("/to"))
            return ScriptedHttpServer::Reply{.body = "arrived"};
        ScriptedHttpServer::Reply moved{.status = 302};
        if (!location.isEmpty())
            moved.headers = {{"Location", location}};
        return moved;
    });
    Platform::HttpTransfer transfer;

    const Platform::HttpResult result =
        transfer.get(QUrl(server.baseUrl() + QStringLiteral("from")));

    QCOMPARE(result.failureReason, reason);
    QCOMPARE(result.body, reason.isEmpty() ? QByteArray("arrived") : QByteArray());
    if (targets.isEmpty()) // a loop is followed only so far
        QCOMPARE(server.targets().size(), Platform::HttpTransfer::MaxRedirects + 1);
    else
        QCOMPARE(server.targets(), targets);
}

void TestPlatformStandIns::https_data()
{
    QTest::addColumn<bool>("trusted"); // the server's certificate
    QTest::addColumn<QString>("reason");

    QTest::newRow("trusted certificate") << true << QString();
    QTest::newRow("untrusted certificate") << false << QStringLiteral("请求失败：网络错误");
}

void TestPlatformStandIns::https()
{
    QFETCH(bool, trusted);
    QFETCH(QString, reason);

    QFile certificateFile(QStringLiteral(DORVANE_TEST_TLS_DIR "/localhost.pem"));
    QFile keyFile(QStringLiteral(DORVANE_TEST_TLS_DIR "/localhost.key"));
    QVERIFY(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(&certificateFile);
    // The key is loaded as an elliptic-curve key. If it fails to load, it is null and the next
    // check fails.
    const QSslKey key(&keyFile, QSsl::Ec);
    QVERIFY(!certificate.isNull() && !key.isNull());

    // A TLS server on this thread that answers every request with one page and hangs up.
    QSslServer server;
    QSslConfiguration serverSide = QSslConfiguration::defaultConfiguration();
    serverSide.setLocalCertificate(certificate);
    serverSide.setPrivateKey(key);
    server.setSslConfiguration(serverSide);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // The server lives on this thread, so it can answer only while get() is processing events.
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&server] {
        auto *socket = server.nextPendingConnection();
        QObject::connect(socket, &QIODevice::readyRead, socket, [socket] {
            // The server answers only once a read contains the request line for /page.
            if (!socket->readAll().contains("GET /page HTTP/1.1\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
            socket->disconnectFromHost();
        });
    });

    // The default configuration is process-wide. The guard restores it on every exit, including an
    // early return from a failed QCOMPARE.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    const auto restore =
        qScopeGuard([&before] { QSslConfiguration::setDefaultConfiguration(before); });
    // Adding the server's certificate as a CA lets verification succeed. Without it the handshake
    // fails and the transfer reports a general network error.
    if (trusted) {
        QSslConfiguration clientSide = before;
        clientSide.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(clientSide);
    }
    Platform::HttpTransfer transfer;
    transfer.setIdleTimeout(5s);

    const Platform::HttpResult result =
        transfer.get(QUrl(QStringLiteral("https://127.0.0.1:%1/page").arg(server.serverPort())));

    QCOMPARE(result.failureReason, reason);
    QCOMPARE(result.body, reason.isEmpty() ? QByteArray("secret") : QByteArray());
}

void TestPlatformStandIns::unreachableServer()
{
    Platform::HttpTransfer transfer;
    // The port is expected to have no listener, so the connection is refused.
    const Platform::HttpResult result =
        transfer.get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(unusedLocalPort())));
    QVERIFY(!result.ok);
    QCOMPARE(result.failureReason, QStringLiteral("请求失败：无法连接服务器"));
}

void TestPlatformStandIns::drippingServerGivesUpAtTotalLimit()
{
    // One byte every 100 ms keeps every idle limit from firing; the whole body would take 20 s.
    ScriptedHttpServer server([](const QString &, int) {
        return ScriptedHttpServer::Reply{
            .body = QByteArray(200, 'd'), .chunked = true, .pieceSize = 1, .pieceInterval = 100ms};
    });
    Platform::HttpTransfer transfer;
    transfer.setIdleTimeout(500ms);
    // One byte every 100 ms never trips the 500 ms idle limit, so only the 1.5 s total limit can
    // end this request.
    transfer.setTotalTimeout(1500ms);
    // stillWaiting must fire exactly once during the 1.5 s wait.
    QSignalSpy waiting(&transfer, &Platform::HttpTransfer::stillWaiting);
    QElapsedTimer clock;
    clock.start();

    const Platform::HttpResult result = transfer.get(QUrl(server.baseUrl()));

    QVERIFY(!result.ok);
    QCOMPARE(result.failureReason, QStringLiteral("请求失败：请求超时"));
    // Past the idle limit (coarse timers may fire a little early), far short of the whole body.
    QVERIFY(clock.elapsed() >= 1200);
    // The whole body would need about 20 s, so finishing well short of that shows the total limit
    // cut the transfer off.
    QVERIFY(clock.elapsed() < 20000);
    QCOMPARE(waiting.count(), 1);
}

void TestPlatformStandIns::skin_data()
{
    QTest::addColumn<std::optional<QByteArray>>("file"); // absent: no file at all
    QTest::addColumn<bool>("attached");

    QTest::newRow("style sheet") << std::optional<QByteArray>("QPushButton { color: #123456; }")
                                 << true;
    QTest::newRow("missing") << std::optional<QByteArray>() << false;
    // An empty file and a whitespace-only file are both treated as having no skin.
    QTest::newRow("empty") << std::optional<QByteArray>("") << false;
    QTest::newRow("blank") << std::optional<QByteArray>(" \n\t ") << false;
}

void TestPlatformStandIns::skin()
{
    QFETCH(std::optional<QByteArray>, file);
    QFETCH(bool, attached);

    QTemporaryDir dir;
    // When no file is wanted, the Skin directory is not created either.
    const QString path = dir.filePath(QStringLiteral("Skin/Skin.she"));
    if (file) {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Skin")));
        QFile skin(path);
        QVERIFY(skin.open(QIODevice::WriteOnly));
        skin.write(*file);
    }
    // A known previous sheet shows that a failed attach leaves it untouched and a successful
    // attach replaces it entirely.
    const QString before = QStringLiteral("QLabel { color: blue; }");
    qApp->setStyleSheet(before);

    QCOMPARE(Platform::attachSkin(path), attached);
    QCOMPARE(qApp->styleSheet(), attached ? QString::fromUtf8(*file) : before);
    // Clearing the sheet lets the next row start from a clean application style.
    qApp->setStyleSheet(QString());
}

// The tests show a widget and set the application style sheet, so they need the QApplication
// included above.
QTEST_MAIN(TestPlatformStandIns)
#include "tst_platform_stand_ins.moc"
