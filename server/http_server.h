#pragma once

#include "http_exchange.h"
#include "request_log.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct MHD_Connection;
struct MHD_Daemon;

namespace CatalogueServer {

struct HttpServerSettings
{
    std::string bind = "127.0.0.1";
    int port = 8088; // 0 picks a free port
    int threads = 2;
    int maxConnections = 1000;
    int idleTimeoutSeconds = 15;
};

// Serves HTTP/1.1 on an event loop per thread (libmicrohttpd, epoll), so idle keep-alive
// connections and clients that send slowly cost a little memory each and never hold a worker.
// Request line and headers share a fixed buffer per connection: a request line over it gets 414,
// headers over it 431. Request bodies are never used: one announced over MaxRequestBody gets
// 413 and one of unknown length (chunked) 411, both before it is read. Range is ignored: every
// answer is whole.
class HttpServer
{
public:
    using Handler = std::function<HttpAnswer(const HttpRequest &)>;

    static constexpr std::size_t ConnectionMemory = 16 * 1024;
    static constexpr std::uint64_t MaxRequestBody = 64 * 1024;
    static constexpr int ListenBacklog = 1024;

    // log may be null: no request log.
    HttpServer(HttpServerSettings settings, Handler handler, const RequestLog *log);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds the listening socket, so port() is known before any request is served.
    bool listen(std::string &error);
    // Starts serving, binding first when listen() was not called; false with a reason in
    // error when it cannot.
    bool start(std::string &error);
    int port() const { return m_port; }

    // Stops accepting connections, lets requests already begun finish for up to grace (their
    // answers say Connection: close), then closes every connection.
    void shutdown(std::chrono::milliseconds grace);

private:
    struct Connection;
    struct Callbacks;
    friend struct Callbacks;

    HttpAnswer answerFor(const Connection &connection) const;
    void queueAnswer(MHD_Connection *mhd, Connection &connection, HttpAnswer answer);
    void logRequest(MHD_Connection *mhd, const Connection &connection) const;

    HttpServerSettings m_settings;
    Handler m_handler;
    const RequestLog *m_log;
    MHD_Daemon *m_daemon = nullptr;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<int> m_requestsInFlight{0};
    std::atomic<bool> m_draining{false};
};

} // namespace CatalogueServer
