#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace CatalogueServer {

// Counters for the metrics page, in the Prometheus text format 0.0.4: requests by route and
// status, their durations as a histogram by route, and failed store queries. Routes are a
// fixed set of names, never the raw path, so a client cannot grow the page.
// Counting is lock-free and safe from every thread.
class ServerMetrics
{
public:
    static constexpr const char *ContentType = "text/plain; version=0.0.4; charset=utf-8";

    static constexpr std::array<std::string_view, 8> RouteNames = {
        "home", "listing", "detail", "healthz", "metrics", "robots", "admin", "other"};
    // Upper bounds of the duration buckets in seconds, then +Inf.
    static constexpr std::array<double, 12> BucketBounds = {
        0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 5};

    // The route's name for a request target (path and query, still percent-encoded).
    static std::string_view routeOf(std::string_view target);

    void countRequest(std::string_view target, int status, std::chrono::nanoseconds duration);
    void countStoreError() { m_storeErrors.fetch_add(1, std::memory_order_relaxed); }

    // The page; the catalogue's size is left out when the store could not tell it.
    std::string exposition(std::optional<std::int64_t> catalogueSize) const;

private:
    static constexpr int LowestStatus = 100;
    static constexpr int HighestStatus = 599;
    static constexpr std::size_t RouteCount = RouteNames.size();
    static constexpr std::size_t StatusCount = HighestStatus - LowestStatus + 1;
    static constexpr std::size_t BucketCount = BucketBounds.size() + 1;

    std::array<std::array<std::atomic<std::uint64_t>, StatusCount>, RouteCount> m_requests{};
    // Not cumulative here; the page adds them up.
    std::array<std::array<std::atomic<std::uint64_t>, BucketCount>, RouteCount> m_buckets{};
    std::array<std::atomic<std::uint64_t>, RouteCount> m_nanoseconds{};
    std::atomic<std::uint64_t> m_storeErrors{0};
};

} // namespace CatalogueServer
