#include "store/catalogue_store.h"

#include "store/demo_catalogue.h"
#include "store/postgres_catalogue.h"
#include "store/sqlite_catalogue.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace CatalogueServer {

namespace {

void fillNew(CatalogueImport &import, const NewCatalogue &start)
{
    if (!start.empty)
        DemoCatalogue::generate(start.demoRecords,
                                [&](const CatalogueEntry &entry) { import.put(entry); });
}

void reportNew(const std::string &location, const NewCatalogue &start)
{
    std::cerr << "created " << location << " with " << (start.empty ? 0 : start.demoRecords)
              << " demo records\n";
}

} // namespace

bool isPostgresLocation(std::string_view location)
{
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string shownLocation(std::string_view location)
{
    if (!isPostgresLocation(location))
        return std::string(location);
    std::string shown(location);
    // isPostgresLocation guarantees a "://", so the authority starts three characters past it; it
    // ends at the first '/', '?' or '#', or at the end of the text.
    const std::size_t authority = shown.find("://") + 3;
    const std::size_t authorityEnd = std::min(shown.find_first_of("/?#", authority), shown.size());
    const std::size_t at = shown.rfind('@', authorityEnd);
    if (at != std::string::npos && at >= authority) {
        const std::size_t colon = shown.find(':', authority);
        // Only a colon before the '@' opens a password; one after it starts the port, so
        // "u:pw@h:5432" becomes "u:***@h:5432", while "u@h:5432" is left as it is.
        if (colon < at)
            shown.replace(colon + 1, at - colon - 1, "***");
    }
    // Each parameter begins at the '?' or an '&', and a value is masked only when the name right
    // after it is exactly password, so "?x=1&password=pw" ends in "&password=***".
    for (std::size_t from = shown.find('?'); from != std::string::npos;) {
        const std::size_t end = std::min(shown.find('&', from + 1), shown.size());
        if (shown.compare(from + 1, 9, "password=") == 0)
            shown.replace(from + 10, end - from - 10, "***");
        from = shown.find('&', from + 1);
    }
    return shown;
}

std::unique_ptr<CatalogueRepository> openCatalogue(const std::string &location,
                                                   const NewCatalogue &start, OpenMode mode)
{
    if (isPostgresLocation(location)) {
        return std::make_unique<PostgresCatalogue>(location, [&](CatalogueImport &import) {
            if (mode == OpenMode::ExistingOnly)
                return;
            fillNew(import, start);
            reportNew("the PostgreSQL catalogue", start);
        });
    }
    const std::filesystem::path file(location);
    if (!std::filesystem::exists(file)) {
        if (mode == OpenMode::ExistingOnly)
            throw std::runtime_error("it does not exist");
        // A mistyped folder must not quietly become a new catalogue somewhere else.
        if (file.has_parent_path() && !std::filesystem::is_directory(file.parent_path()))
            throw std::runtime_error("its folder " + file.parent_path().string() +
                                     " does not exist");
        SqliteCatalogue::createFile(file, [&](CatalogueImport &import) { fillNew(import, start); });
        reportNew(location, start);
    }
    return std::make_unique<SqliteCatalogue>(file);
}

} // namespace CatalogueServer
