#pragma once

#include "store/catalogue_entry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CatalogueServer::HtmlPages {

// Safe in text and in quoted attribute values.
std::string escape(std::string_view text);

// Whether a download address may become a link: only addresses the client would hand to the
// desktop, by the rule the client itself uses.
bool isLinkable(std::string_view url);

// A whole page: the title escaped, the style sheet inline, the content as it is.
std::string document(std::string_view title, std::string_view style, std::string_view content);

std::string homePage(std::int64_t total, const std::vector<CategoryCount> &categories,
                     const std::vector<CatalogueEntry> &newest);
std::string detailPage(const CatalogueEntry &entry);
std::string notFoundPage();

} // namespace CatalogueServer::HtmlPages
