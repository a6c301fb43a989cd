#pragma once

#include <string>
#include <string_view>

namespace CatalogueServer {

// HTML for Markdown that a site wrote, fit to show on a page that runs no script: raw HTML is
// shown as text, a link is kept only to an address a download may use, an image only from
// http or https; otherwise their text stands alone.
std::string markdownToHtml(std::string_view markdown);

} // namespace CatalogueServer
