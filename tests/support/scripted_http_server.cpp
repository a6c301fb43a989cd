#include "scripted_http_server.h"

#include <httplib.h>

#include <QHash>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

struct ScriptedHttpServer::Private
{
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    Script script;
    QStringList targets;
    QHash<QString, int> timesAsked;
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
            times = ++d->timesAsked[target];
            script = d->script;
        }
        const Reply reply = script ? script(target, times) : Reply{.status = 404};
        if (reply.delay.count() > 0) {
            std::unique_lock lock(d->mutex);
            d->stopping.wait_for(lock, reply.delay, [this] { return d->stopped; });
        }
        response.status = reply.status;
        const std::string contentType = reply.contentType.toStdString();
        if (reply.chunked) {
            auto body = std::make_shared<std::string>(reply.body.toStdString());
            const auto Piece = size_t(reply.pieceSize);
            const auto pause = reply.pieceInterval;
            response.set_chunked_content_provider(
                contentType, [body, Piece, pause](size_t offset, httplib::DataSink &sink) {
                    if (offset > 0 && pause.count() > 0)
                        std::this_thread::sleep_for(pause);
                    if (offset < body->size()) {
                        if (!sink.write(body->data() + offset,
                                        std::min(Piece, body->size() - offset)))
                            return false;
                    }
                    if (offset + Piece >= body->size())
                        sink.done();
                    return true;
                });
        } else {
            response.set_content(reply.body.toStdString(), contentType);
        }
    });
    // One request per connection, so stopping never waits on an idle kept-alive connection.
    d->server.set_keep_alive_max_count(1);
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

void ScriptedHttpServer::clearTargets()
{
    const std::lock_guard lock(d->mutex);
    d->targets.clear();
    d->timesAsked.clear();
}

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
