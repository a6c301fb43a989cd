/*
 * Serves HTTP through libmicrohttpd. listen opens the socket, start hands it to a daemon with the
 * Callbacks as hooks, and shutdown quiesces the daemon, waits for requests in flight and stops it.
 * For each connection, connectionChanged owns a Connection record and requestBegins resets it with
 * the raw target and counts the request in m_requestsInFlight. access checks the body framing once
 * the headers are in, drains any body and queues the handler's answer. requestEnds logs answered
 * requests and uncounts them, and queueAnswer turns every answer into a library response.
 */
#include "http_server.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <thread>

#include <unistd.h>

namespace CatalogueServer {

// What one connection knows of the request it is reading or answering. Connections are served
// by one thread each, so no lock is needed.
struct HttpServer::Connection
{
    std::string target;
    std::string method;
    std::string version;
    // Bytes of request body read and dropped in access.
    std::uint64_t bodyBytes = 0;
    int status = 0;
    // Body bytes of the answer for the log, kept at 0 for an answer to HEAD.
    std::uint64_t answerBytes = 0;
    // True from requestBegins until requestEnds or the connection closes; whichever sees it true
    // decrements m_requestsInFlight, so each request is uncounted once.
    bool inFlight = false;
    // Set on access's first call for a request, so the framing is checked and method and version
    // stored only once.
    bool headersSeen = false;
    // Set by queueAnswer; access queues at most one answer per request, and requestEnds logs only
    // answered ones.
    bool answered = false;

    // Keeps the strings' storage for the next request on a kept-alive connection.
    void begin(std::string_view requestTarget)
    {
        target.assign(requestTarget);
        method.clear();
        version.clear();
        bodyBytes = 0;
        status = 0;
        answerBytes = 0;
        inFlight = true;
        headersSeen = false;
        answered = false;
    }
};

namespace {

std::string_view headerValue(MHD_Connection *mhd, const char *name)
{
    const char *value = nullptr;
    std::size_t size = 0;
    // An absent header yields an empty view, the same as a header sent with an empty value.
    if (MHD_lookup_connection_value_n(mhd, MHD_HEADER_KIND, name, std::strlen(name), &value,
                                      &size) != MHD_YES ||
        !value)
        return {};
    return {value, size};
}

enum class Body
{
    None,
    Small,
    TooLarge,
    UnknownLength,
    Ambiguous
};

// headerValue sees a single value per name, so duplicate fields are found by walking all headers
// and comparing names case-insensitively.
int headerCount(MHD_Connection *mhd, const char *name)
{
    struct Search
    {
        const char *name;
        int count = 0;
    } search{name};
    MHD_get_connection_values(
        mhd, MHD_HEADER_KIND,
        [](void *closure, MHD_ValueKind, const char *key, const char *) {
            auto &found = *static_cast<Search *>(closure);
            if (key && strcasecmp(key, found.name) == 0)
                ++found.count;
            return MHD_YES;
        },
        &search);
    return search.count;
}

Body announcedBody(MHD_Connection *mhd)
{
    // Framing that two parsers could read two ways is refused, so nothing can smuggle a second
    // request past a proxy in front of us.
    const int lengths = headerCount(mhd, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const int encodings = headerCount(mhd, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    // For example, two Content-Length fields, or a Content-Length together with a
    // Transfer-Encoding, are Ambiguous and answered with 400.
    if (lengths > 1 || encodings > 1 || (lengths > 0 && encodings > 0))
        return Body::Ambiguous;
    if (encodings == 1) {
        // Any coding other than chunked alone, such as "gzip, chunked", is Ambiguous.
        if (strcasecmp(std::string(headerValue(mhd, MHD_HTTP_HEADER_TRANSFER_ENCODING)).c_str(),
                       "chunked") != 0)
            return Body::Ambiguous;
        // The library cannot answer in the middle of a body, so a body whose size is not
        // known in advance is refused before it starts.
        return Body::UnknownLength;
    }
    const std::string_view length = headerValue(mhd, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length.empty())
        return Body::None;
    std::uint64_t bytes = 0;
    // from_chars accepts digits only, so "+5", " 5" or "5x" are Ambiguous, while twenty nines
    // overflow and give TooLarge.
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bytes);
    if (error == std::errc::result_out_of_range)
        return Body::TooLarge;
    if (error != std::errc() || end != length.data() + length.size())
        return Body::Ambiguous;
    if (bytes > HttpServer::MaxRequestBody)
        return Body::TooLarge;
    // A Content-Length of 0 counts as no body.
    return bytes == 0 ? Body::None : Body::Small;
}

std::string clientAddress(MHD_Connection *mhd)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    // Zero-filled so that an unknown address family returns an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr *address = info->client_addr;
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text,
                  sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text,
                  sizeof text);
    return text;
}

void logLibraryMessage(void *, const char *format, va_list arguments)
{
    char text[512];
    // Longer library messages are cut at 511 bytes, and a newline is added only when the message
    // lacks one.
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string line = std::string("http: ") + text;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    std::fputs(line.c_str(), stderr);
}

} // namespace

// The library's C callbacks, forwarding to the server named by their closure.
struct HttpServer::Callbacks
{
    static Connection *connectionOf(MHD_Connection *mhd)
    {
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        // The socket context is the Connection that connectionChanged stored, or null when there
        // is none.
        return info ? static_cast<Connection *>(info->socket_context) : nullptr;
    }

    static void connectionChanged(void *closure, MHD_Connection *, void **context,
                                  MHD_ConnectionNotificationCode code)
    {
        // On start, a fresh Connection is allocated and handed to the library as the socket
        // context; on any other code it is taken back into a unique_ptr and freed when this call
        // returns.
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            *context = std::make_unique<Connection>().release();
            return;
        }
        const std::unique_ptr<Connection> connection(static_cast<Connection *>(*context));
        *context = nullptr;
        // A request the library refused itself (414, 431, 400) never reaches requestEnds.
        if (connection && connection->inFlight)
            --static_cast<HttpServer *>(closure)->m_requestsInFlight;
    }

    // Called once the request line is in, before the library splits the target, so the query
    // reaches the routes exactly as sent.
    static void *requestBegins(void *closure, const char *uri, MHD_Connection *mhd)
    {
        auto &server = *static_cast<HttpServer *>(closure);
        Connection *connection = connectionOf(mhd);
        if (!connection)
            return nullptr;
        // A kept-alive connection reuses its Connection, and the count goes up only when the
        // previous request was already uncounted, so one connection adds at most one to
        // m_requestsInFlight.
        if (!connection->inFlight)
            ++server.m_requestsInFlight;
        connection->begin(uri ? uri : "");
        // The returned pointer becomes the request context that access and requestEnds receive.
        return connection;
    }

    static MHD_Result access(void *closure, MHD_Connection *mhd, const char *, const char *method,
                             const char *version, const char *, std::size_t *uploadSize,
                             void **requestContext)
    {
        auto &server = *static_cast<HttpServer *>(closure);
        auto *connection = static_cast<Connection *>(*requestContext);
        if (!connection)
            return MHD_NO;
        // The first access call comes with the headers but no body yet, so the framing is checked
        // before any body byte is read, and a refusal queued here is answered at once.
        if (!connection->headersSeen) {
            connection->headersSeen = true;
            connection->method = method ? method : "";
            connection->version = version ? version : "";
            switch (announcedBody(mhd)) {
            case Body::TooLarge:
                server.queueAnswer(mhd, *connection, tooLarge());
                return MHD_YES;
            case Body::UnknownLength:
                server.queueAnswer(mhd, *connection, refusal(411, "length required"));
                return MHD_YES;
            case Body::Ambiguous:
                server.queueAnswer(mhd, *connection, refusal(400, "bad request"));
                return MHD_YES;
            case Body::None:
            case Body::Small:
                return MHD_YES;
            }
        }
        // Later calls bring body chunks in uploadSize; setting it to 0 tells the library the chunk
        // was consumed.
        if (*uploadSize != 0) {
            // Read and dropped: nothing here takes a body, but reading a small one keeps the
            // connection usable. Its announced length was checked, so this is bounded.
            connection->bodyBytes += *uploadSize;
            *uploadSize = 0;
            return MHD_YES;
        }
        // The final call has uploadSize 0, and a request already refused is never passed to the
        // handler.
        if (!connection->answered)
            server.queueAnswer(mhd, *connection, server.answerFor(*connection));
        return MHD_YES;
    }

    static void requestEnds(void *closure, MHD_Connection *mhd, void **requestContext,
                            MHD_RequestTerminationCode)
    {
        auto &server = *static_cast<HttpServer *>(closure);
        auto *connection = static_cast<Connection *>(*requestContext);
        // A request that was never counted, or was already uncounted, changes nothing here.
        if (!connection || !connection->inFlight)
            return;
        // Requests that never got an answer are uncounted but not logged.
        if (connection->answered)
            server.logRequest(mhd, *connection);
        connection->inFlight = false;
        --server.m_requestsInFlight;
    }

    // Said before the body is read, so the connection cannot carry another request.
    static HttpAnswer refusal(int status, const std::string &reason)
    {
        // The reason is sent as the body with a trailing newline.
        return {status, "text/plain; charset=utf-8", {{"Connection", "close"}}, reason + "\n"};
    }

    static HttpAnswer tooLarge() { return refusal(413, "request body too large"); }
};

HttpServer::HttpServer(HttpServerSettings settings, Handler handler, const RequestLog *log)
    : m_settings(std::move(settings))
    , m_handler(std::move(handler))
    , m_log(log)
{}

HttpServer::~HttpServer()
{
    // A daemon still running is stopped first, and a listener that was never handed to a daemon is
    // closed here.
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
    if (m_listener >= 0)
        close(m_listener);
}

HttpAnswer HttpServer::answerFor(const Connection &connection) const
{
    // The handler is called with the stored method and the raw target.
    return m_handler(HttpRequest{connection.method, connection.target});
}

void HttpServer::queueAnswer(MHD_Connection *mhd, Connection &connection, HttpAnswer answer)
{
    connection.answered = true;
    connection.status = answer.status;
    // Answers to HEAD are logged with a body size of 0, which logRequest passes as absent, so the
    // log shows - for bytes.
    connection.answerBytes = connection.method == "HEAD" ? 0 : answer.body.size();

    // The body moves into a heap string whose ownership passes to the response through the free
    // callback. If creating the response fails, the unique_ptr still frees the string and no
    // answer is queued.
    auto body = std::make_unique<std::string>(std::move(answer.body));
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void *text) { delete static_cast<std::string *>(text); },
        body.get());
    if (!response)
        return;
    body.release(); // the response owns it now
    // HTTP/1.0 clients that ask for keep-alive only keep the connection when told so.
    MHD_set_response_options(response, MHD_RF_SEND_KEEP_ALIVE_HEADER, MHD_RO_END);
    if (!answer.contentType.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    for (const auto &[name, value] : answer.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    // During shutdown every answer tells the client to close, so kept-alive connections end after
    // their current request.
    if (m_draining)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_queue_response(mhd, static_cast<unsigned int>(answer.status), response);
    // The library keeps its own hold on a queued response, so releasing ours here does not cancel
    // it.
    MHD_destroy_response(response);
}

void HttpServer::logRequest(MHD_Connection *mhd, const Connection &connection) const
{
    // Without a log nothing is formatted, not even the client address.
    if (!m_log)
        return;
    const std::string client = clientAddress(mhd);
    m_log->write({client, connection.method, connection.target, connection.version,
                  connection.status,
                  connection.answerBytes ? std::optional<std::uint64_t>(connection.answerBytes)
                                         : std::nullopt,
                  std::chrono::system_clock::now()});
}

bool HttpServer::listen(std::string &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV tells getaddrinfo the service is a decimal port number, so no service name
    // lookup happens.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(m_settings.port);
    if (const int failure = getaddrinfo(m_settings.bind.c_str(), port.c_str(), &hints, &found);
        failure != 0) {
        error = "cannot resolve " + m_settings.bind + ": " + gai_strerror(failure);
        return false;
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
    // Only the first address getaddrinfo returns is tried.
    const int listener = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // SO_REUSEADDR lets a restarted server bind the port while old connections linger in
    // TIME_WAIT.
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(listener, found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(listener, ListenBacklog) != 0) {
        error =
            "cannot listen on " + m_settings.bind + " port " + port + ": " + std::strerror(errno);
        if (listener >= 0)
            close(listener);
        return false;
    }
    m_listener = listener;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // Reading the bound port back makes port 0 usable: the kernel picks a free port and m_port
    // reports it.
    getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &length);
    m_port = ntohs(bound.ss_family == AF_INET6
                       ? reinterpret_cast<const sockaddr_in6 *>(&bound)->sin6_port
                       : reinterpret_cast<const sockaddr_in *>(&bound)->sin_port);
    return true;
}

bool HttpServer::start(std::string &error)
{
    // If listen already succeeded, its socket is used; otherwise it is opened now.
    if (m_listener < 0 && !listen(error))
        return false;
    // MHD_OptionItem carries function pointers in its intptr_t value field, hence the cast.
    const auto pointerOf = [](auto function) { return reinterpret_cast<std::intptr_t>(function); };
    MHD_OptionItem options[] = {
        {MHD_OPTION_EXTERNAL_LOGGER, pointerOf(&logLibraryMessage), nullptr},
        {MHD_OPTION_LISTEN_SOCKET, m_listener, nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, m_settings.threads, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, m_settings.maxConnections, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, m_settings.idleTimeoutSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::intptr_t>(ConnectionMemory), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, pointerOf(&Callbacks::connectionChanged), this},
        {MHD_OPTION_URI_LOG_CALLBACK, pointerOf(&Callbacks::requestBegins), this},
        {MHD_OPTION_NOTIFY_COMPLETED, pointerOf(&Callbacks::requestEnds), this},
        {MHD_OPTION_END, 0, nullptr}};
    // The daemon runs its own threads and calls Callbacks::access, with this as closure, for every
    // request.
    m_daemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG, 0,
                                nullptr, nullptr, &Callbacks::access, this, MHD_OPTION_ARRAY,
                                options, MHD_OPTION_END);
    if (!m_daemon) {
        error = "cannot start serving on " + m_settings.bind + " port " + std::to_string(m_port);
        return false;
    }
    // From here the daemon owns the socket, so the destructor must not close it as well.
    m_listener = -1; // the daemon closes it
    return true;
}

void HttpServer::shutdown(std::chrono::milliseconds grace)
{
    if (!m_daemon)
        return;
    m_draining = true;
    // MHD_quiesce_daemon stops accepting and hands back the listening socket, which this function
    // then closes.
    const MHD_socket listener = MHD_quiesce_daemon(m_daemon);
    // Refuse new connections at once instead of leaving them queued until the end.
    if (listener != MHD_INVALID_SOCKET)
        ::shutdown(listener, SHUT_RDWR);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // Polls every 10 ms until no request is in flight or the grace period runs out;
    // MHD_stop_daemon then closes any connections still open.
    while (m_requestsInFlight > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    if (listener != MHD_INVALID_SOCKET)
        close(listener);
}

} // namespace CatalogueServer
