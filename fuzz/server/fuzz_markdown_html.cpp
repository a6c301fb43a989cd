// Any bytes as a description. What the page gets is plain Markdown markup only: known tags with
// known attributes, every link to an address a download may use, every image from the web, and
// no '<' or '>' that is not part of such a tag.

#include "http/markdown_html.h"
#include "store/catalogue_rules.h"

#include "protocol/download_address.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace CatalogueServer;

namespace {

// Tag names the page may carry besides "a" and "img", which checkTag allows separately because
// each of those two has an attribute rule of its own.
constexpr std::array<std::string_view, 17> Tags{"p",  "em", "strong",     "code", "pre", "h1",
                                                "h2", "h3", "h4",         "h5",   "h6",  "ul",
                                                "ol", "li", "blockquote", "hr",   "br"};
// Attribute names allowed on any allowed tag; only the values of "href" and "src" are checked
// further.
constexpr std::array<std::string_view, 7> Attributes{"href", "title", "rel",  "src",
                                                     "alt",  "start", "class"};

// Aborting turns any broken property into a crash that the fuzzer reports together with the input
// that caused it.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N> &names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Undoes the entity escapes an attribute value may carry, so the address checks see the text a
// browser would follow; for example, "a&amp;b" gives "a&b". At each position the first matching
// entity in the table wins, and a '&' that starts none of them is copied as it is.
std::string unescaped(std::string_view value)
{
    constexpr std::array<std::pair<std::string_view, char>, 6> entities{{{"&amp;", '&'},
                                                                         {"&quot;", '"'},
                                                                         {"&lt;", '<'},
                                                                         {"&gt;", '>'},
                                                                         {"&#39;", '\''},
                                                                         {"&#x27;", '\''}}};
    std::string text;
    for (std::size_t i = 0; i < value.size();) {
        const auto entity = std::find_if(entities.begin(), entities.end(), [&](const auto &e) {
            return value.substr(i).starts_with(e.first);
        });
        if (entity == entities.end()) {
            text += value[i++];
        } else {
            text += entity->second;
            i += entity->first.size();
        }
    }
    return text;
}

bool isWebAddress(std::string_view url)
{
    std::string start(url.substr(0, 6));
    std::transform(start.begin(), start.end(), start.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return start.starts_with("http:") || start.starts_with("https:");
}

// Checks the tag starting at `at` (a '<') and returns the position after its '>'.
std::size_t checkTag(std::string_view html, std::size_t at)
{
    std::size_t i = at + 1;
    const bool closing = i < html.size() && html[i] == '/';
    i += closing;
    const std::size_t nameStart = i;
    // Names are read as lowercase letters and digits only, so "<P>" yields an empty name and fails
    // the check below.
    while (i < html.size() &&
           ((html[i] >= 'a' && html[i] <= 'z') || (html[i] >= '0' && html[i] <= '9')))
        ++i;
    const std::string_view name = html.substr(nameStart, i - nameStart);
    check(isOneOf(name, Tags) || name == "a" || name == "img");
    // Each attribute must follow a single space and take the form name="value". A space followed
    // by '/' ends the list, as in "<br />". Any attribute on a closing tag fails, since the check
    // requires !closing.
    while (i < html.size() && html[i] == ' ') {
        ++i;
        if (i < html.size() && html[i] == '/')
            break;
        const std::size_t equals = html.find("=\"", i);
        check(!closing && equals != std::string_view::npos);
        const std::string_view attribute = html.substr(i, equals - i);
        check(isOneOf(attribute, Attributes));
        const std::size_t end = html.find('"', equals + 2);
        check(end != std::string_view::npos);
        // The value is unescaped before checking, so an escaped scheme is judged the way a browser
        // would read it.
        const std::string value = unescaped(html.substr(equals + 2, end - equals - 2));
        if (attribute == "href")
            check(name == "a" &&
                  Protocol::checkDownloadAddress(value) == Protocol::AddressVerdict::Allowed);
        if (attribute == "src")
            check(name == "img" && isWebAddress(value));
        i = end + 1;
    }
    if (i < html.size() && html[i] == '/')
        ++i;
    // After the name and attributes, only '>' may follow, optionally preceded by one '/'. Running
    // off the end of the text also fails here.
    check(i < html.size() && html[i] == '>');
    return i + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Inputs longer than the catalogue's description limit are skipped, keeping the run to
    // descriptions the catalogue rules allow.
    if (size > CatalogueRules::MaxDescriptionBytes)
        return 0;
    const std::string html =
        markdownToHtml(std::string_view(reinterpret_cast<const char *>(data), size));
    // Walks the output once. Text between tags is stepped over byte by byte, and each '<' is
    // handed to checkTag, which resumes after the tag's '>'. A bare '>' outside any tag aborts.
    for (std::size_t i = 0; i < html.size();) {
        check(html[i] != '>');
        i = html[i] == '<' ? checkTag(html, i) : i + 1;
    }
    return 0;
}
