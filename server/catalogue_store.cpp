#include "catalogue_store.h"

#include "demo_catalogue.h"
#include "postgres_catalogue.h"
#include "sqlite_catalogue.h"

#include <filesystem>
#include <iostream>

namespace CatalogueServer {

namespace {

void fillNew(CatalogueImport &import, const NewCatalogue &start)
{
    // start.empty skips the demo records, and reportNew then prints 0.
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

std::unique_ptr<CatalogueRepository> openCatalogue(const std::string &location,
                                                   const NewCatalogue &start)
{
    if (isPostgresLocation(location)) {
        return std::make_unique<PostgresCatalogue>(location, [&](CatalogueImport &import) {
            fillNew(import, start);
            reportNew("the PostgreSQL catalogue", start);
        });
    }
    const std::filesystem::path file(location);
    // The SQLite file, with its parent directories, is created only when missing; an existing file
    // is opened as it is.
    if (!std::filesystem::exists(file)) {
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path());
        SqliteCatalogue::createFile(file, [&](CatalogueImport &import) { fillNew(import, start); });
        reportNew(location, start);
    }
    return std::make_unique<SqliteCatalogue>(file);
}

} // namespace CatalogueServer
