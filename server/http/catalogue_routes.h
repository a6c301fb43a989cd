#pragma once

#include "http/answer_cache.h"
#include "http/http_exchange.h"
#include "http/server_metrics.h"
#include "store/catalogue_repository.h"

#include <optional>
#include <string>
#include <string_view>

namespace CatalogueServer {

// The HTTP face of the catalogue: the listing script, the home page and description pages,
// and plain-text errors. Knows nothing of sockets; the HTTP server hands it each request.
class CatalogueRoutes
{
public:
    // publicUrl ends in '/'; description page links are built on it, never on the Host header.
    // Answers are kept for cacheLifetime (zero: not kept).
    CatalogueRoutes(CatalogueRepository &repository, std::string publicUrl, int pageSize,
                    std::chrono::milliseconds cacheLifetime = {});
    ~CatalogueRoutes();
    CatalogueRoutes(const CatalogueRoutes &) = delete;
    CatalogueRoutes &operator=(const CatalogueRoutes &) = delete;

    // Safe to call from several threads at once.
    HttpAnswer answer(const HttpRequest &request);

    // The answer kept for this request, if any; never throws.
    std::optional<HttpAnswer> keptAnswer(const HttpRequest &request);

    // Whether the request is a listing with a keyword, the one kind whose cost grows with the
    // catalogue. Cheap: nothing is read.
    static bool isSearch(const HttpRequest &request);

    // Failed store reads are counted there from now on; before any request.
    void countStoreErrorsIn(ServerMetrics &metrics) { m_metrics = &metrics; }

private:
    bool isCacheable(const HttpRequest &request) const;
    HttpAnswer route(std::string_view method, std::string_view path, std::string_view query);
    HttpAnswer listing(std::string_view query);
    HttpAnswer home();
    HttpAnswer detail(std::string_view idText);

    CatalogueRepository &m_repository;
    std::string m_publicUrl;
    int m_pageSize;
    AnswerCache m_cache;
    ServerMetrics *m_metrics = nullptr;
};

} // namespace CatalogueServer
