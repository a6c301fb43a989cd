#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace CatalogueServer {

struct ServerOptions
{
    static constexpr int MaxPageSize = 1000;
    static constexpr int MaxDemoRecords = 1'000'000;
    static constexpr int DefaultDemoRecords = 540;

    // Serving when no subcommand is given.
    enum class Command
    {
        Serve,
        Import,
        Export,
        Remove,
        Show,
        Backup,
        User
    };

    std::string bind = "127.0.0.1";
    int port = 8088;          // 0 picks a free port
    std::string database;     // --db: a file, or a postgresql:// connection URI
    std::string databaseFile; // --db-file: a file holding the location on its first line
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
    std::filesystem::path tlsCertificateFile; // both or neither: serve over TLS
    std::filesystem::path tlsKeyFile;
    bool metricsPublic = false; // metrics for every peer, not only loopback

    static constexpr int MaxThreads = 64;
    static constexpr int MaxConnections = 100'000;
    static constexpr int MaxIdleTimeout = 3600;
    static constexpr int MaxCacheMilliseconds = 60'000;

    // One per processor.
    static int defaultThreads();
    Command command = Command::Serve;
    std::string file;           // import, export, backup; "-" for standard input or output
    std::string transferFormat; // "csv", "jsonl", or empty to go by the file's extension
    bool skipBad = false;
    bool replace = false;          // import: the catalogue becomes exactly the file's rows
    std::vector<std::int64_t> ids; // remove, show
    bool empty = false;            // a new served catalogue starts without demo data
    int demoRecords = DefaultDemoRecords;
    bool demoRecordsGiven = false; // --demo-records seeds even a catalogue named by --db
    std::string userAction;        // user: add, passwd or remove
    std::string userName;
    std::string trustedProxy; // a proxy's address that may vouch for https to the admin area
};

struct ServerOptionsParse
{
    ServerOptions options;
    std::string output; // --help or --version: print it and stop
    std::string error;  // a usage error

    bool ok() const { return error.empty(); }
};

// Accepts "--name value" and "--name=value"; the options of the server may stand before or
// after the subcommand.
ServerOptionsParse parseServerOptions(const std::vector<std::string> &arguments);

std::string usageText();
std::string versionText(); // "catalogue-server X.Y.Z"

// $XDG_DATA_HOME/dorvane/catalogue.sqlite, else ~/.local/share/dorvane/catalogue.sqlite;
// empty when neither variable is usable.
std::filesystem::path defaultDatabasePath();

// http://HOST:PORT/, or https:// with TLS, for what the server listens on; a wildcard address
// becomes loopback in the public URL.
std::string listeningUrl(const std::string &bind, int port, bool tls = false);
std::string defaultPublicUrl(const std::string &bind, int port, bool tls = false);

// The URL ending in '/'.
std::string withTrailingSlash(std::string url);

} // namespace CatalogueServer
