#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace CatalogueServer {

// The distinct pieces of one and two characters of ASCII-lowered, valid UTF-8 text. A keyword
// this short is in a title exactly when it is one of them, so counts of pieces are the totals
// of the shortest searches, which would otherwise count every match.
std::vector<std::string_view> shortPieces(std::string_view lowered);

// Changes to the number of titles holding each short piece, per day added, gathered from rows
// as they are written and removed, so that the kept counts change once per piece and day.
class PieceDayChanges
{
public:
    // `sign` is +1 for a row written, -1 for a row gone.
    void add(std::string_view title, std::string_view timeAdded, int sign);

    // Every nonzero change as piece, day ("YYYY-MM-DD") and amount.
    template <typename Visit> void forEach(Visit visit) const
    {
        for (const auto &[day, pieces] : m_changes) {
            for (const auto &[piece, change] : pieces) {
                if (change != 0)
                    visit(std::string_view(piece), std::string_view(day), change);
            }
        }
    }

private:
    // Per day, then per piece: a piece fits a string's own storage, so counting a million
    // titles allocates little.
    std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> m_changes;
};

} // namespace CatalogueServer
