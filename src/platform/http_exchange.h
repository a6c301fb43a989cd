#pragma once

#include "platform/http_response_reader.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

namespace Platform {

// One GET on a connection of its own, closed as soon as the answer is read, refused or given up:
// no connection outlives its request, so a hostile answer never holds one open. The socket's
// buffer is bounded and the answer is read as it arrives, so the limits hold where the bytes come
// in. Redirects are the caller's to follow.
class HttpExchange : public QObject
{
    Q_OBJECT

public:
    explicit HttpExchange(qint64 maxBodySize, QObject *parent = nullptr);
    ~HttpExchange() override;

    // Starts a new exchange; one still running is closed first.
    void start(const QUrl &url);
    // Closes the connection at once and finishes.
    void abort();

    bool isFinished() const { return m_finished; }
    const HttpResponseReader &reader() const { return m_reader; }
    HttpResponseReader &reader() { return m_reader; }
    // Why the connection failed, or UnknownSocketError when it did not.
    QAbstractSocket::SocketError socketError() const { return m_socketError; }
    // The request could not be sent as asked: a scheme other than http(s), or an address that
    // would not travel as one request line.
    bool isUnsendable() const { return m_unsendable; }

Q_SIGNALS:
    // Bytes came from the server.
    void progressed();
    void finished();

private:
    void sendRequest();
    void readAvailable();
    void finish();
    void closeSocket();

    qint64 m_maxBodySize;
    QUrl m_url;
    QPointer<QAbstractSocket> m_socket;
    HttpResponseReader m_reader;
    QByteArray m_scratch;
    QAbstractSocket::SocketError m_socketError = QAbstractSocket::UnknownSocketError;
    bool m_unsendable = false;
    bool m_finished = true;
};

} // namespace Platform
