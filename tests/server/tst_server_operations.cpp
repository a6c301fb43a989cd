#include "catalogue_file.h"
#include "http/http_exchange.h"
#include "server_process.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The system's Python, which has the Debian packages the tests use, whatever else is on PATH.
const QString DebianPython = u"/usr/bin/python3"_s;

struct Run
{
    int exitCode = -1; // -1 after a crash or when it was still running
    QByteArray output; // standard output and error together
};

Run runFor(const QString &program, const QStringList &arguments, const QByteArray &input = {},
           int waitMs = 15000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    Run run;
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.output = process.readAll();
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

// A self-signed certificate for 127.0.0.1 and its key, as NAME.crt and NAME.key in dir.
bool makeCertificate(const QString &dir, const QString &name)
{
    const Run run =
        runFor(u"openssl"_s,
               {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                u"/CN=127.0.0.1"_s, u"-addext"_s, u"subjectAltName=IP:127.0.0.1"_s, u"-keyout"_s,
                dir + u'/' + name + u".key"_s, u"-out"_s, dir + u'/' + name + u".crt"_s});
    return run.exitCode == 0;
}

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// name{label="value",...} with the labels sorted, as Prometheus' own parser reads the page;
// empty when it does not parse.
QHash<QString, double> metricSamples(const QByteArray &page)
{
    // The exposition format line by line, stricter than the parser: every sample belongs to
    // the family its TYPE line announced last.
    static const QRegularExpression line(
        uR"(^(# HELP [a-z_]+ [^\n]+|# TYPE [a-z_]+ (counter|gauge|histogram)|)"
        uR"([a-z_]+(\{[a-z_]+="[^"\\\n]*"(,[a-z_]+="[^"\\\n]*")*\})? [0-9.e+-]+)$)"_s);
    QString family;
    const QList<QByteArray> lines = page.split('\n');
    if (!page.endsWith('\n'))
        return {};
    for (const QByteArray &text : lines.first(lines.size() - 1)) {
        const QString lineText = QString::fromUtf8(text);
        if (!line.match(lineText).hasMatch())
            return {};
        if (lineText.startsWith(u"# TYPE "_s))
            family = lineText.section(u' ', 2, 2);
        else if (!lineText.startsWith(u'#') && (family.isEmpty() || !lineText.startsWith(family)))
            return {};
    }

    const Run run = runFor(DebianPython, {u"-c"_s, uR"(import sys, json
from prometheus_client.parser import text_string_to_metric_families
samples = {}
for family in text_string_to_metric_families(sys.stdin.read()):
    for s in family.samples:
        labels = ",".join('%s="%s"' % item for item in sorted(s.labels.items()))
        samples[s.name + "{" + labels + "}"] = s.value
print(json.dumps(samples))
)"_s},
                           page);
    if (run.exitCode != 0)
        return {};
    QHash<QString, double> samples;
    const QJsonObject parsed = QJsonDocument::fromJson(run.output).object();
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        samples.insert(it.key(), it.value().toDouble());
    return samples;
}

// The first address of this host that is not loopback, to reach the server as an outsider.
QHostAddress outsideAddress()
{
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address;
    }
    return {};
}

int statusFrom(const QHostAddress &source, quint16 port, const QByteArray &target)
{
    QTcpSocket socket;
    socket.bind(source);
    socket.connectToHost(source, port);
    if (!socket.waitForConnected(5000))
        return 0;
    socket.write("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray raw;
    while (socket.waitForReadyRead(5000))
        raw += socket.readAll();
    return raw.startsWith("HTTP/1.1 ") ? raw.mid(9, 3).toInt() : 0;
}

} // namespace

class TestServerOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void loopbackAddresses_data();
    void loopbackAddresses();
    void catalogueOverTls();
    void plainHttpToTlsPortFails();
    void tlsStartRefused_data();
    void tlsStartRefused();
    void metricsParseAndCount();
    void metricsForThisHostOnly_data();
    void metricsForThisHostOnly();
    void healthFollowsTheStore();
    void robots_data();
    void robots();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString postgresState() const { return path(u"postgres"_s); }

    QTemporaryDir m_dir;
    QString m_database;
    QSslCertificate m_certificate;
    ServerProcess m_server; // over TLS
};

void TestServerOperations::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(makeCertificate(m_dir.path(), u"server"_s));
    QVERIFY(makeCertificate(m_dir.path(), u"other"_s));
    m_certificate = QSslCertificate(fileContents(path(u"server.crt"_s)));
    QVERIFY(!m_certificate.isNull());
    m_database = path(u"tls/catalogue.sqlite"_s);
    QVERIFY(m_server.start(
        m_database, path(u"tls.log"_s),
        {u"--tls-cert"_s, path(u"server.crt"_s), u"--tls-key"_s, path(u"server.key"_s)}));
}

void TestServerOperations::cleanupTestCase()
{
    runFor(QStringLiteral(POSTGRES_CLUSTER_SCRIPT), {u"stop"_s, postgresState()});
}

void TestServerOperations::loopbackAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("loopback");

    QTest::newRow("IPv4 loopback") << u"127.0.0.1"_s << true;
    QTest::newRow("elsewhere in 127/8") << u"127.201.3.4"_s << true;
    QTest::newRow("IPv6 loopback") << u"::1"_s << true;
    QTest::newRow("IPv4 loopback mapped") << u"::ffff:127.0.0.9"_s << true;
    QTest::newRow("just past 127/8") << u"128.0.0.1"_s << false;
    QTest::newRow("private network") << u"10.0.0.1"_s << false;
    QTest::newRow("private network mapped") << u"::ffff:10.0.0.1"_s << false;
    QTest::newRow("IPv6 neighbour of ::1") << u"::2"_s << false;
    QTest::newRow("wildcard") << u"0.0.0.0"_s << false;
    QTest::newRow("IPv6 wildcard") << u"::"_s << false;
    QTest::newRow("a name") << u"localhost"_s << false;
    QTest::newRow("trailing space") << u"127.0.0.1 "_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TestServerOperations::loopbackAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, loopback);
    QCOMPARE(CatalogueServer::isLoopbackAddress(address.toStdString()), loopback);
}

// The catalogue answers over TLS, and its description links say https.
void TestServerOperations::catalogueOverTls()
{
    QVERIFY(m_server.baseUrl().startsWith(u"https://127.0.0.1:"_s));
    const HttpReply listing = httpsGet(m_server.port(), "/admin_upload.php?page=1", m_certificate);
    QCOMPARE(listing.status, 200);
    QVERIFY2(listing.body.contains(QByteArray(m_server.baseUrl().toUtf8() + "detail/")),
             listing.body.left(300).constData());
    const HttpReply health = httpsGet(m_server.port(), "/healthz", m_certificate);
    QCOMPARE(health.status, 200);
    QCOMPARE(health.body, "ok\n"_ba);
    // Refused before its head is read, yet still answered inside TLS.
    QCOMPARE(httpsGet(m_server.port(), "/" + QByteArray(20000, 'a'), m_certificate).status, 414);
    // A client that trusts another certificate does not get through.
    const QSslCertificate other(fileContents(path(u"other.crt"_s)));
    QCOMPARE(httpsGet(m_server.port(), "/healthz", other).status, 0);
}

void TestServerOperations::plainHttpToTlsPortFails()
{
    const QByteArray answer =
        exchange(m_server.port(), "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 2000);
    QVERIFY2(!answer.contains("HTTP/1."), answer.constData());
    QVERIFY(!answer.contains("ok"));
    // The server goes on serving.
    QCOMPARE(httpsGet(m_server.port(), "/healthz", m_certificate).status, 200);
}

void TestServerOperations::tlsStartRefused_data()
{
    QTest::addColumn<QStringList>("tlsArguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");

    const QString cert = path(u"server.crt"_s);
    const QString key = path(u"server.key"_s);
    QTest::newRow("certificate alone")
        << QStringList{u"--tls-cert"_s, cert} << 2 << u"--tls-cert and --tls-key go together"_s;
    QTest::newRow("key alone") << QStringList{u"--tls-key"_s, key} << 2
                               << u"--tls-cert and --tls-key go together"_s;
    QTest::newRow("missing certificate")
        << QStringList{u"--tls-cert"_s, path(u"none.crt"_s), u"--tls-key"_s, key} << 1
        << u"cannot read the TLS certificate"_s;
    QTest::newRow("key is a folder")
        << QStringList{u"--tls-cert"_s, cert, u"--tls-key"_s, m_dir.path()} << 1
        << u"cannot read the TLS key"_s;
    QTest::newRow("key is no PEM")
        << QStringList{u"--tls-cert"_s, cert, u"--tls-key"_s, path(u"plain.key"_s)} << 1
        << u"is not a PEM file"_s;
    QTest::newRow("key is a device")
        << QStringList{u"--tls-cert"_s, cert, u"--tls-key"_s, u"/dev/zero"_s} << 1
        << u"is not a PEM file"_s;
    QTest::newRow("key is a broken PEM")
        << QStringList{u"--tls-cert"_s, cert, u"--tls-key"_s, path(u"broken.key"_s)} << 1
        << u"cannot start serving"_s;
    QTest::newRow("key of another certificate")
        << QStringList{u"--tls-cert"_s, cert, u"--tls-key"_s, path(u"other.key"_s)} << 1
        << u"cannot start serving"_s;
}

// A start that cannot serve TLS says why and ends; what the key file holds is never said.
void TestServerOperations::tlsStartRefused()
{
    QFETCH(QStringList, tlsArguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);

    // "secret-marker" in the clear and in base64.
    QFile plain(path(u"plain.key"_s));
    QVERIFY(plain.open(QIODevice::WriteOnly | QIODevice::Truncate));
    plain.write("secret-marker\n");
    plain.close();
    QFile broken(path(u"broken.key"_s));
    QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("-----BEGIN PRIVATE KEY-----\nc2VjcmV0LW1hcmtlcg==\n-----END PRIVATE KEY-----\n");
    broken.close();

    const Run run = runFor(QStringLiteral(CATALOGUE_SERVER_PATH),
                           QStringList{u"--port"_s, u"0"_s, u"--db"_s, path(u"refused.sqlite"_s)} +
                               tlsArguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.output.contains(said.toUtf8()), run.output.constData());
    QVERIFY(!run.output.contains("listening on"));
    QVERIFY2(!run.output.contains("secret-marker") && !run.output.contains("c2VjcmV0"),
             run.output.constData());
    const QByteArray realKey = fileContents(path(u"server.key"_s)).split('\n').value(1);
    QVERIFY(!realKey.isEmpty());
    QVERIFY(!run.output.contains(realKey));
}

// The page parses as Prometheus text, labels routes by name only, and its counters move with
// the requests served.
void TestServerOperations::metricsParseAndCount()
{
    const auto metrics = [this] {
        const HttpReply reply = httpsGet(m_server.port(), "/metrics", m_certificate);
        return reply.status == 200 ? metricSamples(reply.body) : QHash<QString, double>();
    };
    const QString detailOk = u"catalogue_http_requests_total{route=\"detail\",status=\"200\"}"_s;
    const QString otherMissing = u"catalogue_http_requests_total{route=\"other\",status=\"404\"}"_s;
    const QString metricsOk = u"catalogue_http_requests_total{route=\"metrics\",status=\"200\"}"_s;
    const QString detailCount =
        u"catalogue_http_request_duration_seconds_count{route=\"detail\"}"_s;
    const QString detailFast =
        u"catalogue_http_request_duration_seconds_bucket{le=\"+Inf\",route=\"detail\"}"_s;

    const QHash<QString, double> before = metrics();
    QVERIFY(!before.isEmpty());
    QCOMPARE(before.value(u"catalogue_resources{}"_s),
             double(CatalogueFile::resourceCount(m_database)));
    QCOMPARE(httpsGet(m_server.port(), "/detail/1", m_certificate).status, 200);
    QCOMPARE(httpsGet(m_server.port(), "/nowhere%22%0A%7B", m_certificate).status, 404);
    QCOMPARE(httpsGet(m_server.port(), "/detail%2F1", m_certificate).status, 200);
    const HttpReply page = httpsGet(m_server.port(), "/metrics", m_certificate);
    QCOMPARE(page.status, 200);
    QVERIFY(page.contentType.startsWith("text/plain; version=0.0.4"));
    QVERIFY(!page.body.contains("nowhere"));
    const QHash<QString, double> after = metricSamples(page.body);
    QVERIFY(!after.isEmpty());

    QCOMPARE(after.value(detailOk) - before.value(detailOk), 2.0);
    QCOMPARE(after.value(otherMissing) - before.value(otherMissing), 1.0);
    QCOMPARE(after.value(metricsOk) - before.value(metricsOk), 1.0);
    QCOMPARE(after.value(detailCount) - before.value(detailCount), 2.0);
    QCOMPARE(after.value(detailFast), after.value(detailCount));
    static const QRegularExpression route(uR"x(route="([a-z]+)")x"_s);
    for (auto it = after.begin(); it != after.end(); ++it) {
        const auto match = route.match(it.key());
        if (match.hasMatch())
            QVERIFY2(QStringList({u"home"_s, u"listing"_s, u"detail"_s, u"healthz"_s, u"metrics"_s,
                                  u"robots"_s, u"admin"_s, u"other"_s})
                         .contains(match.captured(1)),
                     qPrintable(it.key()));
    }
}

void TestServerOperations::metricsForThisHostOnly_data()
{
    QTest::addColumn<bool>("metricsPublic");
    QTest::addColumn<bool>("fromOutside");
    QTest::addColumn<int>("status");

    QTest::newRow("this host") << false << false << 200;
    QTest::newRow("another host") << false << true << 403;
    QTest::newRow("another host, public") << true << true << 200;
}

void TestServerOperations::metricsForThisHostOnly()
{
    QFETCH(bool, metricsPublic);
    QFETCH(bool, fromOutside);
    QFETCH(int, status);

    const QHostAddress outside = outsideAddress();
    if (outside.isNull())
        QSKIP("this host has no address but loopback");
    ServerProcess server;
    QStringList arguments{u"--bind"_s, u"0.0.0.0"_s};
    if (metricsPublic)
        arguments << u"--metrics-public"_s;
    QVERIFY(server.start(m_database, path(u"public.log"_s), arguments));
    const QHostAddress from = fromOutside ? outside : QHostAddress(QHostAddress::LocalHost);
    QCOMPARE(statusFrom(from, server.port(), "/metrics"), status);
    // Everything else is for everyone.
    QCOMPARE(statusFrom(from, server.port(), "/healthz"), 200);
}

// 200 while the store answers, 503 once it is gone, each failure counted.
void TestServerOperations::healthFollowsTheStore()
{
    const Run cluster =
        runFor(QStringLiteral(POSTGRES_CLUSTER_SCRIPT), {u"start"_s, postgresState()}, {}, 120000);
    if (cluster.exitCode != 0)
        QSKIP(cluster.output.constData());
    const QString uri = QString::fromUtf8(fileContents(postgresState() + u"/uri"_s)).trimmed();
    ServerProcess server;
    QVERIFY(server.start(uri, path(u"postgres.log"_s), {u"--empty"_s}));

    const auto errors = [&server] {
        const HttpReply reply = httpGet(server.port(), "/metrics");
        return metricSamples(reply.body).value(u"catalogue_store_errors_total{}"_s, -1);
    };
    const HttpReply up = httpGet(server.port(), "/healthz");
    QCOMPARE(up.status, 200);
    QCOMPARE(up.body, "ok\n"_ba);
    QCOMPARE(errors(), 0.0);

    QCOMPARE(
        runFor(QStringLiteral(POSTGRES_CLUSTER_SCRIPT), {u"stop"_s, postgresState()}, {}, 60000)
            .exitCode,
        0);
    QCOMPARE(httpGet(server.port(), "/healthz").status, 503);
    QCOMPARE(httpGet(server.port(), "/healthz").status, 503);
    QCOMPARE(httpGet(server.port(), "/detail/1").status, 500);
    // Two failed checks, one failed page, and the size the metrics page could not read.
    QCOMPARE(errors(), 4.0);
    QCOMPARE(
        metricSamples(httpGet(server.port(), "/metrics").body).contains(u"catalogue_resources{}"_s),
        false);
}

void TestServerOperations::robots_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("home page") << u"/"_s << true;
    QTest::newRow("description page") << u"/detail/1"_s << true;
    QTest::newRow("admin area") << u"/admin/"_s << false;
    QTest::newRow("admin page") << u"/admin/resources?page=2"_s << false;
    QTest::newRow("listing script") << u"/admin_upload.php"_s << false;
    QTest::newRow("listing with a query") << u"/admin_upload.php?page=1&q=x"_s << false;
}

// As a crawler reads the file.
void TestServerOperations::robots()
{
    QFETCH(QString, target);
    QFETCH(bool, allowed);

    const HttpReply robots = httpsGet(m_server.port(), "/robots.txt", m_certificate);
    QCOMPARE(robots.status, 200);
    QVERIFY(robots.contentType.startsWith("text/plain"));
    const Run run = runFor(DebianPython,
                           {u"-c"_s, uR"(import sys, urllib.robotparser
robots = urllib.robotparser.RobotFileParser()
robots.parse(sys.stdin.read().splitlines())
print(int(robots.can_fetch("AnyBot", "https://example.org" + sys.argv[1])))
)"_s,
                            target},
                           robots.body);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output.trimmed(), allowed ? "1"_ba : "0"_ba);
}

QTEST_GUILESS_MAIN(TestServerOperations)
#include "tst_server_operations.moc"
