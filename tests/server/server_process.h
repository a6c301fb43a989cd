#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

// One running catalogue-server, started on a free port of 127.0.0.1.
class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts the server with the given database and log file and waits for its
    // "listening on" line (http or https); false when it does not come.
    bool start(const QString &databaseFile, const QString &logFile,
               const QStringList &extraArguments = {});

    // Sends a signal and waits for the process to end; the exit code, or -1 on a crash or
    // time-out.
    int stopWith(int signalNumber);

    quint16 port() const { return m_port; }
    qint64 processId() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QString baseUrl() const { return m_baseUrl; }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_baseUrl;
};

struct HttpReply
{
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// A blocking GET of the target exactly as given (path and query, already encoded).
HttpReply httpGet(quint16 port, const QByteArray &target);

// The same over TLS, trusting only this certificate, for the name 127.0.0.1; status 0 when
// the handshake fails.
HttpReply httpsGet(quint16 port, const QByteArray &target, const QSslCertificate &trusted);

// Writes the bytes as they are on a new connection and returns everything that comes back
// until the server closes it or nothing more arrives for waitMs.
QByteArray exchange(quint16 port, const QByteArray &request, int waitMs = 5000);

// The path and query of an absolute URL, encoded as an HTTP client sends them.
QByteArray requestTarget(const QString &url);

// What one run of the server as a command (import, export, --help) left behind.
struct CommandRun
{
    int exitCode = -1; // -1 after a crash or a time-out
    QByteArray output;
    QByteArray errors;
};

// Runs catalogue-server with these arguments and this standard input, up to five minutes, in
// this environment (an empty one: the test's own).
CommandRun runServerCommand(const QStringList &arguments, const QByteArray &input = {},
                            const QProcessEnvironment &environment = {});

// Serving alone seeds a catalogue: starts a server on a new catalogue with this many demo
// records and stops it. False when that fails.
bool makeDemoCatalogue(const QString &databaseFile, int records);
