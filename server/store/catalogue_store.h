#pragma once

#include "store/catalogue_repository.h"

#include <memory>
#include <string>
#include <string_view>

namespace CatalogueServer {

// What a catalogue that does not exist yet starts with.
struct NewCatalogue
{
    bool empty = false;
    int demoRecords = 540;
};

enum class OpenMode
{
    CreateWhenMissing,
    ExistingOnly // a missing catalogue is an error, and nothing is created or seeded
};

bool isPostgresLocation(std::string_view location);

// The location as it may be shown or logged: a PostgreSQL URI loses its password, whether it
// stands in the user part or in a password= parameter.
std::string shownLocation(std::string_view location);

// An SQLite file (created when missing) or a PostgreSQL database named by a postgresql:// URI
// (its tables created when missing). Throws when the catalogue cannot be opened.
std::unique_ptr<CatalogueRepository> openCatalogue(const std::string &location,
                                                   const NewCatalogue &start,
                                                   OpenMode mode = OpenMode::CreateWhenMissing);

} // namespace CatalogueServer
