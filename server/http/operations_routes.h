#pragma once

#include "http/http_exchange.h"
#include "http/server_metrics.h"
#include "store/catalogue_repository.h"

#include <optional>

namespace CatalogueServer {

// The pages for those who run the server rather than for readers: the health check for load
// balancers and supervisors, the metrics page, and robots.txt.
class OperationsRoutes
{
public:
    // Metrics are shown to loopback peers only unless metricsPublic.
    OperationsRoutes(CatalogueRepository &repository, ServerMetrics &metrics, bool metricsPublic);

    // The answer when the request is for one of these pages, none otherwise. Safe to call
    // from several threads at once.
    std::optional<HttpAnswer> answer(const HttpRequest &request);

    static constexpr const char *RobotsText = "User-agent: *\n"
                                              "Disallow: /admin/\n"
                                              "Disallow: /admin_upload.php\n"
                                              "Allow: /\n";

private:
    HttpAnswer health();
    HttpAnswer metrics(const HttpRequest &request);

    CatalogueRepository &m_repository;
    ServerMetrics &m_metrics;
    bool m_metricsPublic;
};

} // namespace CatalogueServer
