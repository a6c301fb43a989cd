#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace CatalogueServer {

// What was counted for the keywords last asked for, each valid for the change stamp of the
// catalogue it was counted at; a few of them, so a reader paging through a long answer pays for
// the count once. Safe to share between request threads.
template <typename Counts> class RecentCounts
{
public:
    std::optional<Counts> find(const std::string &keyword, std::int64_t stamp)
    {
        const std::lock_guard lock(m_mutex);
        const auto kept = std::find_if(m_kept.begin(), m_kept.end(),
                                       [&](const Kept &k) { return k.keyword == keyword; });
        if (kept == m_kept.end() || kept->stamp != stamp)
            return std::nullopt;
        std::rotate(m_kept.begin(), kept, kept + 1);
        return m_kept.front().counts;
    }

    void keep(const std::string &keyword, std::int64_t stamp, const Counts &counts)
    {
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_kept, [&](const Kept &k) { return k.keyword == keyword; });
        if (m_kept.size() == Capacity)
            m_kept.pop_back();
        m_kept.insert(m_kept.begin(), {keyword, stamp, counts});
    }

private:
    static constexpr std::size_t Capacity = 32;

    struct Kept
    {
        std::string keyword;
        std::int64_t stamp;
        Counts counts;
    };
    std::mutex m_mutex;
    std::vector<Kept> m_kept; // most recently used first
};

} // namespace CatalogueServer
