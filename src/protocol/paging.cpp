/*
 * Decides which paging buttons are enabled after a page is listed, builds the address of a page of
 * either the whole catalogue or the search being walked, and trims the keyword box's spaces.
 */
#include "protocol/paging.h"

#include "protocol/request_urls.h"

namespace Protocol {

PagingButtons pagingButtonsAfter(PageRequest request, qint32 page, qint32 pageCount)
{
    switch (request) {
    case PageRequest::NextPage:
        // Moving forward always leaves a page behind, so previous stays on; next goes off on the
        // last page, e.g. page 5 of 5.
        return {.next = page != pageCount, .previous = true};
    case PageRequest::PreviousPage:
        return {.next = true, .previous = page != 1};
    case PageRequest::StartUp:
    case PageRequest::Search:
        break;
    }
    // A first page: nothing before it, something after it unless there is at most one page.
    return {.next = pageCount != 0 && pageCount != 1, .previous = false};
}

QString pagingRequestUrl(QStringView baseUrl, QStringView listPath, qint32 page,
                         const std::optional<SearchTerms> &walkedSearch)
{
    if (walkedSearch)
        return searchUrl(baseUrl, listPath, walkedSearch->encodedKeyword, walkedSearch->type, page);
    return listingPageUrl(baseUrl, listPath, page);
}

QString trimSpaces(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    // The end > begin test stops the two loops crossing, so all-space text gives an empty string.
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.sliced(begin, end - begin).toString();
}

} // namespace Protocol
