#include "http/markdown_html.h"

#include "http/html_pages.h"
#include "store/catalogue_rules.h"

#include "protocol/download_address.h"

#include <cmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace CatalogueServer {

namespace {

struct CmarkFree
{
    void operator()(cmark_node *node) const { cmark_node_free(node); }
    void operator()(cmark_iter *iter) const { cmark_iter_free(iter); }
    void operator()(char *text) const { std::free(text); }
};
using Node = std::unique_ptr<cmark_node, CmarkFree>;
using Iter = std::unique_ptr<cmark_iter, CmarkFree>;
using Text = std::unique_ptr<char, CmarkFree>;

bool isWebAddress(std::string_view url)
{
    if (!HtmlPages::isLinkable(url))
        return false;
    const std::string start =
        CatalogueRules::asciiLower(Protocol::trimmedAddress(url).substr(0, 6));
    return start.starts_with("http:") || start.starts_with("https:");
}

// Puts the node's children where it stands and drops the node: a refused link or image leaves
// its text behind.
void unwrap(cmark_node *node)
{
    while (cmark_node *child = cmark_node_first_child(node)) {
        if (!cmark_node_insert_before(node, child))
            break;
    }
    cmark_node_free(node);
}

// Raw HTML becomes the text it is: a block as preformatted text, inline markup as plain text.
void showAsText(cmark_node *node)
{
    const bool block = cmark_node_get_type(node) == CMARK_NODE_HTML_BLOCK;
    Node text(cmark_node_new(block ? CMARK_NODE_CODE_BLOCK : CMARK_NODE_TEXT));
    if (!text || !cmark_node_set_literal(text.get(), cmark_node_get_literal(node)) ||
        !cmark_node_replace(node, text.get()))
        return; // left in place, the renderer omits it
    text.release();
    cmark_node_free(node);
}

std::string_view addressOf(cmark_node *node)
{
    const char *url = cmark_node_get_url(node);
    return url ? std::string_view(url) : std::string_view();
}

// The renderer would percent-encode an address ("ed2k://|file|..." loses its bars), so a kept
// link is written as the download list writes one: the address as the site gave it.
void checkLink(cmark_node *node)
{
    const std::string_view address = addressOf(node);
    if (!HtmlPages::isLinkable(address)) {
        unwrap(node);
        return;
    }
    const char *title = cmark_node_get_title(node);
    std::string start = "<a href=\"" + HtmlPages::escape(Protocol::trimmedAddress(address)) + "\"";
    if (title && *title)
        start += " title=\"" + HtmlPages::escape(title) + "\"";
    start += " rel=\"noreferrer\">";
    Node link(cmark_node_new(CMARK_NODE_CUSTOM_INLINE));
    if (!link || !cmark_node_set_on_enter(link.get(), start.c_str()) ||
        !cmark_node_set_on_exit(link.get(), "</a>") ||
        !cmark_node_insert_before(node, link.get())) {
        unwrap(node);
        return;
    }
    cmark_node *kept = link.release();
    while (cmark_node *child = cmark_node_first_child(node)) {
        if (!cmark_node_append_child(kept, child))
            break;
    }
    cmark_node_free(node);
}

void checkImage(cmark_node *node)
{
    if (!isWebAddress(addressOf(node)))
        unwrap(node);
}

} // namespace

std::string markdownToHtml(std::string_view markdown)
{
    const Node document(
        cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_VALIDATE_UTF8));
    if (!document)
        return {};
    // Gathered first: changing the tree would lead the iterator astray.
    std::vector<cmark_node *> checked;
    {
        const Iter iter(cmark_iter_new(document.get()));
        for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
            if (event != CMARK_EVENT_ENTER)
                continue;
            switch (cmark_node_get_type(cmark_iter_get_node(iter.get()))) {
            case CMARK_NODE_HTML_BLOCK:
            case CMARK_NODE_HTML_INLINE:
            case CMARK_NODE_LINK:
            case CMARK_NODE_IMAGE:
                checked.push_back(cmark_iter_get_node(iter.get()));
                break;
            default:
                break;
            }
        }
    }
    // Innermost first, so that a node is handled before an outer one moves it.
    for (auto node = checked.rbegin(); node != checked.rend(); ++node) {
        switch (cmark_node_get_type(*node)) {
        case CMARK_NODE_LINK:
            checkLink(*node);
            break;
        case CMARK_NODE_IMAGE:
            checkImage(*node);
            break;
        default:
            showAsText(*node);
        }
    }
    // Safe mode as well: it would still drop raw HTML and script addresses that slipped through.
    const Text html(cmark_render_html(document.get(), CMARK_OPT_SAFE));
    return html ? std::string(html.get()) : std::string();
}

} // namespace CatalogueServer
