/*
 * Connects the catalogue to cpp-httplib. install registers the listing script, home page and
 * description page handlers, plus a fallback error body, an exception handler and one stderr log
 * line per request. Each handler reads through the shared CatalogueRepository. It answers in plain
 * text for the listing and errors, and in HTML with a restrictive Content-Security-Policy for
 * pages. The listing turns a 1-based page number into an offset and builds description links on
 * the configured public URL.
 */
#include "catalogue_routes.h"

#include "html_pages.h"
#include "listing_request.h"
#include "wire_format.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>

namespace CatalogueServer {

namespace {

constexpr const char *PlainText = "text/plain; charset=utf-8";
constexpr const char *Html = "text/html; charset=utf-8";
constexpr int NewestOnHomePage = 10;

// Adds the newline itself, so each plain-text answer is one line ending in a newline.
void answerText(httplib::Response &response, int status, const std::string &line)
{
    response.status = status;
    response.set_content(line + "\n", PlainText);
}

void answerHtml(httplib::Response &response, int status, const std::string &page)
{
    response.status = status;
    // The pages carry stored text; no script or outside resource is ever part of them.
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(page, Html);
}

// Everything after the first '?' is the query; a target with no '?' gives an empty query.
std::string_view queryOf(std::string_view target)
{
    const auto question = target.find('?');
    return question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
}

std::optional<std::int64_t> parseId(std::string_view text)
{
    // At most 18 digits, so every accepted value is at most 999999999999999999, which fits in
    // int64 and cannot overflow from_chars. Signs, spaces and empty text give no id.
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t id = 0;
    std::from_chars(text.data(), text.data() + text.size(), id);
    return id;
}

// Control characters from the request line must not reach the terminal as they are.
std::string printable(std::string_view text)
{
    std::string result;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and 0x7F become a backslash-x escape: an escape byte 0x1B turns into
        // the four characters \x1B. The 8-byte buffer holds that plus the terminator.
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            result += escaped;
        } else {
            result += c;
        }
    }
    return result;
}

void logRequest(const httplib::Request &request, const httplib::Response &response)
{
    // Method, target with control bytes escaped, then status, as one line per request.
    const std::string line = printable(request.method) + " " + printable(request.target) + " " +
                             std::to_string(response.status) + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace

CatalogueRoutes::CatalogueRoutes(CatalogueRepository &repository, std::string publicUrl,
                                 int pageSize)
    : m_repository(repository)
    , m_publicUrl(std::move(publicUrl))
    , m_pageSize(pageSize)
{}

void CatalogueRoutes::install(httplib::Server &server)
{
    // The dot is escaped because httplib treats route patterns as regular expressions.
    server.Get("/admin_upload\\.php",
               [this](const httplib::Request &request, httplib::Response &response) {
                   handleListing(request, response);
               });
    server.Get("/", [this](const httplib::Request &request, httplib::Response &response) {
        handleHome(request, response);
    });
    // The captured group, matches[1], is the id text that handleDetail parses.
    server.Get("/detail/(.*)",
               [this](const httplib::Request &request, httplib::Response &response) {
                   handleDetail(request, response);
               });

    // Every error gets a short plain-text reason unless its handler already wrote one.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request &, httplib::Response &response) {
            // A body already written by a handler, such as a listing's 400 reason or the 404 page,
            // is left as it is.
            if (!response.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            // 404 reads not found, any other status below 500 (such as 400 or 405) reads bad
            // request, and 500 or above reads internal error.
            const std::string reason = response.status == 404  ? "not found"
                                       : response.status < 500 ? "bad request"
                                                               : "internal error";
            answerText(response, response.status, reason);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &response, std::exception_ptr error) {
            std::string what = "unknown";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &exception) {
                what = exception.what();
            } catch (...) {
            }
            std::fputs(("error: " + what + "\n").c_str(), stderr);
            answerText(response, 500, "internal error");
        });
    server.set_logger(logRequest);
}

void CatalogueRoutes::handleListing(const httplib::Request &request, httplib::Response &response)
{
    const ListingRequestParse parse =
        parseListingRequest(parseQueryString(queryOf(request.target)));
    if (!parse.ok()) {
        answerText(response, 400, parse.error);
        return;
    }
    // Pages are 1-based: page 3 with a page size of 20 starts at offset 40.
    const std::int64_t offset = (parse.request.page - 1) * m_pageSize;
    const ListingSlice slice = m_repository.slice(parse.request.search, offset, m_pageSize);
    // Rounds up: 45 entries at 20 per page give (45 + 19) / 20 = 3 pages, and zero entries give
    // zero pages.
    const std::int64_t pageCount = (slice.total + m_pageSize - 1) / m_pageSize;
    response.status = 200;
    response.set_content(
        WireFormat::listingBody(slice.entries, slice.total, pageCount, m_publicUrl + "detail/"),
        PlainText);
}

void CatalogueRoutes::handleHome(const httplib::Request &, httplib::Response &response)
{
    // The total is the sum of the category counts, so no separate count query runs.
    const auto categories = m_repository.categoryCounts();
    std::int64_t total = 0;
    for (const CategoryCount &category : categories)
        total += category.count;
    answerHtml(response, 200,
               HtmlPages::homePage(total, categories, m_repository.newest(NewestOnHomePage)));
}

void CatalogueRoutes::handleDetail(const httplib::Request &request, httplib::Response &response)
{
    // A malformed id and an unknown id both get the same 404 page.
    const auto id = parseId(request.matches[1].str());
    const auto entry = id ? m_repository.entry(*id) : std::nullopt;
    if (!entry) {
        answerHtml(response, 404, HtmlPages::notFoundPage());
        return;
    }
    answerHtml(response, 200, HtmlPages::detailPage(*entry));
}

} // namespace CatalogueServer
