#include "http/operations_routes.h"

#include <exception>
#include <string>

namespace CatalogueServer {

namespace {

constexpr const char *PlainText = "text/plain; charset=utf-8";

// Both pages tell the state of this moment; a cache in between would hide a change.
HttpAnswer uncached(int status, const char *contentType, std::string body)
{
    return {status, contentType, {{"Cache-Control", "no-store"}}, std::move(body)};
}

} // namespace

OperationsRoutes::OperationsRoutes(CatalogueRepository &repository, ServerMetrics &metrics,
                                   bool metricsPublic)
    : m_repository(repository)
    , m_metrics(metrics)
    , m_metricsPublic(metricsPublic)
{}

std::optional<HttpAnswer> OperationsRoutes::answer(const HttpRequest &request)
{
    const std::string_view route = ServerMetrics::routeOf(request.target);
    if (route != "healthz" && route != "metrics" && route != "robots")
        return std::nullopt;
    if (request.method != "GET" && request.method != "HEAD")
        return HttpAnswer{405, PlainText, {{"Allow", "GET, HEAD"}}, "method not allowed\n"};
    if (route == "healthz")
        return health();
    if (route == "metrics")
        return metrics(request);
    return HttpAnswer{200, PlainText, {}, RobotsText};
}

HttpAnswer OperationsRoutes::health()
{
    if (m_repository.ping())
        return uncached(200, PlainText, "ok\n");
    m_metrics.countStoreError();
    return uncached(503, PlainText, "store unavailable\n");
}

HttpAnswer OperationsRoutes::metrics(const HttpRequest &request)
{
    // Behind a proxy on the same host every peer is loopback: the proxy must not pass this on.
    if (!m_metricsPublic && !isLoopbackAddress(request.peer))
        return {403, PlainText, {}, "metrics are served to this host only\n"};
    std::optional<std::int64_t> size;
    try {
        size = m_repository.slice(std::nullopt, 0, 0).total;
    } catch (const std::exception &) {
        m_metrics.countStoreError();
    }
    return uncached(200, ServerMetrics::ContentType, m_metrics.exposition(size));
}

} // namespace CatalogueServer
