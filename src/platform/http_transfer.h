#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>

namespace Platform {

// What one GET brought back: the whole body, or a short reason for the user why not.
struct HttpResult
{
    bool ok = false;
    QByteArray body;
    QString failureReason; // empty when ok
};

// Synchronous HTTP GET for the catalogue. While a request waits the window keeps painting but
// takes no input: clicks and keys are dropped, not queued for later, and a busy cursor shows.
// Esc cancels the request. A time-out, a network error, a status outside 2xx or a body larger
// than the limit is a failure.
class HttpTransfer : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultMaxBodySize = 64 * 1024 * 1024;

    explicit HttpTransfer(QObject *parent = nullptr);

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds timeout() const { return m_timeout; }
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    qint64 maxBodySize() const { return m_maxBodySize; }

    // Returns once the whole body has arrived or the request has failed.
    HttpResult get(const QUrl &url);

    bool isBusy() const { return m_busy; }

private:
    QNetworkAccessManager m_manager;
    std::chrono::milliseconds m_timeout{60000};
    qint64 m_maxBodySize = DefaultMaxBodySize;
    bool m_busy = false;
};

} // namespace Platform
