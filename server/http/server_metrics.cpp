/*
 * Counts answered requests per route, status and duration bucket in fixed arrays of atomics, and
 * renders them as a Prometheus text page. countRequest maps a target to a route name through
 * routeOf and RoutePaths, then to that name's index in RouteNames. It then bumps one status
 * counter, one histogram bucket and the route's nanosecond total, each with relaxed atomics.
 * exposition reads the same arrays, making the buckets cumulative as it writes them, and adds the
 * store error count and, when given, the catalogue size.
 */
#include "http/server_metrics.h"

#include "http/listing_request.h"

#include <algorithm>
#include <charconv>

namespace CatalogueServer {

namespace {

struct RoutePath
{
    std::string_view path;
    bool prefix; // the path and everything below it
    std::string_view name;
};

// Entries are tried in order and the first match wins; "/admin" matches only exactly while
// "/admin/" catches everything below it, and both count as admin. Every name here is one of
// RouteNames.
constexpr RoutePath RoutePaths[] = {
    {"/", false, "home"},           {"/admin_upload.php", false, "listing"},
    {"/detail/", true, "detail"},   {"/healthz", false, "healthz"},
    {"/metrics", false, "metrics"}, {"/robots.txt", false, "robots"},
    {"/admin", false, "admin"},     {"/admin/", true, "admin"},
};

std::size_t routeIndex(std::string_view name)
{
    const auto &names = ServerMetrics::RouteNames;
    // Gives the position of name in RouteNames; every name routeOf returns is in that list, so the
    // result is below RouteCount.
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

void appendNumber(std::string &page, double value)
{
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    // On a conversion error nothing is appended, as the range from text to text is empty.
    page.append(text, error == std::errc() ? end : text);
}

void appendFamily(std::string &page, std::string_view name, std::string_view type,
                  std::string_view help)
{
    page.append("# HELP ").append(name).append(" ").append(help).append("\n");
    page.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

} // namespace

std::string_view ServerMetrics::routeOf(std::string_view target)
{
    // Decoded as the routes decode it, so the name is that of the page that answered.
    const std::string path = percentDecoded(target.substr(0, target.find('?')), PlusSign::Plus);
    for (const RoutePath &route : RoutePaths) {
        if (route.prefix ? path.starts_with(route.path) : path == route.path)
            return route.name;
    }
    return "other";
}

void ServerMetrics::countRequest(std::string_view target, int status,
                                 std::chrono::nanoseconds duration)
{
    // Statuses outside 100..599 have no slot and are not counted at all; a 404 lands in slot 304.
    if (status < LowestStatus || status > HighestStatus)
        return;
    const std::size_t route = routeIndex(routeOf(target));
    m_requests[route][static_cast<std::size_t>(status - LowestStatus)].fetch_add(
        1, std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(duration).count();
    // lower_bound picks the first bound not below the duration, matching the less-or-equal buckets
    // of the page. For example, 0.003 s and exactly 0.005 s both fall in the 0.005 bucket, and
    // anything over 5 s gets index 12, the +Inf bucket.
    const auto bucket = static_cast<std::size_t>(
        std::lower_bound(BucketBounds.begin(), BucketBounds.end(), seconds) - BucketBounds.begin());
    m_buckets[route][bucket].fetch_add(1, std::memory_order_relaxed);
    // A negative duration adds zero; the sum is kept in whole nanoseconds and divided by 1e9 only
    // when the page is written.
    m_nanoseconds[route].fetch_add(
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count())),
        std::memory_order_relaxed);
}

std::string ServerMetrics::exposition(std::optional<std::int64_t> catalogueSize) const
{
    std::string page;
    page.reserve(16 * 1024);
    appendFamily(page, "catalogue_http_requests_total", "counter",
                 "Requests answered, by route and status.");
    // Only pairs that have been counted are written, so the page holds one line per route and
    // status actually seen rather than up to 4000.
    for (std::size_t route = 0; route < RouteCount; ++route) {
        for (std::size_t status = 0; status < StatusCount; ++status) {
            const std::uint64_t count = m_requests[route][status].load(std::memory_order_relaxed);
            if (count == 0)
                continue;
            page.append("catalogue_http_requests_total{route=\"")
                .append(RouteNames[route])
                .append("\",status=\"")
                .append(std::to_string(LowestStatus + static_cast<int>(status)))
                .append("\"} ")
                .append(std::to_string(count))
                .append("\n");
        }
    }

    constexpr std::string_view Duration = "catalogue_http_request_duration_seconds";
    appendFamily(page, Duration, "histogram",
                 "Time from the request line to the end of the answer, by route.");
    for (std::size_t route = 0; route < RouteCount; ++route) {
        const std::string label = "route=\"" + std::string(RouteNames[route]) + "\"";
        // Each le line carries the running total of its own bucket and all lower ones, and the
        // +Inf total doubles as the _count line.
        std::uint64_t cumulative = 0;
        for (std::size_t bucket = 0; bucket < BucketCount; ++bucket) {
            cumulative += m_buckets[route][bucket].load(std::memory_order_relaxed);
            page.append(Duration).append("_bucket{").append(label).append(",le=\"");
            if (bucket < BucketBounds.size())
                appendNumber(page, BucketBounds[bucket]);
            else
                page.append("+Inf");
            page.append("\"} ").append(std::to_string(cumulative)).append("\n");
        }
        page.append(Duration).append("_sum{").append(label).append("} ");
        appendNumber(
            page, static_cast<double>(m_nanoseconds[route].load(std::memory_order_relaxed)) / 1e9);
        page.append("\n");
        page.append(Duration).append("_count{").append(label).append("} ");
        page.append(std::to_string(cumulative)).append("\n");
    }

    appendFamily(page, "catalogue_store_errors_total", "counter", "Store queries that failed.");
    page.append("catalogue_store_errors_total ")
        .append(std::to_string(m_storeErrors.load(std::memory_order_relaxed)))
        .append("\n");
    // The gauge family is left out entirely, not written as zero, when no size is given.
    if (catalogueSize) {
        appendFamily(page, "catalogue_resources", "gauge", "Resources in the catalogue.");
        page.append("catalogue_resources ").append(std::to_string(*catalogueSize)).append("\n");
    }
    return page;
}

} // namespace CatalogueServer
