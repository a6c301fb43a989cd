/*
 * Turns an HttpRequest into an HttpAnswer for the listing script, the home page and description
 * pages, with a short-lived AnswerCache in front. answer splits the target and serves a fresh kept
 * answer when there is one. Otherwise it routes on the percent-decoded path and keeps the result
 * if its status is below 500. The cache is keyed on the raw target and cleared through the
 * repository's onChange hook, which the constructor sets and the destructor removes. keptAnswer
 * and isSearch let a caller look up a cached answer or recognise a search without querying the
 * store.
 */
#include "http/catalogue_routes.h"

#include "http/html_pages.h"
#include "http/listing_request.h"
#include "http/wire_format.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>

namespace CatalogueServer {

namespace {

constexpr const char *PlainText = "text/plain; charset=utf-8";
constexpr const char *Html = "text/html; charset=utf-8";
constexpr int NewestOnHomePage = 10;
constexpr std::string_view DetailPrefix = "/detail/";
constexpr std::string_view ListingPath = "/admin_upload.php";

// The line gets its newline here.
HttpAnswer textAnswer(int status, const std::string &line)
{
    return {status, PlainText, {}, line + "\n"};
}

HttpAnswer htmlAnswer(int status, std::string page)
{
    // The pages carry stored text; no script or outside resource is ever part of them.
    return {status,
            Html,
            {{"Content-Security-Policy",
              "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'"},
             {"X-Content-Type-Options", "nosniff"}},
            std::move(page)};
}

// At most 18 digits, so every accepted value fits in int64 and from_chars cannot overflow; empty
// or non-digit text gives no id.
std::optional<std::int64_t> parseId(std::string_view text)
{
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t id = 0;
    std::from_chars(text.data(), text.data() + text.size(), id);
    return id;
}

} // namespace

CatalogueRoutes::CatalogueRoutes(CatalogueRepository &repository, std::string publicUrl,
                                 int pageSize, std::chrono::milliseconds cacheLifetime)
    : m_repository(repository)
    , m_publicUrl(std::move(publicUrl))
    , m_pageSize(pageSize)
    , m_cache(cacheLifetime)
{
    // Another server process may change the catalogue under our kept answers.
    if (m_cache.enabled())
        m_repository.onChange([this] { m_cache.clear(); });
}

CatalogueRoutes::~CatalogueRoutes()
{
    if (m_cache.enabled())
        m_repository.onChange({});
}

HttpAnswer CatalogueRoutes::answer(const HttpRequest &request)
{
    // The query is everything after the first '?'; later ones belong to the values.
    const auto question = request.target.find('?');
    // With no '?', substr(0, npos) keeps the whole target as the path and the query stays empty.
    const std::string_view path = request.target.substr(0, question);
    const std::string_view query = question == std::string_view::npos
                                       ? std::string_view()
                                       : request.target.substr(question + 1);
    const bool cacheable = isCacheable(request);
    const auto now = AnswerCache::Clock::now();
    try {
        if (cacheable) {
            // Looked up by the raw target, so two spellings of the same request are cached
            // separately.
            if (auto kept = m_cache.find(request.target, now))
                return std::move(*kept);
        }
        // Read before routing. If the catalogue changes while this answer is built, clear() bumps
        // the generation and store drops the stale answer.
        const std::uint64_t generation = m_cache.generation();
        HttpAnswer answer = route(request.method, percentDecoded(path, PlusSign::Plus), query);
        // Client errors such as 400 and 404 are kept too; 500s and the 503 below never are.
        if (cacheable && answer.status < 500)
            m_cache.store(request.target, answer, now, generation);
        return answer;
    } catch (const SearchUnavailable &error) {
        std::fputs((std::string(error.what()) + "\n").c_str(), stderr);
        return textAnswer(503, "search is unavailable for now");
    } catch (const std::exception &error) {
        // Nothing here but the store's reads throws, short of running out of memory.
        if (m_metrics)
            m_metrics->countStoreError();
        std::fputs((std::string("error: ") + error.what() + "\n").c_str(), stderr);
    }
    return textAnswer(500, "internal error");
}

bool CatalogueRoutes::isCacheable(const HttpRequest &request) const
{
    // HEAD gets the same answer as GET; the server leaves its body out.
    return m_cache.enabled() && (request.method == "GET" || request.method == "HEAD");
}

std::optional<HttpAnswer> CatalogueRoutes::keptAnswer(const HttpRequest &request)
{
    if (!isCacheable(request))
        return std::nullopt;
    try {
        // Lets a caller serve a fresh cached answer without routing; a miss, an expired entry or
        // an uncacheable method gives nullopt.
        return m_cache.find(request.target, AnswerCache::Clock::now());
    } catch (const std::exception &) { // out of memory: a worker answers instead
        return std::nullopt;
    }
}

bool CatalogueRoutes::isSearch(const HttpRequest &request)
{
    const auto question = request.target.find('?');
    // Compares the decoded path exactly as route does. Only a listing request whose query parses
    // and carries a search counts, so a bad query is not a search.
    if (question == std::string_view::npos ||
        percentDecoded(request.target.substr(0, question), PlusSign::Plus) != ListingPath)
        return false;
    const ListingRequestParse parse =
        parseListingRequest(parseQueryString(request.target.substr(question + 1)));
    return parse.ok() && parse.request.search.has_value();
}

HttpAnswer CatalogueRoutes::route(std::string_view method, std::string_view path,
                                  std::string_view query)
{
    // Any method other than GET or HEAD gets 405 with an Allow header naming those two.
    if (method != "GET" && method != "HEAD") {
        HttpAnswer refused = textAnswer(405, "method not allowed");
        refused.headers.emplace_back("Allow", "GET, HEAD");
        return refused;
    }
    if (path == ListingPath)
        return listing(query);
    if (path == "/")
        return home();
    // A line break in the id never named a page.
    if (path.starts_with(DetailPrefix) && path.find_first_of("\r\n") == std::string_view::npos)
        return detail(path.substr(DetailPrefix.size()));
    return textAnswer(404, "not found");
}

HttpAnswer CatalogueRoutes::listing(std::string_view query)
{
    const ListingRequestParse parse = parseListingRequest(parseQueryString(query));
    if (!parse.ok())
        return textAnswer(400, parse.error);
    // Page 3 at 20 per page starts at offset 40. The page count rounds up, so 45 matches give (45
    // + 19) / 20 = 3 and none give 0.
    const std::int64_t offset = (parse.request.page - 1) * m_pageSize;
    const ListingSlice slice = m_repository.slice(parse.request.search, offset, m_pageSize);
    const std::int64_t pageCount = (slice.total + m_pageSize - 1) / m_pageSize;
    return {
        200,
        PlainText,
        {},
        WireFormat::listingBody(slice.entries, slice.total, pageCount, m_publicUrl + "detail/")};
}

HttpAnswer CatalogueRoutes::home()
{
    // Summing the category counts gives the total without another query.
    const auto categories = m_repository.categoryCounts();
    std::int64_t total = 0;
    for (const CategoryCount &category : categories)
        total += category.count;
    return htmlAnswer(
        200, HtmlPages::homePage(total, categories, m_repository.newest(NewestOnHomePage)));
}

HttpAnswer CatalogueRoutes::detail(std::string_view idText)
{
    const auto id = parseId(idText);
    // Bad id text and an unknown id both get the 404 page.
    const auto entry = id ? m_repository.entry(*id) : std::nullopt;
    if (!entry)
        return htmlAnswer(404, HtmlPages::notFoundPage());
    return htmlAnswer(200, HtmlPages::detailPage(*entry));
}

} // namespace CatalogueServer
