#include "platform/http_transfer.h"

#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTimer>

#include <functional>

namespace Platform {

namespace {

// Installed on the application while a request waits: drops every kind of user input to every
// window, so nothing the user does meanwhile runs later. Esc asks for the request to stop.
class InputBlocker : public QObject
{
public:
    explicit InputBlocker(std::function<void()> onEscape)
        : m_onEscape(std::move(onEscape))
    {
        qApp->installEventFilter(this);
    }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                m_onEscape();
            return true;
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        case QEvent::Close:
            // A window closed now would be destroyed under the handler that waits.
            return watched->isWidgetType() || watched->isWindowType();
        default:
            return false;
        }
    }

private:
    std::function<void()> m_onEscape;
};

// Restores the cursor however the wait ends.
class BusyCursor
{
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor)); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

enum class Stop
{
    None,
    Cancelled,
    TimedOut,
    TooLarge
};

QString failureReason(Stop stop, const QNetworkReply &reply)
{
    switch (stop) {
    case Stop::Cancelled:
        return QStringLiteral("请求已取消");
    case Stop::TimedOut:
        return QStringLiteral("请求失败：请求超时");
    case Stop::TooLarge:
        return QStringLiteral("请求失败：响应过大");
    case Stop::None:
        break;
    }
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code < 200 || code > 299)
            return QStringLiteral("请求失败：服务器返回 ") + QString::number(code);
    }
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return QStringLiteral("请求失败：无法连接服务器");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return QStringLiteral("请求失败：请求超时");
    default:
        return QStringLiteral("请求失败：网络错误");
    }
}

} // namespace

HttpTransfer::HttpTransfer(QObject *parent)
    : QObject(parent)
{}

HttpResult HttpTransfer::get(const QUrl &url)
{
    // Input is dropped while a request waits, so nothing can start a second one.
    Q_ASSERT(!m_busy);
    if (m_busy)
        return {.ok = false, .body = {}, .failureReason = QStringLiteral("请求失败：网络错误")};
    m_busy = true;
    const auto notBusy = qScopeGuard([this] { m_busy = false; });

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_manager.get(request);
    const auto dropReply = qScopeGuard([reply] { reply->deleteLater(); });

    Stop stop = Stop::None;
    const auto stopWith = [reply, &stop](Stop why) {
        if (stop != Stop::None || reply->isFinished())
            return;
        stop = why;
        reply->abort();
    };

    QEventLoop loop;
    // The time-out counts from the last sign of the server: a large page that keeps arriving
    // is not cut off.
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, [&stopWith] { stopWith(Stop::TimedOut); });
    deadline.start(m_timeout);

    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::metaDataChanged, &loop, [this, reply, &stopWith, &deadline] {
        deadline.start(m_timeout);
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_maxBodySize)
            stopWith(Stop::TooLarge);
    });
    connect(reply, &QNetworkReply::downloadProgress, &loop,
            [this, &stopWith, &deadline](qint64 received, qint64) {
                deadline.start(m_timeout);
                if (received > m_maxBodySize)
                    stopWith(Stop::TooLarge);
            });

    {
        const BusyCursor busy;
        const InputBlocker blocker([&stopWith] { stopWith(Stop::Cancelled); });
        if (!reply->isFinished())
            loop.exec();
    }

    if (!reply->isFinished()) {
        // The application is quitting and ended every event loop.
        stopWith(Stop::Cancelled);
    }

    const bool failed = stop != Stop::None || reply->error() != QNetworkReply::NoError;
    if (failed)
        return {.ok = false, .body = {}, .failureReason = failureReason(stop, *reply)};

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 200;
    if (code < 200 || code > 299)
        return {.ok = false, .body = {}, .failureReason = failureReason(stop, *reply)};

    QByteArray body = reply->readAll();
    if (body.size() > m_maxBodySize)
        return {.ok = false, .body = {}, .failureReason = failureReason(Stop::TooLarge, *reply)};
    return {.ok = true, .body = std::move(body), .failureReason = {}};
}

} // namespace Platform
