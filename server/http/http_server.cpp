#include "http/http_server.h"
#include "http/request_head.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace CatalogueServer {

// What one connection knows of the request it is reading or answering. Connections are served
// by one event loop each; a worker fills in ready only while the connection is suspended, and
// resuming it hands ready back to the loop, so no lock is needed.
struct HttpServer::Connection
{
    std::string peer; // the socket's address, the same for every request on it
    std::string target;
    std::string userAgent;
    std::chrono::steady_clock::time_point started;
    std::string method;
    std::string version;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body; // of a form post only
    bool keepsBody = false;
    std::uint64_t bodyBytes = 0;
    int status = 0;
    std::uint64_t answerBytes = 0;
    HeadRefusal refusal;
    std::optional<HttpAnswer> ready;
    bool inFlight = false;
    bool dispatched = false;
    bool writtenDirectly = false;
    bool headersSeen = false;
    bool answered = false;
    bool abandoned = false; // begun when the server was closing: closed unanswered

    // Keeps the strings' storage for the next request on a kept-alive connection.
    void begin(std::string_view requestTarget)
    {
        target.assign(requestTarget);
        userAgent.clear();
        started = std::chrono::steady_clock::now();
        method.clear();
        version.clear();
        fields.clear();
        body.clear();
        keepsBody = false;
        bodyBytes = 0;
        status = 0;
        answerBytes = 0;
        refusal = checkRequestTarget(target);
        ready.reset();
        inFlight = true;
        dispatched = false;
        writtenDirectly = false;
        headersSeen = false;
        answered = false;
        abandoned = false;
    }
};

namespace {

constexpr const char *PlainText = "text/plain; charset=utf-8";

// Said when too many requests wait for a worker already; waiting longer would only grow the
// queue, so the client is asked to come back.
HttpAnswer busyAnswer()
{
    return {503, PlainText, {{"Retry-After", "1"}}, "busy, try again shortly\n"};
}

// The header fields as the library parsed them; the views live as long as the request.
HeaderFields headerFields(MHD_Connection *mhd)
{
    HeaderFields fields;
    MHD_get_connection_values_n(
        mhd, MHD_HEADER_KIND,
        [](void *closure, MHD_ValueKind, const char *name, std::size_t nameSize, const char *value,
           std::size_t valueSize) {
            static_cast<HeaderFields *>(closure)->emplace_back(
                std::string_view(name ? name : "", name ? nameSize : 0),
                std::string_view(value ? value : "", value ? valueSize : 0));
            return MHD_YES;
        },
        &fields);
    return fields;
}

std::string clientAddress(MHD_Connection *mhd)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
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

} // namespace

// The library says something for every connection it turns away: a crowd must not be able to
// fill the log that way, so a few lines a second get through and the rest are counted.
class HttpServer::LibraryMessages
{
public:
    static constexpr int PerSecond = 10;

    static void fromLibrary(void *closure, const char *format, va_list arguments)
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        static_cast<LibraryMessages *>(closure)->write(text);
    }

    void write(std::string_view text)
    {
        const std::lock_guard lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (now - m_windowStart >= std::chrono::seconds(1)) {
            if (m_leftOut > 0)
                std::fprintf(stderr, "http: %llu more messages left out\n", m_leftOut);
            m_windowStart = now;
            m_written = 0;
            m_leftOut = 0;
        }
        if (m_written >= PerSecond) {
            ++m_leftOut;
            return;
        }
        ++m_written;
        std::string line = "http: " + std::string(text);
        if (line.back() != '\n')
            line += '\n';
        std::fputs(line.c_str(), stderr);
    }

private:
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_windowStart;
    int m_written = 0;
    unsigned long long m_leftOut = 0;
};

// The library's C callbacks, forwarding to the server named by their closure.
struct HttpServer::Callbacks
{
    static Connection *connectionOf(MHD_Connection *mhd)
    {
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Connection *>(info->socket_context) : nullptr;
    }

    static void connectionChanged(void *closure, MHD_Connection *mhd, void **context,
                                  MHD_ConnectionNotificationCode code)
    {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto connection = std::make_unique<Connection>();
            connection->peer = clientAddress(mhd);
            *context = connection.release();
            return;
        }
        const std::unique_ptr<Connection> connection(static_cast<Connection *>(*context));
        *context = nullptr;
        // Normally requestEnds has closed the request already.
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
        if (!connection->inFlight)
            ++server.m_requestsInFlight;
        connection->begin(uri ? uri : "");
        if (connection->refusal.refused() && uri) {
            // The library splits the query into a list of its own next, from the same fixed
            // memory as the answer; a refused target is cut at its query so that the refusal
            // still fits. The buffer is the library's writable read buffer, and the target
            // was copied above.
            if (char *query = std::strchr(const_cast<char *>(uri), '?'))
                *query = '\0';
        }
        // From its first request on, a connection may stay silent as long as --idle-timeout.
        if (server.m_settings.idleTimeoutSeconds != server.initialTimeoutSeconds())
            MHD_set_connection_option(
                mhd, MHD_CONNECTION_OPTION_TIMEOUT,
                static_cast<unsigned int>(server.m_settings.idleTimeoutSeconds));
        return connection;
    }

    static MHD_Result access(void *closure, MHD_Connection *mhd, const char *, const char *method,
                             const char *version, const char *uploadData, std::size_t *uploadSize,
                             void **requestContext)
    {
        auto &server = *static_cast<HttpServer *>(closure);
        auto *connection = static_cast<Connection *>(*requestContext);
        if (!connection)
            return MHD_NO;
        if (!connection->headersSeen) {
            connection->headersSeen = true;
            connection->method = method ? method : "";
            connection->version = version ? version : "";
            if (const char *agent =
                    MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, MHD_HTTP_HEADER_USER_AGENT))
                connection->userAgent = agent;
            if (!connection->refusal.refused()) {
                const std::size_t requestLine = connection->method.size() +
                                                connection->target.size() +
                                                connection->version.size() + 4;
                const HeaderFields fields = headerFields(mhd);
                const std::string &forms = server.m_settings.formTargetPrefix;
                connection->keepsBody = connection->method == "POST" && !forms.empty() &&
                                        connection->target.starts_with(forms);
                connection->refusal =
                    checkHeaderFields(fields, requestLine,
                                      connection->keepsBody ? RequestHeadLimits::MaxFormBody
                                                            : RequestHeadLimits::MaxBody);
                connection->fields.assign(fields.begin(), fields.end());
            }
            const HeadRefusal refused = connection->refusal;
            if (!refused.refused())
                return MHD_YES;
            HttpAnswer answer = refusal(refused.status, std::string(refused.reason));
            if ((refused.status == 414 || refused.status == 431) && !server.m_settings.tls()) {
                // A head this large may have used up the connection's memory, which the
                // library would build its answer in: the answer is written here instead and
                // the library told to close. Over TLS only the library can write; when it
                // finds no room, it closes without an answer.
                server.writeAnswerAndClose(mhd, *connection, std::move(answer));
                return MHD_NO;
            }
            server.queueAnswer(mhd, *connection, std::move(answer));
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            // Other bodies are read and dropped, which keeps the connection usable. The
            // announced length was checked, so either is bounded.
            if (connection->keepsBody)
                connection->body.append(uploadData, *uploadSize);
            connection->bodyBytes += *uploadSize;
            *uploadSize = 0;
            return MHD_YES;
        }
        if (connection->answered)
            return MHD_YES;
        if (connection->abandoned)
            return MHD_NO;
        if (connection->ready) {
            HttpAnswer answer = std::move(*connection->ready);
            connection->ready.reset();
            server.queueAnswer(mhd, *connection, std::move(answer));
        } else if (!connection->dispatched) {
            server.dispatch(mhd, *connection);
        }
        return MHD_YES;
    }

    static void requestEnds(void *closure, MHD_Connection *mhd, void **requestContext,
                            MHD_RequestTerminationCode ending)
    {
        auto &server = *static_cast<HttpServer *>(closure);
        auto *connection = static_cast<Connection *>(*requestContext);
        if (!connection || !connection->inFlight)
            return;
        // A request given up before its head was in has nothing to say.
        const std::optional<int> status = sentStatus(mhd, *connection, ending);
        if (status || connection->answered)
            server.requestEnded(*connection, status);
        connection->inFlight = false;
        --server.m_requestsInFlight;
    }

    // The status the peer got: ours when it was wholly handed to the socket, the library's
    // when it refused the request itself, none when the answer could not be built or was cut.
    static std::optional<int> sentStatus(MHD_Connection *mhd, const Connection &connection,
                                         MHD_RequestTerminationCode ending)
    {
        if (connection.writtenDirectly ||
            (connection.answered && ending == MHD_REQUEST_TERMINATED_COMPLETED_OK))
            return connection.status;
        if (connection.answered)
            return std::nullopt;
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_HTTP_STATUS);
        if (info && info->http_status != 0)
            return static_cast<int>(info->http_status);
        return std::nullopt;
    }

    // Said before the body is read, so the connection cannot carry another request.
    static HttpAnswer refusal(int status, const std::string &reason)
    {
        return {status, PlainText, {{"Connection", "close"}}, reason + "\n"};
    }
};

HttpServer::HttpServer(HttpServerSettings settings, Handler handler, SearchTest isSearch,
                       KeptAnswer kept, const RequestLog *log)
    : m_settings(std::move(settings))
    , m_handler(std::move(handler))
    , m_log(log)
    , m_isSearch(std::move(isSearch))
    , m_kept(std::move(kept))
    , m_libraryMessages(std::make_unique<LibraryMessages>())
{}

HttpServer::~HttpServer()
{
    // Workers resume the connections they hold, which must still exist.
    stopWorkers();
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
    if (m_listener >= 0)
        close(m_listener);
}

HttpRequest HttpServer::requestOf(const Connection &connection) const
{
    HttpRequest request{connection.method, connection.target, connection.peer, m_settings.tls(), {},
                        connection.body};
    request.headers.reserve(connection.fields.size());
    for (const auto &[name, value] : connection.fields)
        request.headers.emplace_back(name, value);
    return request;
}

HttpAnswer HttpServer::answerFor(const Connection &connection) const
{
    try {
        return m_handler(requestOf(connection));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "error: %s\n", error.what());
    }
    return {500, PlainText, {}, "internal error\n"};
}

void HttpServer::dispatch(MHD_Connection *mhd, Connection &connection)
{
    connection.dispatched = true;
    const HttpRequest request = requestOf(connection);
    if (m_kept) {
        if (std::optional<HttpAnswer> kept = m_kept(request)) {
            queueAnswer(mhd, connection, std::move(*kept));
            return;
        }
    }
    // Suspended before a worker can take it, so that its resume always finds it suspended.
    MHD_suspend_connection(mhd);
    bool queued = false;
    try {
        const bool search = m_isSearch && m_isSearch(request);
        WorkLane &lane = search ? *m_searchLane : *m_otherLane;
        queued = lane.trySubmit([this, mhd, &connection](bool dropped) {
            connection.ready = dropped ? busyAnswer() : answerFor(connection);
            MHD_resume_connection(mhd);
        });
    } catch (const std::exception &) { // no memory to queue it: as busy as can be
    }
    if (!queued) {
        // Past the last answer of a shutdown no worker takes it, and the peer may send it
        // again elsewhere; a 503 would tell it the request had been refused.
        if (m_closing)
            connection.abandoned = true;
        else
            connection.ready = busyAnswer();
        MHD_resume_connection(mhd);
    }
}

void HttpServer::stopWorkers()
{
    if (m_searchLane)
        m_searchLane->stop();
    if (m_otherLane)
        m_otherLane->stop();
}

void HttpServer::finishWorkers()
{
    if (m_searchLane)
        m_searchLane->finish();
    if (m_otherLane)
        m_otherLane->finish();
}

void HttpServer::queueAnswer(MHD_Connection *mhd, Connection &connection, HttpAnswer answer)
{
    connection.answered = true;
    connection.status = answer.status;
    connection.answerBytes = connection.method == "HEAD" ? 0 : answer.body.size();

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
    if (m_draining)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_queue_response(mhd, static_cast<unsigned int>(answer.status), response);
    MHD_destroy_response(response);
}

int HttpServer::initialTimeoutSeconds() const
{
    return std::min(m_settings.firstByteTimeoutSeconds, m_settings.idleTimeoutSeconds);
}

void HttpServer::writeAnswerAndClose(MHD_Connection *mhd, Connection &connection,
                                     const HttpAnswer &answer)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info)
        return;
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                       MHD_get_reason_phrase_for(static_cast<unsigned int>(answer.status)) +
                       "\r\nDate: " + date +
                       "\r\nConnection: close\r\nContent-Type: " + answer.contentType +
                       "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
    if (connection.method != "HEAD")
        text += answer.body;
    // The previous answer on this connection is already with the socket, and this one is
    // small, so it goes out whole unless the peer stopped reading long ago.
    const ssize_t written =
        send(info->connect_fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    connection.answered = true;
    connection.writtenDirectly = written == static_cast<ssize_t>(text.size());
    connection.status = answer.status;
    connection.answerBytes = connection.method == "HEAD" ? 0 : answer.body.size();
}

void HttpServer::requestEnded(const Connection &connection, std::optional<int> status) const
{
    if (!m_log && !m_requestEnded)
        return;
    const bool ours = status && connection.answered;
    const RequestLogEntry entry{connection.peer,
                                connection.method,
                                connection.target,
                                connection.version,
                                status,
                                ours && connection.answerBytes
                                    ? std::optional<std::uint64_t>(connection.answerBytes)
                                    : std::nullopt,
                                std::chrono::system_clock::now(),
                                connection.userAgent,
                                std::chrono::steady_clock::now() - connection.started};
    if (m_log)
        m_log->write(entry);
    if (m_requestEnded)
        m_requestEnded(entry);
}

bool HttpServer::listen(std::string &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(m_settings.port);
    if (const int failure = getaddrinfo(m_settings.bind.c_str(), port.c_str(), &hints, &found);
        failure != 0) {
        error = "cannot resolve " + m_settings.bind + ": " + gai_strerror(failure);
        return false;
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
    const int listener = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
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
    getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &length);
    m_port = ntohs(bound.ss_family == AF_INET6
                       ? reinterpret_cast<const sockaddr_in6 *>(&bound)->sin6_port
                       : reinterpret_cast<const sockaddr_in *>(&bound)->sin_port);
    return true;
}

bool HttpServer::start(std::string &error)
{
    if (m_listener < 0 && !listen(error))
        return false;
    m_searchLane = std::make_unique<WorkLane>(m_settings.searchThreads,
                                              static_cast<std::size_t>(m_settings.searchQueue));
    m_otherLane = std::make_unique<WorkLane>(m_settings.threads,
                                             static_cast<std::size_t>(m_settings.otherQueue));
    const bool tls = m_settings.tls();
    if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
        error = "TLS is not available: this libmicrohttpd was built without it";
        return false;
    }
    const auto pointerOf = [](auto function) { return reinterpret_cast<std::intptr_t>(function); };
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_EXTERNAL_LOGGER, pointerOf(&LibraryMessages::fromLibrary),
         m_libraryMessages.get()},
        {MHD_OPTION_LISTEN_SOCKET, m_listener, nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, m_settings.threads, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, m_settings.maxConnections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, m_settings.maxConnectionsPerClient, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, initialTimeoutSeconds(), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::intptr_t>(ConnectionMemory), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, pointerOf(&Callbacks::connectionChanged), this},
        {MHD_OPTION_URI_LOG_CALLBACK, pointerOf(&Callbacks::requestBegins), this},
        {MHD_OPTION_NOTIFY_COMPLETED, pointerOf(&Callbacks::requestEnds), this}};
    if (tls) {
        // The library keeps pointers to these, which live as long as the settings.
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, m_settings.tlsCertificate.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, m_settings.tlsKey.data()});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    unsigned int flags =
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME;
    if (tls)
        flags |= MHD_USE_TLS;
    m_daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Callbacks::access, this,
                                MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!m_daemon) {
        error = "cannot start serving on " + m_settings.bind + " port " + std::to_string(m_port);
        if (tls)
            error += ": the TLS certificate and key must be valid PEM and belong together";
        return false;
    }
    m_listener = -1; // the daemon closes it
    return true;
}

void HttpServer::shutdown(std::chrono::milliseconds grace)
{
    if (!m_daemon)
        return;
    m_draining = true;
    // Closed at once, so that new connections are refused and a balancer sends them elsewhere
    // instead of leaving them queued until the end.
    const MHD_socket listener = MHD_quiesce_daemon(m_daemon);
    if (listener != MHD_INVALID_SOCKET)
        close(listener);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    const auto waitForAnswers = [this](std::chrono::steady_clock::time_point until) {
        while (m_requestsInFlight > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    waitForAnswers(deadline);
    m_closing = true;
    // A request dispatched just before the last one ended is still answered; past grace, those
    // still waiting are answered 503.
    if (m_requestsInFlight > 0)
        stopWorkers();
    else
        finishWorkers();
    waitForAnswers(std::chrono::steady_clock::now() + DroppedAnswersGrace);
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
}

} // namespace CatalogueServer
