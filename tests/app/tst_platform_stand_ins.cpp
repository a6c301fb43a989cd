#include "scripted_http_server.h"

#include "platform/http_transfer.h"
#include "platform/skin_loader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(ScriptedHttpServer::Reply)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

class TestPlatformStandIns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void httpGet_data();
    void httpGet();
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
    QTest::newRow("at the limit, unannounced")
        << ScriptedHttpServer::Reply{.body = QByteArray(4096, 'y'), .chunked = true} << true
        << QString();
    QTest::newRow("slow but steady body outlasts the time-out")
        << ScriptedHttpServer::Reply{.body = QByteArray(4000, 'z'),
                                     .chunked = true,
                                     .pieceSize = 500,
                                     .pieceInterval = 200ms}
        << true << QString();
    QTest::newRow("time-out") << ScriptedHttpServer::Reply{.body = body, .delay = 3s} << false
                              << QStringLiteral("请求失败：请求超时");

    // Answers written byte for byte; where they succeed, body names what they carry.
    const auto raw = [](const QByteArray &head, const QByteArray &rest) {
        return ScriptedHttpServer::Reply{.raw = "HTTP/1.1 200 OK\r\n" + head + "\r\n" + rest};
    };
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
    QTest::newRow("two different lengths")
        << raw("Content-Length: 3\r\nContent-Length: 5\r\n", "abcde") << false << badLength;
    QTest::newRow("one length listing two")
        << raw("Content-Length: 5,3\r\n", "abcde") << false << badLength;
    QTest::newRow("length not a number")
        << raw("Content-Length: -5\r\n", "abcde") << false << badLength;
    QTest::newRow("length past 64 bits")
        << raw("Content-Length: 18446744073709551619\r\n", "abc") << false << badLength;
    QTest::newRow("same length twice")
        << ScriptedHttpServer::Reply{.body = "abc",
                                     .raw = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"
                                            "Content-Length: 3\r\n\r\nabc"}
        << true << QString();
    QTest::newRow("body shorter than its length")
        << raw("Content-Length: 10\r\n", "abc") << false << broken;
    // Qt 6.4 at times takes a close that comes with the last bytes as the end of a chunked body,
    // so this server pauses before it closes.
    QTest::newRow("closed before the last chunk")
        << pausedClose(raw(chunked, "3\r\nabc\r\n")) << false << broken;
}

void TestPlatformStandIns::httpGet()
{
    QFETCH(ScriptedHttpServer::Reply, reply);
    QFETCH(bool, ok);
    QFETCH(QString, reason);

    ScriptedHttpServer server([reply](const QString &, int) { return reply; });
    Platform::HttpTransfer transfer;
    transfer.setIdleTimeout(500ms);
    transfer.setMaxBodySize(4096);

    const Platform::HttpResult result =
        transfer.get(QUrl(server.baseUrl() + QStringLiteral("admin_upload.php?page=1")));

    QCOMPARE(result.ok, ok);
    QCOMPARE(result.failureReason, reason);
    QCOMPARE(result.body, ok ? reply.body : QByteArray());
    QCOMPARE(server.targets(), QStringList{QStringLiteral("/admin_upload.php?page=1")});
    QVERIFY(!transfer.isBusy());
}

void TestPlatformStandIns::unreachableServer()
{
    Platform::HttpTransfer transfer;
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
    transfer.setTotalTimeout(1500ms);
    QSignalSpy waiting(&transfer, &Platform::HttpTransfer::stillWaiting);
    QElapsedTimer clock;
    clock.start();

    const Platform::HttpResult result = transfer.get(QUrl(server.baseUrl()));

    QVERIFY(!result.ok);
    QCOMPARE(result.failureReason, QStringLiteral("请求失败：请求超时"));
    // Past the idle limit (coarse timers may fire a little early), far short of the whole body.
    QVERIFY(clock.elapsed() >= 1200);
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
    QTest::newRow("empty") << std::optional<QByteArray>("") << false;
    QTest::newRow("blank") << std::optional<QByteArray>(" \n\t ") << false;
}

void TestPlatformStandIns::skin()
{
    QFETCH(std::optional<QByteArray>, file);
    QFETCH(bool, attached);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Skin/Skin.she"));
    if (file) {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Skin")));
        QFile skin(path);
        QVERIFY(skin.open(QIODevice::WriteOnly));
        skin.write(*file);
    }
    const QString before = QStringLiteral("QLabel { color: blue; }");
    qApp->setStyleSheet(before);

    QCOMPARE(Platform::attachSkin(path), attached);
    QCOMPARE(qApp->styleSheet(), attached ? QString::fromUtf8(*file) : before);
    qApp->setStyleSheet(QString());
}

QTEST_MAIN(TestPlatformStandIns)
#include "tst_platform_stand_ins.moc"
