#include "platform/http_exchange.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>

namespace Platform {

namespace {

// What the socket may hold unread: the server waits while we have not taken it.
constexpr qint64 SocketBufferSize = 64 * 1024;

// Bytes that would end or split a request line or a header.
bool travelsInOneLine(const QByteArray &text)
{
    return !text.isEmpty() && std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
    });
}

} // namespace

HttpExchange::HttpExchange(qint64 maxBodySize, QObject *parent)
    : QObject(parent)
    , m_maxBodySize(maxBodySize)
    , m_reader(maxBodySize)
    , m_scratch(SocketBufferSize, Qt::Uninitialized)
{}

HttpExchange::~HttpExchange()
{
    closeSocket();
}

void HttpExchange::start(const QUrl &url)
{
    closeSocket();
    m_url = url;
    m_reader = HttpResponseReader(m_maxBodySize);
    m_socketError = QAbstractSocket::UnknownSocketError;
    m_unsendable = false;
    m_finished = false;

    const bool secure = url.scheme() == QLatin1String("https");
    if (!secure && url.scheme() != QLatin1String("http")) {
        m_unsendable = true;
        finish();
        return;
    }
    QAbstractSocket *socket = nullptr;
    if (secure) {
        auto *ssl = new QSslSocket(this);
        connect(ssl, &QSslSocket::encrypted, this, &HttpExchange::sendRequest);
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        connect(socket, &QAbstractSocket::connected, this, &HttpExchange::sendRequest);
    }
    m_socket = socket;
    socket->setReadBufferSize(SocketBufferSize);
    connect(socket, &QAbstractSocket::readyRead, this, &HttpExchange::readAvailable);
    // A close by the server ends the input. Over TLS its close_notify comes as this error while
    // the connection itself may stay open.
    const auto endOfInput = [this] {
        readAvailable();
        m_reader.endOfInput();
        finish();
    };
    connect(socket, &QAbstractSocket::disconnected, this, endOfInput);
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, endOfInput](QAbstractSocket::SocketError error) {
                if (m_finished)
                    return;
                if (error == QAbstractSocket::RemoteHostClosedError)
                    return endOfInput();
                m_socketError = error;
                finish();
            });
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    if (auto *ssl = qobject_cast<QSslSocket *>(socket))
        ssl->connectToHostEncrypted(url.host(), port);
    else
        socket->connectToHost(url.host(), port);
}

void HttpExchange::sendRequest()
{
    QByteArray target =
        m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    const QByteArray host =
        m_url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1();
    if (!travelsInOneLine(target) || !travelsInOneLine(host)) {
        m_unsendable = true;
        finish();
        return;
    }
    // Accept-Encoding names what we read: a plain body, checked against its length.
    m_socket->write("GET " + target + " HTTP/1.1\r\nHost: " + host +
                    "\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n");
}

void HttpExchange::readAvailable()
{
    if (m_finished || !m_socket)
        return;
    bool arrived = false;
    bool done = false;
    while (!done && m_socket->bytesAvailable() > 0) {
        const qint64 got = m_socket->read(m_scratch.data(), m_scratch.size());
        if (got <= 0)
            break;
        arrived = true;
        m_reader.read(QByteArrayView(m_scratch.constData(), got));
        const auto state = m_reader.state();
        // A failed status ends the request: its body is of no use to us.
        done = state == HttpResponseReader::State::Done ||
               state == HttpResponseReader::State::Failed ||
               (m_reader.headRead() && !isSuccessStatus(m_reader.status()));
    }
    if (arrived)
        Q_EMIT progressed();
    if (done)
        finish();
}

void HttpExchange::abort()
{
    finish();
}

void HttpExchange::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    closeSocket();
    Q_EMIT finished();
}

void HttpExchange::closeSocket()
{
    if (!m_socket)
        return;
    QAbstractSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    // Deleted later: this may run inside one of the socket's own signals.
    socket->deleteLater();
}

} // namespace Platform
