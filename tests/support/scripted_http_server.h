#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// An HTTP server for tests: listens on 127.0.0.1 on a free port in a thread of its own, records
// the target of every request and answers what the test's script says.
class ScriptedHttpServer
{
public:
    struct Reply
    {
        int status = 200;
        QByteArray body;
        // Not a text type, so the server sends the bytes as they are: cpp-httplib would
        // otherwise compress text with Brotli, which takes seconds for a large body.
        QByteArray contentType = "application/octet-stream";
        // Further header fields, such as Location for a redirect or Content-Disposition. A name
        // or value that could not travel as a header line (line breaks, say) is left out.
        QList<std::pair<QByteArray, QByteArray>> headers;
        std::chrono::milliseconds delay{0}; // before the answer; cut short when the server stops
        bool chunked = false;               // sent without a Content-Length
        // The body goes out this many times over, made as it is sent: a long stream costs the
        // server no memory.
        qint64 repeat = 1;
        // The body goes out compressed with gzip, and says so in its Content-Encoding.
        bool gzip = false;
        // A chunked body goes out in pieces of this size, with this pause before each further one.
        qsizetype pieceSize = 64 * 1024;
        std::chrono::milliseconds pieceInterval{0};
        // Written to the connection exactly as given, in pieces as above, in place of a response
        // the server forms: status line, headers and body are all the test's. The other members
        // but the delay do not apply.
        std::optional<QByteArray> raw;
        // After the raw bytes the connection stays open, silent, until the client leaves or the
        // server stops; otherwise the server closes it after one more piece interval.
        bool holdOpen = false;
        // Written after the raw bytes over and over, as fast as the client takes it, until the
        // client leaves or the server stops.
        QByteArray endless;
    };
    // Called on the server's threads with the request target (path and query as sent) and how
    // many times that target has been asked for, this time included.
    using Script = std::function<Reply(const QString &target, int timesAsked)>;

    explicit ScriptedHttpServer(Script script = {});
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer &) = delete;
    ScriptedHttpServer &operator=(const ScriptedHttpServer &) = delete;

    void setScript(Script script);
    int port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>/"

    // Targets in the order they arrived; with a prefix, only those that start with it.
    QStringList targets(const QString &prefix = {}) const;
    void clearTargets();

    // Waits until no connection is being served: every answer is written and every client that
    // is held or streamed to has left. True when that happened within the time.
    bool waitForConnectionsToEnd(std::chrono::milliseconds timeout) const;

    // Closes the port; later requests find nobody listening.
    void stop();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A local port on which nothing listens, for tests of an unreachable server.
int unusedLocalPort();
