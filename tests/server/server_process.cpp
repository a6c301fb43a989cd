/*
 * Helpers that run the catalogue-server binary for integration tests and talk to it over blocking
 * sockets. ServerProcess::start launches it on port 0 and learns the real port and base URL from
 * its first standard-output line. stopWith signals the process and reports its exit code. httpGet,
 * httpsGet and exchange collect bytes until the server closes or goes quiet, and runServerCommand
 * runs one-shot commands.
 */
#include "server_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

#include <csignal>

ServerProcess::~ServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool ServerProcess::start(const QString &databaseFile, const QString &logFile,
                          const QStringList &extraArguments)
{
    // The server makes no folder for a named file; the tests give each catalogue its own.
    if (!databaseFile.startsWith(QStringLiteral("postgresql:")))
        QDir().mkpath(QFileInfo(databaseFile).absolutePath());
    // Standard error goes to the log file, leaving standard output for the listening line read
    // below.
    m_process.setStandardErrorFile(logFile);
    // A catalogue named by --db starts empty unless demo data is asked for; a later
    // --demo-records among the extra arguments wins.
    QStringList demo{QStringLiteral("--demo-records"), QStringLiteral("540")};
    // --empty drops the default demo arguments, and it is still passed on among the extra
    // arguments.
    if (extraArguments.contains(QStringLiteral("--empty")))
        demo.clear();
    // Port 0 lets the server pick a free port, which is why the port must be read from its output.
    m_process.start(QStringLiteral(CATALOGUE_SERVER_PATH),
                    QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                QStringLiteral("--db"), databaseFile} +
                        demo + extraArguments);
    static const QRegularExpression listening(
        QStringLiteral("^listening on (https?://[^/]+:(\\d+)/)$"));
    QDeadlineTimer deadline(15000);
    // Polls in 100 ms steps for one whole line, giving up after 15 s or as soon as the process
    // exits.
    while (!m_process.canReadLine()) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        m_process.waitForReadyRead(100);
    }
    const auto match = listening.match(QString::fromUtf8(m_process.readLine()).trimmed());
    if (!match.hasMatch())
        return false;
    m_baseUrl = match.captured(1);
    m_port = match.captured(2).toUShort();
    return m_port != 0;
}

int ServerProcess::stopWith(int signalNumber)
{
    ::kill(static_cast<pid_t>(m_process.processId()), signalNumber);
    // A crash counts as -1, even though exitCode would still return a number.
    if (!m_process.waitForFinished(10000) || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

namespace {

// Sends a GET on a connected socket and splits what comes back until the server closes.
HttpReply exchangeGet(QTcpSocket &socket, const QByteArray &target)
{
    // Connection: close makes the server end the connection, which ends the read loop. A 10 s
    // pause with no data ends it too.
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray raw;
    while (socket.waitForReadyRead(10000))
        raw += socket.readAll();
    raw += socket.readAll();

    HttpReply reply;
    const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return reply;
    // Lines are split on \n only, so each keeps its \r. The status code is the second token of the
    // status line, and the Content-Type value is trimmed.
    const QList<QByteArray> lines = raw.left(headerEnd).split('\n');
    const QList<QByteArray> statusLine = lines.front().split(' ');
    reply.status = statusLine.size() > 1 ? statusLine[1].toInt() : 0;
    for (const QByteArray &line : lines) {
        if (line.toLower().startsWith("content-type:"))
            reply.contentType = line.mid(line.indexOf(':') + 1).trimmed();
    }
    // The body is the raw bytes after the blank line, with no chunked or length decoding.
    reply.body = raw.mid(headerEnd + 4);
    return reply;
}

} // namespace

HttpReply httpGet(quint16 port, const QByteArray &target)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    return exchangeGet(socket, target);
}

HttpReply httpsGet(quint16 port, const QByteArray &target, const QSslCertificate &trusted)
{
    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The given certificate is the only CA, so the handshake fails unless the server presents it
    // for 127.0.0.1.
    configuration.setCaCertificates({trusted});
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForEncrypted(10000))
        return {};
    return exchangeGet(socket, target);
}

QByteArray exchange(quint16 port, const QByteArray &request, int waitMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray raw;
    while (socket.waitForReadyRead(waitMs))
        raw += socket.readAll();
    raw += socket.readAll();
    return raw;
}

QByteArray requestTarget(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    QByteArray target = parsed.path(QUrl::FullyEncoded).toUtf8();
    if (parsed.hasQuery())
        target += '?' + parsed.query(QUrl::FullyEncoded).toUtf8();
    return target;
}

bool makeDemoCatalogue(const QString &databaseFile, int records)
{
    ServerProcess server;
    // Succeeds only if the server starts and then exits with code 0 on SIGTERM.
    return server.start(databaseFile, databaseFile + QStringLiteral(".log"),
                        {QStringLiteral("--demo-records"), QString::number(records),
                         QStringLiteral("--no-access-log")}) &&
           server.stopWith(SIGTERM) == 0;
}

CommandRun runServerCommand(const QStringList &arguments, const QByteArray &input,
                            const QProcessEnvironment &environment)
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(QStringLiteral(CATALOGUE_SERVER_PATH), arguments);
    process.write(input);
    // Closing standard input lets a command that reads it see end of input.
    process.closeWriteChannel();
    CommandRun run;
    // Output is kept only after a normal exit within 300000 ms. Otherwise exitCode stays -1 and
    // both buffers stay empty.
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}
