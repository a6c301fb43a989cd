#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace CatalogueServer {

struct ServerOptions
{
    static constexpr int MaxPageSize = 1000;
    static constexpr int MaxDemoRecords = 1'000'000;

    enum class Command
    {
        Serve,
        Import,
        Export,
        User
    };

    std::string bind = "127.0.0.1";
    int port = 8088;                // 0 picks a free port
    std::filesystem::path database; // a file, or a postgresql:// connection URI
    bool defaultDatabase = false;   // no --db given: the per-user file, whose folder may be made
    int pageSize = 20;
    std::string publicUrl; // empty: derived from bind address and port
    int threads = defaultThreads();
    int searchThreads = std::max(1, defaultThreads() / 2);
    int maxConnections = 10'000;
    int maxConnectionsPerClient = 64;
    int firstByteTimeoutSeconds = 5;
    int idleTimeoutSeconds = 15;
    int cacheMilliseconds = 1000;
    bool accessLog = true;
    bool help = false;

    static constexpr int MaxThreads = 64;
    static constexpr int MaxConnections = 100'000;
    static constexpr int MaxIdleTimeout = 3600;
    static constexpr int MaxCacheMilliseconds = 60'000;

    // One per processor.
    static int defaultThreads();
    Command command = Command::Serve;
    std::string transferFile;   // import or export; "-" for standard input or output
    std::string transferFormat; // "csv", "jsonl", or empty to go by the file's extension
    bool skipBad = false;
    bool empty = false; // a new catalogue starts without demo data
    int demoRecords = 540;
    std::string userAction; // user: add, passwd or remove
    std::string userName;
    std::string trustedProxy; // a proxy's address that may vouch for https to the admin area
};

struct ServerOptionsParse
{
    ServerOptions options;
    std::string error;

    bool ok() const { return error.empty(); }
};

// Accepts "--name value" and "--name=value". An unset --db falls back to
// defaultDatabasePath(); an error is left in `error` when it cannot be found either.
ServerOptionsParse parseServerOptions(const std::vector<std::string> &arguments);

std::string usageText();

// $XDG_DATA_HOME/dorvane/catalogue.sqlite, else ~/.local/share/dorvane/catalogue.sqlite;
// empty when neither variable is usable.
std::filesystem::path defaultDatabasePath();

// http://HOST:PORT/ for what the server listens on; a wildcard address becomes loopback.
std::string listeningUrl(const std::string &bind, int port);
std::string defaultPublicUrl(const std::string &bind, int port);

// The URL ending in '/'.
std::string withTrailingSlash(std::string url);

} // namespace CatalogueServer
