#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace CatalogueServer {

// SplitMix64: tiny and fully specified, unlike the standard distributions, whose results differ
// between library implementations.
class SplitMix
{
public:
    explicit SplitMix(std::uint64_t seed)
        : m_state(seed)
    {}

    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // A number in [low, high].
    int between(int low, int high)
    {
        return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1));
    }

    template <typename T> const T &pick(std::span<const T> items)
    {
        return items[next() % items.size()];
    }

    std::string text(std::string_view alphabet, int length)
    {
        std::string result;
        for (int i = 0; i < length; ++i)
            result += alphabet[next() % alphabet.size()];
        return result;
    }

private:
    std::uint64_t m_state;
};

} // namespace CatalogueServer
