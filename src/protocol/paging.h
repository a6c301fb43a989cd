#pragma once

#include "protocol/wire_format.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace Protocol {

// The request that filled the page on screen; the paging buttons follow it.
enum class PageRequest
{
    StartUp,      // the first page, loaded while the window opens
    NextPage,     // Hou
    PreviousPage, // Qian
    Search        // SoSo, and ShuaXin through it
};

struct PagingButtons
{
    bool next = false;     // Hou
    bool previous = false; // Qian

    friend bool operator==(const PagingButtons &, const PagingButtons &) = default;
};

// Which paging buttons are enabled once a page has been listed. page is the page now shown,
// pageCount what the response said.
PagingButtons pagingButtonsAfter(PageRequest request, qint32 page, qint32 pageCount);

// The keyword and type of a search that paging walks; the keyword is already percent-encoded.
struct SearchTerms
{
    QString encodedKeyword;
    int type = 0;

    friend bool operator==(const SearchTerms &, const SearchTerms &) = default;
};

// Page N of the whole catalogue, or of the search being walked when there is one.
QString pagingRequestUrl(QStringView baseUrl, QStringView listPath, qint32 page,
                         const std::optional<SearchTerms> &walkedSearch);

// The keyword box's text without leading and trailing spaces. Only U+0020 counts: a tab or an
// ideographic space is part of the keyword.
QString trimSpaces(QStringView text);

} // namespace Protocol
