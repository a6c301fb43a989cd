#pragma once

#include "protocol/paging.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace CountLine {

// How much of a server's count text the line shows, in UTF-16 units; a count is a number.
inline constexpr qsizetype MaxCountTextUnits = 100;

// The server's count text as the line embeds it: cut to at most maxUnits at a grapheme
// boundary (with an ellipsis when cut) and wrapped in a first-strong isolate, so that its
// direction controls cannot reorder the words around it. Isolates it leaves open are closed
// and closers it has no opener for are dropped, and paragraph breaks become spaces, so its text
// can never end the isolate early.
QString isolatedCount(QStringView countText, qsizetype maxUnits = MaxCountTextUnits);

// The count line for a listed page, or nothing when the response had no count.
// walkingSearch: a paging request that walks the results of a keyword search.
std::optional<QString> text(Protocol::PageRequest request, bool walkingSearch,
                            const std::optional<QString> &countText);

} // namespace CountLine
