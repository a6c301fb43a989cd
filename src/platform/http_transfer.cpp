#include "platform/http_transfer.h"

#include "platform/http_exchange.h"

#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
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
    BadRedirect
};

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a redirect leads, or an empty URL when it leads nowhere we go: only http(s), and never
// from https back to http.
QUrl redirectTarget(const QUrl &from, const QByteArray &location)
{
    const QUrl to = from.resolved(QUrl::fromEncoded(location.trimmed()));
    const bool web = to.scheme() == QLatin1String("http") || to.scheme() == QLatin1String("https");
    const bool lessSafe =
        from.scheme() == QLatin1String("https") && to.scheme() == QLatin1String("http");
    return to.isValid() && web && !lessSafe && !to.host().isEmpty() ? to : QUrl();
}

QString failureReason(Stop stop, const HttpExchange &exchange)
{
    switch (stop) {
    case Stop::Cancelled:
        return HttpTransfer::tr("请求已取消");
    case Stop::TimedOut:
        return HttpTransfer::tr("请求失败：请求超时");
    case Stop::BadRedirect:
        return HttpTransfer::tr("请求失败：网络错误");
    case Stop::None:
        break;
    }
    const HttpResponseReader &reader = exchange.reader();
    if (reader.headRead() && !isSuccessStatus(reader.status()))
        return HttpTransfer::tr("请求失败：服务器返回 %1").arg(reader.status());
    switch (reader.failure()) {
    case HttpResponseReader::Failure::HeadTooLarge:
        return HttpTransfer::tr("请求失败：响应头过大");
    case HttpResponseReader::Failure::BodyTooLarge:
        return HttpTransfer::tr("请求失败：响应过大");
    case HttpResponseReader::Failure::BadLength:
        return HttpTransfer::tr("请求失败：响应长度无效");
    case HttpResponseReader::Failure::BadEncoding:
        return HttpTransfer::tr("请求失败：响应编码无效");
    case HttpResponseReader::Failure::CutShort:
        // The server was reached and hung up before the answer was whole.
        return HttpTransfer::tr("请求失败：传输中断");
    case HttpResponseReader::Failure::Malformed:
        return HttpTransfer::tr("请求失败：网络错误");
    case HttpResponseReader::Failure::OutOfMemory:
        return HttpTransfer::tr("请求失败：内存不足，无法读取响应");
    case HttpResponseReader::Failure::None:
        break;
    }
    switch (exchange.socketError()) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyNotFoundError:
        return HttpTransfer::tr("请求失败：无法连接服务器");
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return HttpTransfer::tr("请求失败：请求超时");
    default:
        return HttpTransfer::tr("请求失败：网络错误");
    }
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
        return {.ok = false, .body = {}, .failureReason = tr("请求失败：网络错误")};
    m_busy = true;
    const auto notBusy = qScopeGuard([this] { m_busy = false; });

    HttpExchange exchange(m_maxBodySize);
    QEventLoop loop;
    Stop stop = Stop::None;
    const auto stopWith = [&exchange, &stop](Stop why) {
        if (stop != Stop::None || exchange.isFinished())
            return;
        stop = why;
        exchange.abort();
    };

    // The idle time-out counts from the last bytes of the server, so a large page that keeps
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

    connect(&exchange, &HttpExchange::progressed, &loop,
            [this, &idle] { idle.start(m_idleTimeout); });
    QUrl current = url;
    int redirects = 0;
    connect(&exchange, &HttpExchange::finished, &loop, [&] {
        const HttpResponseReader &reader = exchange.reader();
        if (stop == Stop::None && reader.headRead() && isRedirect(reader.status()) &&
            reader.hasHeader("Location")) {
            const QUrl next = redirectTarget(current, reader.header("Location"));
            if (next.isEmpty() || ++redirects > MaxRedirects) {
                stop = Stop::BadRedirect;
            } else {
                current = next;
                exchange.start(current);
                return;
            }
        }
        loop.quit();
    });
    exchange.start(current);

    QPointer<QObject> closedWindow;
    {
        const BusyCursor busy;
        const InputBlocker blocker([&stopWith] { stopWith(Stop::Cancelled); },
                                   [&stopWith, &closedWindow](QObject *window) {
                                       closedWindow = window;
                                       stopWith(Stop::Cancelled);
                                   });
        if (!exchange.isFinished())
            loop.exec();
    }
    notice.stop();
    if (closedWindow)
        closeLater(closedWindow);
    // The application is quitting and ended every event loop.
    stopWith(Stop::Cancelled);

    const HttpResponseReader &reader = exchange.reader();
    if (stop != Stop::None || reader.state() != HttpResponseReader::State::Done ||
        !isSuccessStatus(reader.status()))
        return {.ok = false, .body = {}, .failureReason = failureReason(stop, exchange)};
    return {.ok = true, .body = exchange.reader().takeBody(), .failureReason = {}};
}

} // namespace Platform
