#pragma once

#include "protocol/wire_constants.h"
#include "store/catalogue_entry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CatalogueServer::WireFormat {

inline constexpr char RecordSeparator = Protocol::Wire::RecordSeparator;
inline constexpr char FieldSeparator = Protocol::Wire::FieldSeparator;
inline constexpr std::string_view TailMarker = Protocol::Wire::TailMarker.asUtf8();
inline constexpr std::string_view ChoiceSeparator = Protocol::Wire::ChoiceSeparator.asUtf8();
inline constexpr std::string_view ChoiceTerminator = Protocol::Wire::ChoiceTerminator.asUtf8();

// Fields travel unescaped, so text that would read as structure is taken out of stored data:
// the two separators and the tail marker; malformed UTF-8 becomes U+FFFD.
std::string cleanField(std::string_view text);

// "label/*/url/**/" for each method. Separators are taken out of labels and URLs, and a
// method that still would not read back as itself is left out.
std::string downloadAddressField(const std::vector<DownloadMethod> &methods);

// The records of one page, each followed by U+0001, then the tail with count and page count.
// Field 6 is detailUrlPrefix followed by the id.
std::string listingBody(const std::vector<CatalogueEntry> &entries, std::int64_t total,
                        std::int64_t pageCount, std::string_view detailUrlPrefix);

} // namespace CatalogueServer::WireFormat
