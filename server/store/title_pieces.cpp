/*
 * Splits lowered titles into their one- and two-character pieces, and tallies per day how many
 * titles gain or lose each piece.
 */
#include "store/title_pieces.h"

#include "store/catalogue_rules.h"

#include <algorithm>

namespace CatalogueServer {

std::vector<std::string_view> shortPieces(std::string_view lowered)
{
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < lowered.size(); ++at) {
        // starts holds the offset of each byte that is not a UTF-8 continuation byte, so every
        // piece covers whole characters; "abc" gives a, ab, b, bc and c.
        if ((static_cast<unsigned char>(lowered[at]) & 0xC0) != 0x80)
            starts.push_back(at);
    }
    starts.push_back(lowered.size());
    std::vector<std::string_view> pieces;
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
        pieces.push_back(lowered.substr(starts[k], starts[k + 1] - starts[k]));
        if (k + 2 < starts.size())
            pieces.push_back(lowered.substr(starts[k], starts[k + 2] - starts[k]));
    }
    std::sort(pieces.begin(), pieces.end());
    pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    return pieces;
}

void PieceDayChanges::add(std::string_view title, std::string_view timeAdded, int sign)
{
    // The first ten characters of timeAdded key the day. Pieces are copied into strings because
    // they view lowered, which is gone once the call returns.
    auto &pieces = m_changes[std::string(timeAdded.substr(0, 10))];
    const std::string lowered = CatalogueRules::asciiLower(title);
    for (const std::string_view piece : shortPieces(lowered))
        pieces[std::string(piece)] += sign;
}

} // namespace CatalogueServer
