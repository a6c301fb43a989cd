#pragma once

#include "http/http_exchange.h"
#include "http/request_log.h"
#include "http/work_lane.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct MHD_Connection;
struct MHD_Daemon;

namespace CatalogueServer {

struct HttpServerSettings
{
    std::string bind = "127.0.0.1";
    int port = 8088;       // 0 picks a free port
    int threads = 2;       // event loops, and workers for everything but searches
    int searchThreads = 1; // workers for searches only
    int searchQueue = 8;   // searches waiting for a worker at most; beyond, 503
    int otherQueue = 1024; // other requests waiting for a worker at most; beyond, 503
    int maxConnections = 10'000;
    int maxConnectionsPerClient = 64;
    int firstByteTimeoutSeconds = 5;
    int idleTimeoutSeconds = 15;
    // PEM text of the certificate chain and its private key; both empty: plain HTTP.
    std::string tlsCertificate = {};
    std::string tlsKey = {};

    bool tls() const { return !tlsCertificate.empty(); }
    // Form posts to targets under this prefix are read whole, up to MaxFormBody; every other
    // body is read and dropped. Empty: none is kept.
    std::string formTargetPrefix;
};

// Serves HTTP/1.1 on an event loop per thread (libmicrohttpd, epoll), so idle keep-alive
// connections and clients that send slowly cost a little memory each and never hold a worker.
// A new connection has firstByteTimeoutSeconds of silence before its request line is in, then
// idleTimeoutSeconds; one client address holds at most maxConnectionsPerClient of them, so a
// crowd from one address cannot fill the server. Heads are checked by checkRequestTarget and
// checkHeaderFields, and refused ones are answered with Connection: close before any body is
// read. Request bodies are dropped, but for form posts under formTargetPrefix. Range is ignored:
// every answer is whole.
// The handler runs on worker threads, never on an event loop: the connection waits suspended
// meanwhile. Searches have their own workers, so slow ones never hold up the others' answers;
// when too many wait already, the answer is 503 with Retry-After at once. Kept answers need no
// worker, so a burst of the same search is answered even while the searches' queue is full.
class HttpServer
{
public:
    using Handler = std::function<HttpAnswer(const HttpRequest &)>;
    // Whether a request is a search, which runs apart from every other request.
    using SearchTest = std::function<bool(const HttpRequest &)>;
    // An answer kept from before, given without a worker; must be quick and must not throw.
    using KeptAnswer = std::function<std::optional<HttpAnswer>(const HttpRequest &)>;
    // Told of every request as it ends, on an event loop: must be quick and must not throw.
    using RequestEnded = std::function<void(const RequestLogEntry &)>;

    // Twice the largest head that is served, so a refused head still leaves room for its answer.
    static constexpr std::size_t ConnectionMemory = 32 * 1024;
    static constexpr int ListenBacklog = 4096;
    // How long shutdown waits for the answers of requests it took from the workers.
    static constexpr std::chrono::milliseconds DroppedAnswersGrace{500};

    // log may be null: no request log.
    // isSearch and kept may be empty: no request is a search, or none is kept.
    HttpServer(HttpServerSettings settings, Handler handler, SearchTest isSearch, KeptAnswer kept,
               const RequestLog *log);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds the listening socket, so port() is known before any request is served.
    bool listen(std::string &error);
    // Starts serving, binding first when listen() was not called; false with a reason in
    // error when it cannot.
    bool start(std::string &error);
    int port() const { return m_port; }
    // Before start().
    void setRequestEnded(RequestEnded ended) { m_requestEnded = std::move(ended); }

    // Closes the listening socket, answers the requests already begun (saying Connection:
    // close) for up to grace, then closes every connection. Only requests still waiting for a
    // worker when grace runs out are answered 503; a request begun on a kept-alive connection
    // after the last answer is closed unanswered, as any idle connection may be.
    void shutdown(std::chrono::milliseconds grace);

private:
    struct Connection;
    struct Callbacks;
    class LibraryMessages;
    friend struct Callbacks;

    HttpRequest requestOf(const Connection &connection) const;
    HttpAnswer answerFor(const Connection &connection) const;
    void dispatch(MHD_Connection *mhd, Connection &connection);
    void stopWorkers();
    void finishWorkers();
    int initialTimeoutSeconds() const;
    void queueAnswer(MHD_Connection *mhd, Connection &connection, HttpAnswer answer);
    void writeAnswerAndClose(MHD_Connection *mhd, Connection &connection, const HttpAnswer &answer);
    void requestEnded(const Connection &connection, std::optional<int> status) const;

    HttpServerSettings m_settings;
    Handler m_handler;
    const RequestLog *m_log;
    SearchTest m_isSearch;
    KeptAnswer m_kept;
    RequestEnded m_requestEnded;
    std::unique_ptr<LibraryMessages> m_libraryMessages;
    std::unique_ptr<WorkLane> m_searchLane;
    std::unique_ptr<WorkLane> m_otherLane;
    MHD_Daemon *m_daemon = nullptr;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<int> m_requestsInFlight{0};
    std::atomic<bool> m_draining{false};
    std::atomic<bool> m_closing{false};
};

} // namespace CatalogueServer
