/*
 * Every method takes m_mutex. The generation counter lets store drop an answer built from reads
 * made before a clear().
 */
#include "http/answer_cache.h"

namespace CatalogueServer {

std::optional<HttpAnswer> AnswerCache::find(std::string_view target, Clock::time_point now)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(std::string(target));
    // An expired entry is not removed here; it stays until it is overwritten or the cache starts
    // over.
    if (found == m_entries.end() || found->second.expires <= now)
        return std::nullopt;
    return found->second.answer;
}

void AnswerCache::store(std::string_view target, const HttpAnswer &answer, Clock::time_point now,
                        std::uint64_t generation)
{
    const std::size_t cost = target.size() + answer.body.size();
    // An answer costing more than MaxBytes / 16 (1 MiB) is never kept, so one entry cannot fill
    // the cache.
    if (!enabled() || cost > MaxBytes / 16)
        return;
    const std::lock_guard lock(m_mutex);
    if (generation != m_generation)
        return;
    // Full means 4096 entries or 16 MiB. Instead of evicting, everything is dropped and the count
    // starts over.
    if (m_entries.size() >= MaxEntries || m_bytes + cost > MaxBytes) {
        m_entries.clear();
        m_bytes = 0;
    }
    auto [at, added] = m_entries.try_emplace(std::string(target));
    // Replacing a target first takes back the old entry's bytes.
    if (!added)
        m_bytes -= at->first.size() + at->second.answer.body.size();
    at->second = Entry{answer, now + m_lifetime};
    m_bytes += cost;
}

std::uint64_t AnswerCache::generation()
{
    const std::lock_guard lock(m_mutex);
    return m_generation;
}

void AnswerCache::clear()
{
    const std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_bytes = 0;
    ++m_generation;
}

} // namespace CatalogueServer
