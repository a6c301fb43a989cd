#pragma once

#include <QByteArray>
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
// Esc cancels the request. Closing a window cancels it too; the window then closes for real once
// the handler that waited has returned. A time-out, a network error, a broken transfer, a status
// outside 2xx, a malformed length, a compressed body, a head larger than its limit or a body
// larger than its limit is a failure. Every request has a connection of its own, closed when the
// request ends however it ends, so a failed one leaves nothing behind to slow the next.
class HttpTransfer : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultMaxBodySize = 64 * 1024 * 1024;
    static constexpr std::chrono::milliseconds DefaultIdleTimeout{60000};
    static constexpr std::chrono::milliseconds DefaultTotalTimeout{5 * 60000};
    // How long a request waits before stillWaiting() tells the user about it.
    static constexpr std::chrono::milliseconds WaitingNoticeDelay{1000};
    static constexpr int MaxRedirects = 20;

    explicit HttpTransfer(QObject *parent = nullptr);

    // Gives up when the server shows no sign of life for this long.
    void setIdleTimeout(std::chrono::milliseconds timeout) { m_idleTimeout = timeout; }
    std::chrono::milliseconds idleTimeout() const { return m_idleTimeout; }
    // Gives up after this long in all, however steadily the server drips.
    void setTotalTimeout(std::chrono::milliseconds timeout) { m_totalTimeout = timeout; }
    std::chrono::milliseconds totalTimeout() const { return m_totalTimeout; }
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    qint64 maxBodySize() const { return m_maxBodySize; }

    // Returns once the whole body has arrived or the request has failed.
    HttpResult get(const QUrl &url);

    bool isBusy() const { return m_busy; }

Q_SIGNALS:
    // The current request has waited WaitingNoticeDelay and goes on waiting.
    void stillWaiting();

private:
    std::chrono::milliseconds m_idleTimeout = DefaultIdleTimeout;
    std::chrono::milliseconds m_totalTimeout = DefaultTotalTimeout;
    qint64 m_maxBodySize = DefaultMaxBodySize;
    bool m_busy = false;
};

} // namespace Platform
