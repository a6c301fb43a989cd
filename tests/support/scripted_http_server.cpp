/*
 * Wraps cpp-httplib in a loopback test server. The server runs on its own thread and answers every
 * GET request by calling the test's script. A normal reply is turned into an httplib response,
 * which may be gzipped, repeated or chunked. A raw reply is stored on the Connection by the
 * request handler, through a thread_local pointer. After httplib has finished, it is written
 * straight to the socket, in timed pieces and optionally followed by an endless stream or a
 * held-open silence. A single mutex guards the script, the recorded targets, the per-target
 * counts, the connection count and the stop flag that every pause waits on.
 */
#include "scripted_http_server.h"

#include <httplib.h>

#include <QHash>

#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// One accepted connection as httplib reads and writes it. Once the script has asked for a raw
// reply, what httplib writes is dropped: the raw bytes go out in its place afterwards.
class Connection final : public httplib::Stream
{
public:
    explicit Connection(int socket)
        : m_socket(socket)
    {}

    bool is_readable() const override { return wait(POLLIN); }
    bool is_writable() const override { return wait(POLLOUT); }
    ssize_t read(char *ptr, size_t size) override
    {
        // Waits up to five seconds for data and reports -1 if none came.
        return is_readable() ? ::recv(m_socket, ptr, size, 0) : -1;
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        // Claims success without sending, so httplib finishes its response while nothing reaches
        // the client.
        if (rawReply)
            return ssize_t(size);
        return is_writable() ? ::send(m_socket, ptr, size, MSG_NOSIGNAL) : -1;
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        address(::getsockname, ip, port);
    }
    socket_t socket() const override { return m_socket; }

    std::optional<ScriptedHttpServer::Reply> rawReply;

private:
    bool wait(short events) const
    {
        pollfd ready{.fd = m_socket, .events = events, .revents = 0};
        return ::poll(&ready, 1, 5000) > 0;
    }
    template <typename Query> void address(Query query, std::string &ip, int &port) const
    {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // If the query fails, ip and port are left as they were.
        if (query(m_socket, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
            return;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(peer.sin_port);
    }

    int m_socket;
};

// The connection that the current server thread works on, for the request handler to reach.
thread_local Connection *t_connection = nullptr;

QByteArray gzipped(const QByteArray &bytes)
{
    z_stream stream{};
    // 16 above the window bits asks zlib for the gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives an upper size for the output, so one deflate call with Z_FINISH can
    // finish the stream. A failed init or deflate yields an empty array.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

} // namespace

struct ScriptedHttpServer::Private
{
    // httplib's server with the connection handling taken over, so that a raw reply can replace
    // the response httplib would write.
    class Server : public httplib::Server
    {
    public:
        explicit Server(Private &owner)
            : m_owner(owner)
        {}

    private:
        // The count rises before serving and falls after the socket closes, and waiters are woken
        // only once it has fallen. This is what lets waitForConnectionsToEnd see a connection that
        // is held open.
        bool process_and_close_socket(socket_t socket) override
        {
            {
                const std::lock_guard lock(m_owner.mutex);
                ++m_owner.connections;
            }
            serve(socket);
            {
                const std::lock_guard lock(m_owner.mutex);
                --m_owner.connections;
            }
            m_owner.connectionEnded.notify_all();
            return true;
        }

        void serve(socket_t socket)
        {
            Connection connection(socket);
            // The request handler runs on this thread, so it reaches this connection through the
            // thread_local pointer. The pointer is cleared before the raw write.
            t_connection = &connection;
            bool closed = false;
            process_request(connection, true, closed, nullptr);
            t_connection = nullptr;
            // The raw bytes go out only after httplib has returned, and the socket is shut down
            // once writeRaw is finished.
            if (connection.rawReply)
                m_owner.writeRaw(socket, *connection.rawReply);
            ::shutdown(socket, SHUT_RDWR);
            ::close(socket);
        }

        Private &m_owner;
    };

    Server server{*this};
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopping;
    mutable std::condition_variable connectionEnded;
    bool stopped = false;
    int connections = 0;
    Script script;
    QStringList targets;
    QHash<QString, int> timesAsked;

    // Waits for the given time or until the server stops; true when it stopped.
    bool pause(std::chrono::milliseconds time)
    {
        std::unique_lock lock(mutex);
        return stopping.wait_for(lock, time, [this] { return stopped; });
    }

    void writeRaw(int socket, const Reply &reply)
    {
        const QByteArray &bytes = *reply.raw;
        // A size of zero is treated as one. For example, 10 bytes in pieces of 4 go out as 4, 4
        // and 2, with a pause before each piece but the first.
        const qsizetype piece = std::max<qsizetype>(reply.pieceSize, 1);
        for (qsizetype offset = 0; offset < bytes.size(); offset += piece) {
            // If the server stops during a pause, the rest is abandoned.
            if (offset > 0 && pause(reply.pieceInterval))
                return;
            const auto size = size_t(std::min(piece, bytes.size() - offset));
            if (::send(socket, bytes.constData() + offset, size, MSG_NOSIGNAL) != ssize_t(size))
                return;
        }
        if (!reply.endless.isEmpty()) {
            sendEndlessly(socket, reply.endless);
            return;
        }
        if (!reply.holdOpen) {
            pause(reply.pieceInterval); // so the close arrives apart from the last bytes
            return;
        }
        // Silent from here on, until the client hangs up or the server stops.
        while (!pause(50ms)) {
            pollfd gone{.fd = socket, .events = POLLRDHUP, .revents = 0};
            if (::poll(&gone, 1, 0) > 0)
                return;
        }
    }

    // As fast as the client reads, whole units in order, until it leaves or the server stops.
    void sendEndlessly(int socket, const QByteArray &unit)
    {
        // Repeats whole units into a block of about 16 KiB. A 100-byte unit gives 163 copies, or
        // 16300 bytes, and a unit larger than 16 KiB is used once. The caller never passes an
        // empty unit.
        const QByteArray block = unit.repeated(std::max<qsizetype>(1, 16 * 1024 / unit.size()));
        qsizetype offset = 0;
        // A pause of zero only checks the stop flag, without waiting.
        while (!pause(0ms)) {
            pollfd ready{.fd = socket, .events = POLLOUT, .revents = 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            if ((ready.revents & (POLLERR | POLLHUP)) != 0)
                return;
            const ssize_t sent = ::send(socket, block.constData() + offset,
                                        size_t(block.size() - offset), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return;
            if (sent > 0)
                offset = (offset + sent) % block.size();
        }
    }
};

ScriptedHttpServer::ScriptedHttpServer(Script script)
    : d(std::make_unique<Private>())
{
    d->script = std::move(script);
    d->server.Get(".*", [this](const httplib::Request &request, httplib::Response &response) {
        const QString target = QString::fromStdString(request.target);
        Script script;
        int times = 0;
        {
            const std::lock_guard lock(d->mutex);
            d->targets.append(target);
            // The count includes this request. The script is copied under the lock and called
            // outside it, so a slow script does not block the other threads.
            times = ++d->timesAsked[target];
            script = d->script;
        }
        // Without a script, every target gets a 404.
        const Reply reply = script ? script(target, times) : Reply{.status = 404};
        if (reply.delay.count() > 0)
            d->pause(reply.delay);
        // The handler leaves the response empty and hands the reply over to serve.
        if (reply.raw && t_connection) {
            t_connection->rawReply = reply;
            return;
        }
        response.status = reply.status;
        for (const auto &[name, value] : reply.headers)
            response.set_header(name.toStdString(), value.toStdString());
        const std::string contentType = reply.contentType.toStdString();
        const QByteArray body = reply.gzip ? gzipped(reply.body) : reply.body;
        if (reply.gzip)
            response.set_header("Content-Encoding", "gzip");
        const qint64 repeat = std::max<qint64>(reply.repeat, 1);
        // For example, a 1000-byte body with repeat 3 gives a total of 3000 bytes.
        const auto total = size_t(body.size() * repeat);
        if (!reply.chunked && repeat == 1) {
            response.set_content(body.toStdString(), contentType);
            return;
        }
        // The body, repeated, goes out in pieces made as they are asked for.
        auto unit = std::make_shared<std::string>(body.toStdString());
        const auto piece = size_t(std::max<qsizetype>(reply.pieceSize, 1));
        const auto pause = reply.pieceInterval;
        // Writes at most one piece per call, and httplib calls again with the next offset. A piece
        // never crosses the end of a unit: with a unit of 1000, piece 400 and offset 800, it
        // writes min(400, 2200, 200) = 200 bytes.
        auto provide = [unit, piece, pause, total](size_t offset, httplib::DataSink &sink) {
            if (offset > 0 && pause.count() > 0)
                std::this_thread::sleep_for(pause);
            if (offset < total && !unit->empty()) {
                const size_t at = offset % unit->size();
                const size_t size = std::min({piece, total - offset, unit->size() - at});
                if (!sink.write(unit->data() + at, size))
                    return false;
                offset += size;
            }
            // Sending is ended once the total is reached, which is at once for an empty body.
            if (offset >= total && sink.done)
                sink.done();
            return true;
        };
        if (reply.chunked)
            response.set_chunked_content_provider(contentType, provide);
        else
            response.set_content_provider(
                total, contentType, [provide](size_t offset, size_t, httplib::DataSink &sink) {
                    return provide(offset, sink);
                });
    });
    // One request per connection, so stopping never waits on an idle kept-alive connection.
    d->server.set_keep_alive_max_count(1);
    // The port is one the system picks on the loopback address.
    d->port = d->server.bind_to_any_port("127.0.0.1");
    // The socket already listens; connections wait in its backlog until the thread serves them.
    d->thread = std::thread([this] { d->server.listen_after_bind(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    stop();
}

void ScriptedHttpServer::setScript(Script script)
{
    const std::lock_guard lock(d->mutex);
    d->script = std::move(script);
}

int ScriptedHttpServer::port() const
{
    return d->port;
}

QString ScriptedHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(d->port);
}

QStringList ScriptedHttpServer::targets(const QString &prefix) const
{
    const std::lock_guard lock(d->mutex);
    if (prefix.isEmpty())
        return d->targets;
    QStringList matching;
    for (const QString &target : d->targets) {
        if (target.startsWith(prefix))
            matching.append(target);
    }
    return matching;
}

// The per-target counts are cleared too, so the next request for any target counts from 1 again.
void ScriptedHttpServer::clearTargets()
{
    const std::lock_guard lock(d->mutex);
    d->targets.clear();
    d->timesAsked.clear();
}

bool ScriptedHttpServer::waitForConnectionsToEnd(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->mutex);
    // Returns at once if no connection is being served.
    return d->connectionEnded.wait_for(lock, timeout, [this] { return d->connections == 0; });
}

// The flag is set first, so pauses in delays, raw pieces and endless streams wake up before the
// listener stops and the thread is joined. The joinable check makes a second call, such as the one
// from the destructor, skip the join.
void ScriptedHttpServer::stop()
{
    {
        const std::lock_guard lock(d->mutex);
        d->stopped = true;
    }
    d->stopping.notify_all();
    d->server.stop();
    if (d->thread.joinable())
        d->thread.join();
}

// Returns 0 if the socket cannot be made, bound or queried. The port is released on close, so
// nothing listens on it afterwards.
int unusedLocalPort()
{
    // Bind to a port the system picks, read it, and close the socket again.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (probe >= 0)
        ::close(probe);
    return port;
}
