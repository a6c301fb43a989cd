#include "platform/http_transfer.h"

#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>

namespace Platform {

namespace {

// A window that closing ends: not a popup, tool tip or child widget.
bool isPrimaryWindow(const QObject &object)
{
    if (object.isWindowType()) {
        const Qt::WindowType type = static_cast<const QWindow &>(object).type();
        return type == Qt::Window || type == Qt::Dialog;
    }
    if (!object.isWidgetType())
        return false;
    const auto &widget = static_cast<const QWidget &>(object);
    return widget.isWindow() &&
           (widget.windowType() == Qt::Window || widget.windowType() == Qt::Dialog);
}

// Installed on the application while a request waits: drops every kind of user input to every
// window, so nothing the user does meanwhile runs later. Esc asks for the request to stop; so
// does closing a window, which is held back and handed to onClose.
class InputBlocker : public QObject
{
public:
    InputBlocker(std::function<void()> onEscape, std::function<void(QObject *)> onClose)
        : m_onEscape(std::move(onEscape))
        , m_onClose(std::move(onClose))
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
            if (isPrimaryWindow(*watched)) {
                event->ignore();
                m_onClose(watched);
                return true;
            }
            return watched->isWidgetType() || watched->isWindowType();
        default:
            return false;
        }
    }

private:
    std::function<void()> m_onEscape;
    std::function<void(QObject *)> m_onClose;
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
    TooLarge,
    BadLength,
    CutShort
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
    case Stop::CutShort:
        return QStringLiteral("请求失败：传输中断");
    case Stop::BadLength:
        return QStringLiteral("请求失败：响应长度无效");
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
    case QNetworkReply::RemoteHostClosedError:
        // The server was reached and hung up before the answer was whole.
        return QStringLiteral("请求失败：传输中断");
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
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

// Qt reads a body by the first of several Content-Length headers and reads to the end of the
// connection when the value is no number, so a body framed either way may be cut or padded at
// will. Header lines of one name reach us joined by commas.
bool hasAmbiguousLength(const QNetworkReply &reply)
{
    if (!reply.hasRawHeader("Content-Length"))
        return false;
    const QList<QByteArray> values = reply.rawHeader("Content-Length").split(',');
    const QByteArray first = values.first().trimmed();
    const bool digits = !first.isEmpty() && std::all_of(first.begin(), first.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    bool fits = false;
    first.toLongLong(&fits);
    return !digits || !fits || std::any_of(values.begin(), values.end(), [&first](const auto &v) {
        return v.trimmed() != first;
    });
}

// Closes a window whose close was held back while a request waited, once the caller's handler
// has returned to the event loop. Nothing happens if the window is gone by then.
void closeLater(QObject *target)
{
    if (auto *window = qobject_cast<QWindow *>(target))
        QMetaObject::invokeMethod(
            window, [window] { window->close(); }, Qt::QueuedConnection);
    else if (auto *widget = qobject_cast<QWidget *>(target))
        QMetaObject::invokeMethod(
            widget, [widget] { widget->close(); }, Qt::QueuedConnection);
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
    // Qt takes a compressed body that was cut short as whole; a plain one can be checked against
    // its length.
    request.setRawHeader("Accept-Encoding", "identity");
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
    // The idle time-out counts from the last sign of the server, so a large page that keeps
    // arriving is not cut off; the total one bounds a server that drips.
    QTimer idle;
    idle.setSingleShot(true);
    connect(&idle, &QTimer::timeout, &loop, [&stopWith] { stopWith(Stop::TimedOut); });
    idle.start(m_idleTimeout);
    QTimer total;
    total.setSingleShot(true);
    connect(&total, &QTimer::timeout, &loop, [&stopWith] { stopWith(Stop::TimedOut); });
    total.start(m_totalTimeout);
    QTimer notice;
    notice.setSingleShot(true);
    connect(&notice, &QTimer::timeout, this, &HttpTransfer::stillWaiting);
    notice.start(WaitingNoticeDelay);

    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::metaDataChanged, &loop, [this, reply, &stopWith, &idle] {
        idle.start(m_idleTimeout);
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_maxBodySize)
            stopWith(Stop::TooLarge);
        else if (hasAmbiguousLength(*reply))
            stopWith(Stop::BadLength);
    });
    connect(reply, &QNetworkReply::downloadProgress, &loop,
            [this, &stopWith, &idle](qint64 received, qint64) {
                idle.start(m_idleTimeout);
                if (received > m_maxBodySize)
                    stopWith(Stop::TooLarge);
            });

    QPointer<QObject> closedWindow;
    {
        const BusyCursor busy;
        const InputBlocker blocker([&stopWith] { stopWith(Stop::Cancelled); },
                                   [&stopWith, &closedWindow](QObject *window) {
                                       closedWindow = window;
                                       stopWith(Stop::Cancelled);
                                   });
        if (!reply->isFinished())
            loop.exec();
    }
    notice.stop();
    if (closedWindow)
        closeLater(closedWindow);

    if (!reply->isFinished()) {
        // The application is quitting and ended every event loop.
        stopWith(Stop::Cancelled);
    }

    // A length that came with an answer already finished (no signal between) counts all the same.
    if (stop == Stop::None && reply->error() == QNetworkReply::NoError &&
        hasAmbiguousLength(*reply))
        stop = Stop::BadLength;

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
    // Qt at times takes a close that comes with the last bytes as the end of the body.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && body.size() != length.toLongLong())
        return {.ok = false, .body = {}, .failureReason = failureReason(Stop::CutShort, *reply)};
    return {.ok = true, .body = std::move(body), .failureReason = {}};
}

} // namespace Platform
