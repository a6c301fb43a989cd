#pragma once

#include <string>

namespace CatalogueServer {

struct ServerOptions;

// Where the catalogue is and how it was named, since a location given on the command line
// shows in the process list and only the per-user default may have its folder made.
struct CatalogueLocation
{
    enum class Source
    {
        CommandLine, // --db
        File,        // --db-file
        Environment, // CATALOGUE_SERVER_DB
        Default      // the per-user file
    };

    std::string location; // an SQLite file or a postgresql:// URI
    Source source = Source::Default;
    std::string error; // why there is no location

    bool ok() const { return error.empty(); }
};

inline constexpr char CatalogueLocationVariable[] = "CATALOGUE_SERVER_DB";

// --db, then --db-file, then CATALOGUE_SERVER_DB, then the per-user default. A --db-file is
// refused unless it is a regular file that no one but its owner may read or write.
CatalogueLocation resolveCatalogueLocation(const ServerOptions &options);

} // namespace CatalogueServer
