/*
 * Exercises the catalogue server's admin area end to end over raw HTTP/1.1 on local sockets, and
 * calls the gate decision directly. One shared Site, started in initTestCase, holds four accounts;
 * alice and bob are signed in once and their session cookie and form token are reused by later
 * tests. send builds each request by hand, reads until the server closes the connection, and
 * splits the reply into status, head and body. postSignIn fetches the sign-in form for its cookie
 * and csrf token before posting, and signIn then loads the listing to get the session's token.
 * Tests that need a server with no accounts, or one bound to every address, start their own.
 */
#include "catalogue_file.h"
#include "server_process.h"

#include "admin/admin_gate.h"
#include "admin/admin_store.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Password given to every account these tests create; it passes the 12-character rule that
// userCommandRefusesWeakPasswords checks.
constexpr char Password[] = "correct horse battery staple";
// Exact text a 429 answer to a locked sign-in must carry in its body.
constexpr char LockedMessage[] = "登录失败次数过多，已锁定 15 分钟，请稍后再试。";

// A parsed answer: status comes from the status line, head holds the header lines up to but not
// including the blank line, body holds everything after it.
struct Reply
{
    int status = 0;
    QByteArray head;
    QByteArray body;

    // Matches the name followed by a colon without regard to case, and the first match wins;
    // absent headers give an empty array. Splitting on '\n' leaves a trailing '\r' on each line,
    // which trimmed() removes.
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith(QByteArray(name.toLower() + ':')))
                return line.mid(name.size() + 1).trimmed();
        }
        return {};
    }
    // Every Set-Cookie value in the order sent, attributes included; 11 is the length of
    // "set-cookie:".
    QList<QByteArray> cookies() const
    {
        QList<QByteArray> found;
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("set-cookie:"))
                found.append(line.mid(11).trimmed());
        }
        return found;
    }
};

// Local address to bind and address to connect to. Binding distinct 127.x addresses lets the
// throttling tests appear as different clients.
struct Peer
{
    QHostAddress from = QHostAddress(QHostAddress::LocalHost);
    QHostAddress to = QHostAddress(QHostAddress::LocalHost);
};

// One request per connection; the peer defaults to loopback on both ends.
Reply send(quint16 port, const QByteArray &method, const QByteArray &target,
           const QByteArray &cookie = {}, const QByteArray &body = {},
           const QByteArray &extraHeaders = {}, const Peer &peer = {})
{
    QTcpSocket socket;
    // Bound before connecting so the server sees peer.from as the client address.
    socket.bind(peer.from);
    socket.connectToHost(peer.to, port);
    // A connection that fails yields a default Reply with status 0.
    if (!socket.waitForConnected(5000))
        return {};
    // Connection: close makes the server end the stream, which is what ends the read loop below.
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: site\r\nConnection: close\r\n";
    if (!cookie.isEmpty())
        request += "Cookie: " + cookie + "\r\n";
    // Only POST gets the form content type and a Content-Length.
    if (method == "POST") {
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n";
    }
    // extraHeaders must end each line in "\r\n"; they go in before the blank line that ends the
    // head.
    socket.write(request + extraHeaders + "\r\n" + body);
    QByteArray raw;
    // Keeps reading until the peer closes or nothing arrives for 10 seconds.
    while (socket.waitForReadyRead(10000))
        raw += socket.readAll();
    Reply reply;
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    reply.head = raw.left(headEnd);
    // In "HTTP/1.1 303 See Other" characters 9 to 11 are the code, here 303.
    reply.status = reply.head.mid(9, 3).toInt();
    reply.body = raw.mid(headEnd + 4);
    return reply;
}

// Joins fields in order with '&'; names go in as they are and values are percent-encoded, so
// {{"a","x y"},{"b",""}} gives "a=x%20y&b=". Repeated names stay repeated, which the label and url
// pairs rely on.
QByteArray form(const QList<QPair<QByteArray, QByteArray>> &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields)
        body += (body.isEmpty() ? "" : "&") + name + '=' + value.toPercentEncoding();
    return body;
}

// Lower-case hex value of the first hidden csrf field in the page, or empty when there is none.
QByteArray formToken(const QByteArray &page)
{
    static const QRegularExpression token(u"name=\"csrf\" value=\"([0-9a-f]+)\""_s);
    return token.match(QString::fromUtf8(page)).captured(1).toLatin1();
}

// Returns "name=value" ready for a Cookie header, or empty. Matching on name plus '=' keeps
// "dorvane_admin" from matching "dorvane_admin_sign_in=...".
QByteArray cookieValue(const Reply &reply, const QByteArray &name)
{
    for (const QByteArray &cookie : reply.cookies()) {
        if (cookie.startsWith(QByteArray(name + '=')))
            return cookie.left(cookie.indexOf(';'));
    }
    return {};
}

struct Visit
{
    QByteArray cookie; // name=value
    // Csrf token from the listing page, sent with every POST made under this session.
    QByteArray token;
};

// Signs in as a browser does: the form first, then the post with its token and cookie.
Reply postSignIn(quint16 port, const QByteArray &name, const QByteArray &password,
                 const Peer &peer = {}, const QByteArray &extraHeaders = {})
{
    // This GET supplies the sign-in cookie and the token that the POST must present together.
    const Reply page = send(port, "GET", "/admin/sign-in", {}, {}, extraHeaders, peer);
    return send(port, "POST", "/admin/sign-in", cookieValue(page, "dorvane_admin_sign_in"),
                form({{"csrf", formToken(page.body)}, {"name", name}, {"password", password}}),
                extraHeaders, peer);
}

// A failed sign-in leaves both cookie and token empty, which initTestCase checks.
Visit signIn(quint16 port, const QByteArray &name, const Peer &peer = {})
{
    const Reply signedIn = postSignIn(port, name, Password, peer);
    Visit visit{cookieValue(signedIn, "dorvane_admin"), {}};
    visit.token = formToken(send(port, "GET", "/admin/", visit.cookie, {}, {}, peer).body);
    return visit;
}

// The first address of this machine that is not loopback, or none.
QHostAddress outsideAddress()
{
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address;
    }
    return {};
}

// A catalogue server of its own with one resource.
class Site
{
public:
    // Starts the server on a new SQLite file in its own temporary directory with --empty plus the
    // given arguments, then inserts one resource. Returns true only when the server starts and
    // CatalogueFile::insert returns 1; the tests edit and remove id 1 and expect new resources to
    // have ids above it.
    bool start(const QStringList &arguments = {})
    {
        m_file = m_dir.filePath(u"catalogue.sqlite"_s);
        if (!m_server.start(m_file, m_dir.filePath(u"server.log"_s),
                            QStringList{u"--empty"_s} + arguments))
            return false;
        return CatalogueFile::insert(m_file, {u"软件"_s,
                                              u"原有资源"_s,
                                              {},
                                              u"2020-01-01 00:00:00"_s,
                                              {{u"官网"_s, u"http://example.com/a"_s}}}) == 1;
    }
    // Runs "user add" with the password typed twice on standard input unless other input is given;
    // returns the command's exit code, 0 when the account was made.
    int addUser(const QByteArray &name, const QByteArray &input = {})
    {
        return runServerCommand({u"--db"_s, m_file, u"user"_s, u"add"_s, QString::fromUtf8(name)},
                                input.isEmpty() ? QByteArray(Password) + '\n' + Password + '\n'
                                                : input)
            .exitCode;
    }
    quint16 port() const { return m_server.port(); }
    QString file() const { return m_file; }

private:
    // Declared before m_server, so it is destroyed after it.
    QTemporaryDir m_dir;
    QString m_file;
    ServerProcess m_server;
};

} // namespace

class TestAdminArea : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void offUntilAnAccountExists();
    void userCommandRefusesWeakPasswords_data();
    void userCommandRefusesWeakPasswords();
    void gateDecision_data();
    void gateDecision();
    void outsidePeer_data();
    void outsidePeer();
    void refusedWithoutSessionOrToken_data();
    void refusedWithoutSessionOrToken();
    void throttled_data();
    void throttled();
    void failureSaysNotWhichWasWrong();
    void sessionCookieAndPageHeaders();
    void formSizeLimit_data();
    void formSizeLimit();
    void changesAreCheckedEscapedAndAudited();

private:
    // Shared by every test that does not start its own server; accounts, sign-in failures,
    // sessions and audit entries carry over from test to test, so the throttling rows each use
    // their own accounts and addresses.
    Site m_site;
    // Signed in once: each sign-in costs a deliberately slow password check.
    Visit m_alice;
    // Its token serves as the token of another session in refusedWithoutSessionOrToken.
    Visit m_bob;
};

// carol and dave exist only to be locked by throttled, keeping alice and bob usable.
void TestAdminArea::initTestCase()
{
    QVERIFY(m_site.start());
    for (const QByteArray name : {"alice", "bob", "carol", "dave"})
        QCOMPARE(m_site.addUser(name), 0);
    m_alice = signIn(m_site.port(), "alice");
    m_bob = signIn(m_site.port(), "bob");
    QVERIFY(!m_alice.token.isEmpty() && !m_bob.token.isEmpty());
}

// A fresh site with no accounts answers 404 on the admin paths; once one account exists the
// sign-in form is served and the listing redirects to it.
void TestAdminArea::offUntilAnAccountExists()
{
    Site site;
    QVERIFY(site.start());
    for (const QByteArray target : {"/admin/", "/admin/sign-in", "/admin"})
        QCOMPARE(send(site.port(), "GET", target).status, 404);
    QCOMPARE(site.addUser("alice"), 0);
    QCOMPARE(send(site.port(), "GET", "/admin/sign-in").status, 200);
    QCOMPARE(send(site.port(), "GET", "/admin/").header("Location"), "/admin/sign-in");
}

void TestAdminArea::userCommandRefusesWeakPasswords_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("said");
    // Eight CJK characters plus "abc" make 11 characters but 27 UTF-8 bytes, so the rule must
    // count characters, not bytes.
    QTest::newRow("eleven characters") << QByteArray("密码密码密码密码abc\n密码密码密码密码abc\n")
                                       << QByteArray("at least 12 characters");
    QTest::newRow("repeat differs") << QByteArray("correct horse battery\ncorrect horse batterz\n")
                                    << QByteArray("do not match");
    // Only one line on standard input, so there is no repeat to compare.
    QTest::newRow("given once") << QByteArray("correct horse battery\n")
                                << QByteArray("given twice");
}

// Every weak input must make the command exit with 1, print the expected reason, and create no
// account.
void TestAdminArea::userCommandRefusesWeakPasswords()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, said);
    const CommandRun run =
        runServerCommand({u"--db"_s, m_site.file(), u"user"_s, u"add"_s, u"mallory"_s}, input);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(said), run.errors);
    // Signing in with the first input line as the password gets 401, showing mallory was not
    // added.
    QCOMPARE(postSignIn(m_site.port(), "mallory", input.left(input.indexOf('\n'))).status, 401);
}

// Served when the peer is loopback in any form (the whole 127 range, ::1, IPv4-mapped), when the
// connection is secure, or when the peer equals the configured proxy and proto is "https"; a
// mapped form of the proxy address also counts. A claimed https from any other peer, and text that
// is not an address, are refused.
void TestAdminArea::gateDecision_data()
{
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("proto");
    QTest::addColumn<bool>("served");
    QTest::newRow("loopback") << false << u"127.0.0.1"_s << QString() << QString() << true;
    QTest::newRow("loopback range") << false << u"127.3.2.1"_s << QString() << QString() << true;
    QTest::newRow("loopback v6") << false << u"::1"_s << QString() << QString() << true;
    QTest::newRow("mapped loopback")
        << false << u"::ffff:127.0.0.1"_s << QString() << QString() << true;
    QTest::newRow("outside") << false << u"192.0.2.7"_s << QString() << QString() << false;
    QTest::newRow("outside says https")
        << false << u"192.0.2.7"_s << QString() << u"https"_s << false;
    QTest::newRow("outside over tls") << true << u"192.0.2.7"_s << QString() << QString() << true;
    QTest::newRow("proxy, https") << false << u"10.0.0.5"_s << u"10.0.0.5"_s << u"https"_s << true;
    QTest::newRow("proxy, mapped")
        << false << u"::ffff:10.0.0.5"_s << u"10.0.0.5"_s << u"https"_s << true;
    QTest::newRow("proxy, http") << false << u"10.0.0.5"_s << u"10.0.0.5"_s << u"http"_s << false;
    QTest::newRow("proxy, no proto")
        << false << u"10.0.0.5"_s << u"10.0.0.5"_s << QString() << false;
    QTest::newRow("other than proxy")
        << false << u"10.0.0.6"_s << u"10.0.0.5"_s << u"https"_s << false;
    QTest::newRow("not an address") << false << u"localhost"_s << QString() << QString() << false;
}

void TestAdminArea::gateDecision()
{
    QFETCH(bool, secure);
    QFETCH(QString, peer);
    QFETCH(QString, proxy);
    QFETCH(QString, proto);
    QFETCH(bool, served);
    const std::string peerText = peer.toStdString();
    const std::string proxyText = proxy.toStdString();
    const std::string protoText = proto.toStdString();
    // gateRefusal yields something false when the request is to be served, so its negation is
    // compared with served.
    QCOMPARE(!CatalogueServer::gateRefusal({secure, peerText, proxyText, protoText}), served);
}

// headers holds raw header lines, each ending in "\r\n"; status is what the sign-in page must
// answer.
void TestAdminArea::outsidePeer_data()
{
    QTest::addColumn<bool>("trustProxy");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<int>("status");
    QTest::newRow("plain") << false << QByteArray() << 403;
    QTest::newRow("plain, says https")
        << false << QByteArray("X-Forwarded-Proto: https\r\n") << 403;
    QTest::newRow("proxy, https") << true << QByteArray("X-Forwarded-Proto: https\r\n") << 200;
    QTest::newRow("proxy, http") << true << QByteArray("X-Forwarded-Proto: http\r\n") << 403;
    QTest::newRow("proxy, no proto") << true << QByteArray() << 403;
}

// Connects from this machine's outside address, so the gate sees a peer that is not loopback.
void TestAdminArea::outsidePeer()
{
    QFETCH(bool, trustProxy);
    QFETCH(QByteArray, headers);
    QFETCH(int, status);
    const QHostAddress outside = outsideAddress();
    if (outside.isNull())
        QSKIP("this machine has no address but loopback");
    QStringList arguments{u"--bind"_s, u"0.0.0.0"_s};
    // Naming the outside address as the trusted proxy makes the test's own connection count as the
    // proxy.
    if (trustProxy)
        arguments << u"--trusted-proxy"_s << outside.toString();
    // Started by hand: bound to every address, the server names no loopback URL.
    QTemporaryDir dir;
    const QString file = dir.filePath(u"catalogue.sqlite"_s);
    QProcess server;
    // Port 0 lets the server choose. The first line it prints ends with the port and one more
    // character, so "…:41234/" gives "41234/" after the last ':' and "41234" once chopped.
    server.start(QStringLiteral(CATALOGUE_SERVER_PATH),
                 QStringList{u"--port"_s, u"0"_s, u"--db"_s, file, u"--empty"_s} + arguments);
    QVERIFY(server.waitForReadyRead(15000));
    const quint16 port =
        QString::fromUtf8(server.readLine()).trimmed().section(u':', -1).chopped(1).toUShort();
    QVERIFY(port != 0);
    // An account must exist or the admin area answers 404 instead of the gate's answer.
    QCOMPARE(runServerCommand({u"--db"_s, file, u"user"_s, u"add"_s, u"alice"_s},
                              QByteArray(Password) + '\n' + Password + '\n')
                 .exitCode,
             0);
    const Peer peer{outside, outside};
    const Reply page = send(port, "GET", "/admin/sign-in", {}, {}, headers, peer);
    QCOMPARE(page.status, status);
    // The refusal names HTTPS and offers no password field.
    if (status == 403) {
        QVERIFY(page.body.contains("HTTPS"));
        QVERIFY(!page.body.contains("name=\"password\""));
        // A password sent anyway is not looked at.
        QCOMPARE(postSignIn(port, "alice", Password, peer, headers).status, 403);
    } else {
        // Through a trusted proxy with https the sign-in succeeds, and every cookie set is marked
        // Secure.
        const Reply signedIn = postSignIn(port, "alice", Password, peer, headers);
        QCOMPARE(signedIn.status, 303);
        QVERIFY(cookieValue(signedIn, "dorvane_admin").size() > 0);
        for (const QByteArray &cookie : signedIn.cookies())
            QVERIFY2(cookie.endsWith("; Secure"), cookie);
    }
    // The process is ended before dir, declared earlier, is removed.
    server.kill();
    server.waitForFinished();
}

void TestAdminArea::refusedWithoutSessionOrToken_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("session"); // none, forged, live, ended
    QTest::addColumn<QString>("token");   // right, forged, missing
    QTest::addColumn<int>("status");
    // Without a live session GETs redirect to sign-in and POSTs get 403; only the last row, a live
    // session with its own token, is accepted.
    QTest::newRow("no cookie, listing")
        << QByteArray("GET") << QByteArray("/admin/") << u"none"_s << u"missing"_s << 303;
    QTest::newRow("no cookie, edit form")
        << QByteArray("GET") << QByteArray("/admin/edit?id=1") << u"none"_s << u"missing"_s << 303;
    QTest::newRow("no cookie, remove") << QByteArray("POST") << QByteArray("/admin/remove?id=1")
                                       << u"none"_s << u"forged"_s << 403;
    QTest::newRow("forged cookie, remove") << QByteArray("POST") << QByteArray("/admin/remove?id=1")
                                           << u"forged"_s << u"forged"_s << 403;
    QTest::newRow("session, forged token") << QByteArray("POST") << QByteArray("/admin/remove?id=1")
                                           << u"live"_s << u"forged"_s << 403;
    QTest::newRow("session, no token") << QByteArray("POST") << QByteArray("/admin/remove?id=1")
                                       << u"live"_s << u"missing"_s << 403;
    QTest::newRow("session, token of another session")
        << QByteArray("POST") << QByteArray("/admin/remove?id=1") << u"live"_s << u"other"_s << 403;
    QTest::newRow("after sign-out, remove")
        << QByteArray("POST") << QByteArray("/admin/remove?id=1") << u"ended"_s << u"right"_s
        << 403;
    QTest::newRow("after sign-out, listing")
        << QByteArray("GET") << QByteArray("/admin/") << u"ended"_s << u"right"_s << 303;
    QTest::newRow("session, edit")
        << QByteArray("POST") << QByteArray("/admin/edit?id=1") << u"live"_s << u"right"_s << 303;
}

void TestAdminArea::refusedWithoutSessionOrToken()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QString, session);
    QFETCH(QString, token);
    QFETCH(int, status);
    const quint16 port = m_site.port();
    // The "ended" row signs in afresh, so signing out does not end m_alice's session used by later
    // tests.
    Visit visit = session == u"ended" ? signIn(port, "alice") : m_alice;
    const Visit &other = m_bob;
    if (session == u"none")
        visit.cookie.clear();
    else if (session == u"forged")
        visit.cookie = "dorvane_admin=" + QByteArray(64, 'a');
    else if (session == u"ended")
        QCOMPARE(send(port, "POST", "/admin/sign-out", visit.cookie, form({{"csrf", visit.token}}))
                     .status,
                 303);
    // An edit form for resource 1; only the csrf field differs per row, and "missing" adds none.
    QList<QPair<QByteArray, QByteArray>> fields{
        {"category", "软件"}, {"title", "改过的标题"}, {"time_added", "2020-01-01 00:00:00"}};
    if (token == u"right")
        fields.append({"csrf", visit.token});
    else if (token == u"forged")
        fields.append({"csrf", QByteArray(64, '0')});
    else if (token == u"other")
        fields.append({"csrf", other.token});

    // The file's digest shows whether the request changed anything.
    const QByteArray before = CatalogueFile::digest(m_site.file());
    const Reply reply = send(port, method, target, visit.cookie, form(fields));
    QCOMPARE(reply.status, status);
    if (status == 303 && method == "GET")
        QCOMPARE(reply.header("Location"), "/admin/sign-in");
    // The file must change exactly when a POST was accepted with 303.
    QCOMPARE(CatalogueFile::digest(m_site.file()) != before, method == "POST" && status == 303);
}

// Five failures against one account from five addresses, or from one address over five names, lock
// the next attempt even with the right password; four failures do not.
void TestAdminArea::throttled_data()
{
    QTest::addColumn<QByteArrayList>("failedNames");
    QTest::addColumn<QByteArrayList>("failedFrom");
    QTest::addColumn<QByteArray>("nextName");
    QTest::addColumn<QByteArray>("nextFrom");
    QTest::addColumn<int>("status");
    const QByteArrayList fiveAddresses{"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4",
                                       "127.0.1.5"};
    const QByteArrayList oneAddress(5, "127.0.2.1");
    QTest::newRow("account, from five addresses")
        << QByteArrayList(5, "carol") << fiveAddresses << QByteArray("carol")
        << QByteArray("127.0.1.6") << 429;
    QTest::newRow("address, five names")
        << QByteArrayList{"dave", "nobody", "x", "y", "z"} << oneAddress << QByteArray("dave")
        << QByteArray("127.0.2.1") << 429;
    QTest::newRow("four failures") << QByteArrayList(4, "bob") << QByteArrayList(4, "127.0.3.1")
                                   << QByteArray("bob") << QByteArray("127.0.3.1") << 303;
}

void TestAdminArea::throttled()
{
    QFETCH(QByteArrayList, failedNames);
    QFETCH(QByteArrayList, failedFrom);
    QFETCH(QByteArray, nextName);
    QFETCH(QByteArray, nextFrom);
    QFETCH(int, status);
    for (qsizetype i = 0; i < failedNames.size(); ++i) {
        // Only the source address is set; the connection still goes to loopback.
        const Peer from{QHostAddress(QString::fromLatin1(failedFrom[i]))};
        // Any status but the 303 of a success counts as a failed attempt.
        QVERIFY(postSignIn(m_site.port(), failedNames[i], "wrong password!", from).status != 303);
    }
    const Reply next = postSignIn(m_site.port(), nextName, Password,
                                  {QHostAddress(QString::fromLatin1(nextFrom))});
    QCOMPARE(next.status, status);
    QCOMPARE(next.body.contains(LockedMessage), status == 429);
    // A locked attempt gets no session cookie, while an allowed one does.
    QCOMPARE(cookieValue(next, "dorvane_admin").isEmpty(), status == 429);
}

void TestAdminArea::failureSaysNotWhichWasWrong()
{
    // An address of its own keeps these failures off the throttled rows' address counters.
    const Peer from{QHostAddress(u"127.0.4.1"_s)};
    const Reply unknownName = postSignIn(m_site.port(), "nobody here", Password, from);
    const Reply wrongPassword = postSignIn(m_site.port(), "alice", "not the password", from);
    QCOMPARE(unknownName.status, 401);
    QCOMPARE(wrongPassword.status, 401);
    // Slices from the message element's id to its closing </p>, so both pages must show the same
    // text.
    const auto message = [](const QByteArray &page) {
        const qsizetype start = page.indexOf("id=\"message\"");
        return page.mid(start, page.indexOf("</p>", start) - start);
    };
    QCOMPARE(message(unknownName.body), message(wrongPassword.body));
}

void TestAdminArea::sessionCookieAndPageHeaders()
{
    const Reply signedIn = postSignIn(m_site.port(), "alice", Password);
    QCOMPARE(signedIn.status, 303);
    // The first Set-Cookie must be the session cookie checked by the pattern below.
    const QByteArray cookie = signedIn.cookies().value(0);
    // After success the sign-in cookie is sent back with an empty value.
    QCOMPARE(cookieValue(signedIn, "dorvane_admin_sign_in"), "dorvane_admin_sign_in=");
    // 64 lower-case hex characters, scoped to /admin/, HttpOnly and SameSite=Strict, with no
    // Secure on a plain loopback connection.
    static const QRegularExpression shape(
        u"^dorvane_admin=[0-9a-f]{64}; Path=/admin/; HttpOnly; SameSite=Strict$"_s);
    QVERIFY2(shape.match(QString::fromLatin1(cookie)).hasMatch(), cookie);
    // Each admin page forbids framing and caching, sets a policy starting with default-src 'none'
    // and no script-src, and contains no script element.
    for (const QByteArray target : {"/admin/", "/admin/new", "/admin/edit?id=1"}) {
        const Reply page =
            send(m_site.port(), "GET", target, cookieValue(signedIn, "dorvane_admin"));
        QCOMPARE(page.status, 200);
        QCOMPARE(page.header("X-Frame-Options"), "DENY");
        QCOMPARE(page.header("Cache-Control"), "no-store");
        const QByteArray policy = page.header("Content-Security-Policy");
        QVERIFY(policy.startsWith("default-src 'none'"));
        QVERIFY(!policy.contains("script-src"));
        QVERIFY(!page.body.contains("<script"));
    }
}

void TestAdminArea::formSizeLimit_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("status");
    // The limit is 256 KiB, 262144 bytes. A body of exactly that size is read and then refused
    // with 403 for lacking a session; one byte more gets 413 instead.
    QTest::newRow("at the limit") << 256 * 1024 << 403;
    QTest::newRow("one over") << 256 * 1024 + 1 << 413;
}

void TestAdminArea::formSizeLimit()
{
    QFETCH(int, bytes);
    QFETCH(int, status);
    // Sent with no cookie, so no session is involved.
    QCOMPARE(send(m_site.port(), "POST", "/admin/new", {}, QByteArray(bytes, 'a')).status, status);
}

void TestAdminArea::changesAreCheckedEscapedAndAudited()
{
    const quint16 port = m_site.port();
    const Visit &visit = m_alice;
    const QByteArray title = "<script>alert(1)</script> 新资源";
    // The last label and url pair is left blank.
    const QList<QPair<QByteArray, QByteArray>> fields{
        {"csrf", visit.token}, {"category", "软件"},
        {"title", title},      {"time_added", "2021-02-03 04:05:06"},
        {"label", "甲"},       {"url", "http://example.com/1"},
        {"label", "乙"},       {"url", "ftp://example.com/2"},
        {"label", ""},         {"url", ""}};

    // Index 3 is time_added; 30 February is not a date, so the form comes back with 422, marks
    // that field, and shows the title only escaped.
    QList<QPair<QByteArray, QByteArray>> badTime = fields;
    badTime[3].second = "2021-02-30 00:00:00";
    const Reply refused = send(port, "POST", "/admin/new", visit.cookie, form(badTime));
    QCOMPARE(refused.status, 422);
    QVERIFY(refused.body.contains("id=\"problem-time_added\""));
    QVERIFY(!refused.body.contains("<script>"));

    const Reply added = send(port, "POST", "/admin/new", visit.cookie, form(fields));
    QCOMPARE(added.status, 303);
    const QByteArray editTarget = added.header("Location");
    // Location looks like "/admin/edit?id=2"; the digits after "id=" are the new id, which must
    // exceed the resource inserted at start.
    const qint64 id = editTarget.mid(editTarget.indexOf("id=") + 3).toLongLong();
    QVERIFY(id > 1);
    const Reply listing =
        send(port, "GET", "/admin/?q=%E6%96%B0%E8%B5%84%E6%BA%90&t=1", visit.cookie);
    // The listing must show the title HTML-escaped and never as raw markup.
    QVERIFY(listing.body.contains("&lt;script&gt;alert(1)&lt;/script&gt; 新资源"));
    QVERIFY(!listing.body.contains("<script>"));

    QList<QPair<QByteArray, QByteArray>> edited = fields;
    // Index 2 is the title.
    edited[2].second = "改名";
    QCOMPARE(send(port, "POST", editTarget, visit.cookie, form(edited)).status, 303);
    QCOMPARE(send(port, "POST", "/admin/remove?id=" + QByteArray::number(id), visit.cookie,
                  form({{"csrf", visit.token}}))
                 .status,
             303);
    // Once removed, the public detail page answers 404.
    QCOMPARE(httpGet(port, "/detail/" + QByteArray::number(id)).status, 404);

    // Reads the audit trail for this id straight from the store: add, edit and remove in that
    // order, each by alice, with JSON snapshots before and after. The add has no title before and
    // the remove none after.
    const auto records =
        CatalogueServer::openAdminStore(m_site.file().toStdString())->auditRecords(id);
    QCOMPARE(records.size(), 3u);
    const QStringList actions{u"add"_s, u"edit"_s, u"remove"_s};
    const QStringList titlesBefore{QString(), QString::fromUtf8(title), u"改名"_s};
    const QStringList titlesAfter{QString::fromUtf8(title), u"改名"_s, QString()};
    for (std::size_t i = 0; i < records.size(); ++i) {
        QCOMPARE(QString::fromStdString(records[i].action), actions[int(i)]);
        QCOMPARE(QString::fromStdString(records[i].account), u"alice"_s);
        // A missing title or unparsable JSON gives an empty string.
        const auto titleOf = [](const std::string &json) {
            return QJsonDocument::fromJson(QByteArray::fromStdString(json))
                .object()
                .value(u"title"_s)
                .toString();
        };
        QCOMPARE(titleOf(records[i].before), titlesBefore[int(i)]);
        QCOMPARE(titleOf(records[i].after), titlesAfter[int(i)]);
    }
}

QTEST_GUILESS_MAIN(TestAdminArea)
#include "tst_admin_area.moc"
