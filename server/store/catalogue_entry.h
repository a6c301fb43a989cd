#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CatalogueServer {

// One way to fetch a resource: what the user sees and the address handed to the desktop.
struct DownloadMethod
{
    std::string label;
    std::string url;

    friend bool operator==(const DownloadMethod &, const DownloadMethod &) = default;
};

// One stored catalogue resource. Text is UTF-8; timeAdded is "YYYY-MM-DD HH:MM:SS".
struct CatalogueEntry
{
    std::int64_t id = 0;
    std::string category;
    std::string title;
    std::string password;
    std::string timeAdded;
    std::vector<DownloadMethod> downloads;
    std::string description; // Markdown written by the site, may be empty

    friend bool operator==(const CatalogueEntry &, const CatalogueEntry &) = default;
};

struct CategoryCount
{
    std::string category;
    std::int64_t count = 0;
};

} // namespace CatalogueServer
