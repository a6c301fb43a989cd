#pragma once

#include "http/http_exchange.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace CatalogueServer {

// Keeps answers for a short while, keyed by request target, so a burst of the same request
// reads the catalogue once. Answers may be that much older than the catalogue. Bounded in
// entries and bytes: when full it starts over, so hostile targets cannot grow it.
class AnswerCache
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t MaxEntries = 4096;
    static constexpr std::size_t MaxBytes = 16 * 1024 * 1024;

    explicit AnswerCache(std::chrono::milliseconds lifetime)
        : m_lifetime(lifetime)
    {}

    bool enabled() const { return m_lifetime.count() > 0; }

    std::optional<HttpAnswer> find(std::string_view target, Clock::time_point now);
    // Keeps the answer unless the cache was cleared since `generation` was read, so an answer
    // made from the catalogue before a change is not kept after it.
    void store(std::string_view target, const HttpAnswer &answer, Clock::time_point now,
               std::uint64_t generation);
    std::uint64_t generation();
    // Forgets every answer: the catalogue changed.
    void clear();

private:
    struct Entry
    {
        HttpAnswer answer;
        Clock::time_point expires;
    };

    std::chrono::milliseconds m_lifetime;
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    std::size_t m_bytes = 0;
    std::uint64_t m_generation = 0;
};

} // namespace CatalogueServer
