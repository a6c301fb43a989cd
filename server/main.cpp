/*
 * Starts the catalogue server, or runs a one-off subcommand on the catalogue and exits. Options
 * are parsed first, and then the catalogue location is resolved. The user subcommand and every
 * other non-serving subcommand return their own exit status before anything is served. Serving
 * follows a fixed order: read the TLS files, open the catalogue and the admin tables, size the
 * connection limit, bind the socket, and only then build the routes, because they need the bound
 * port. After that it starts the server, waits for a stop signal and shuts down within a grace
 * period.
 */
#include "admin/admin_area.h"
#include "admin/admin_gate.h"
#include "admin/admin_secrets.h"
#include "admin/admin_store.h"
#include "admin/user_command.h"
#include "catalogue_location.h"
#include "http/catalogue_routes.h"
#include "http/http_exchange.h"
#include "http/http_server.h"
#include "http/operations_routes.h"
#include "http/request_log.h"
#include "server_commands.h"
#include "server_options.h"
#include "signal_waiter.h"
#include "store/catalogue_store.h"
#include "tls_files.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace CatalogueServer;

namespace {

// Raises the soft limit of open files as far as the hard one allows, and says how many
// connections fit under it beside the listening socket, the catalogue and the log.
int connectionsTheProcessCanOpen()
{
    // Descriptors kept back for the listening socket, the catalogue, the log and similar files.
    // With a soft limit of 1024 this gives 1024 − 64 = 960 connections. A limit of 10 is clamped
    // up to 65, so the result is 1, never zero or less.
    constexpr rlim_t Reserved = 64;
    rlimit limit{};
    // When the limit cannot be read, it allows a single connection rather than guessing.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // setrlimit may fail, so the limit is read again and the value used is always the one
        // actually in force.
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    // An unlimited soft limit puts no cap on connections, so in main the min leaves
    // --max-connections unchanged.
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<int>::max();
    return static_cast<int>(
        std::clamp<rlim_t>(limit.rlim_cur, Reserved + 1, std::numeric_limits<int>::max()) -
        Reserved);
}

// How long requests already begun may take to finish once a stop is asked for.
constexpr std::chrono::seconds ShutdownGrace{10};

// Searches beyond these wait for no worker: they are answered 503 at once, so a crowd of them
// costs no memory and tells its clients to slow down. Others are cheap and wait longer.
constexpr int SearchesWaitingPerThread = 8;
constexpr int OthersWaiting = 1024;

std::string storeName(const std::string &location)
{
    return (isPostgresLocation(location) ? "the PostgreSQL catalogue " : "the SQLite catalogue ") +
           shownLocation(location);
}

// Serving alone seeds a new catalogue: the per-user one unless --empty, or any one with an
// explicit --demo-records.
NewCatalogue newServedCatalogue(const ServerOptions &options, const CatalogueLocation &location)
{
    // An explicit --demo-records seeds even a catalogue named by --db, with that many records.
    if (options.demoRecordsGiven)
        return NewCatalogue{false, options.demoRecords};
    // The first field is true when the catalogue starts unseeded. Default location without --empty
    // gives {false, demoRecords}. A --db location with neither flag gives {true, 0}.
    const bool seeds = location.source == CatalogueLocation::Source::Default && !options.empty;
    return NewCatalogue{!seeds, seeds ? options.demoRecords : 0};
}

} // namespace

int main(int argc, char **argv)
{
    // Drops argv[0]. The min keeps the range empty rather than invalid when argc is 0.
    const ServerOptionsParse parse =
        parseServerOptions(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    // Help or version text was asked for; it is printed, and the exit is a success.
    if (!parse.output.empty()) {
        std::cout << parse.output;
        return 0;
    }
    if (!parse.ok()) {
        std::cerr << "catalogue-server: " << parse.error
                  << "\nRun catalogue-server --help for the options.\n";
        return 2;
    }
    const ServerOptions &options = parse.options;
    const CatalogueLocation location = resolveCatalogueLocation(options);
    if (!location.ok()) {
        std::cerr << "catalogue-server: " << location.error << "\n";
        return 1;
    }
    // The warning is given only for a PostgreSQL location given on the command line. The
    // environment variable and --db-file do not put it in the process list.
    if (location.source == CatalogueLocation::Source::CommandLine &&
        isPostgresLocation(location.location))
        std::cerr << "catalogue-server: warning: other local users can read a --db URI in the "
                     "process list; give it in "
                  << CatalogueLocationVariable << " or with --db-file instead\n";

    // The address is passed to sameAddress against itself. When that comparison fails, the option
    // is refused as a usage error before any catalogue is opened.
    if (!options.trustedProxy.empty() && !sameAddress(options.trustedProxy, options.trustedProxy)) {
        std::cerr << "catalogue-server: --trusted-proxy needs an IP address\n";
        return 2;
    }
    // Account management reads passwords from standard input, so it gets the streams and not the
    // command table.
    if (options.command == ServerOptions::Command::User)
        return runUserCommand(location.location, options.userAction, options.userName, std::cin,
                              std::cerr);
    // Every other non-serving subcommand is dispatched here, and its return value becomes the exit
    // status.
    if (options.command != ServerOptions::Command::Serve)
        return runCommand(options, location.location);

    // Read before the catalogue is opened, so that a start which cannot serve creates nothing.
    TlsFiles tlsFiles;
    if (options.command == ServerOptions::Command::Serve && !options.tlsCertificateFile.empty()) {
        std::string error;
        if (!readTlsFiles(options.tlsCertificateFile, options.tlsKeyFile, tlsFiles, error)) {
            std::cerr << "catalogue-server: " << error << "\n";
            return 1;
        }
    }

    std::unique_ptr<CatalogueRepository> repository;
    try {
        // Only the default per-user location gets its parent folders created. A location from --db
        // or the environment must already have its folder.
        if (location.source == CatalogueLocation::Source::Default)
            std::filesystem::create_directories(
                std::filesystem::path(location.location).parent_path());
        repository = openCatalogue(location.location, newServedCatalogue(options, location));
    } catch (const std::exception &error) {
        std::cerr << "catalogue-server: cannot open the catalogue "
                  << shownLocation(location.location) << ": " << error.what() << "\n";
        return 1;
    }

    std::unique_ptr<AdminStore> adminStore;
    try {
        // A failed start of the secret source is turned into an exception, so it takes the same
        // exit path as a failure to open the admin store.
        if (!AdminSecrets::start())
            throw std::runtime_error("no source of randomness");
        adminStore = openAdminStore(location.location);
    } catch (const std::exception &error) {
        std::cerr << "catalogue-server: cannot open the admin tables: " << error.what() << "\n";
        return 1;
    }
    AdminArea admin(*repository, *adminStore, options.trustedProxy);

    // A client hanging up mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    SignalWaiter signals;

    // Takes the smaller of the requested limit and what the open-file limit allows. The message
    // below is printed only when the latter was lower.
    const int maxConnections = std::min(options.maxConnections, connectionsTheProcessCanOpen());
    if (maxConnections < options.maxConnections)
        std::cerr << "catalogue-server: open files are limited, serving at most " << maxConnections
                  << " connections\n";

    // The search queue grows with the search threads: 4 search threads leave 4 × 8 = 32 searches
    // waiting before 503s begin.
    HttpServerSettings settings{.bind = options.bind,
                                .port = options.port,
                                .threads = options.threads,
                                .searchThreads = options.searchThreads,
                                .searchQueue = options.searchThreads * SearchesWaitingPerThread,
                                .otherQueue = OthersWaiting,
                                .maxConnections = maxConnections,
                                .maxConnectionsPerClient = options.maxConnectionsPerClient,
                                .firstByteTimeoutSeconds = options.firstByteTimeoutSeconds,
                                .idleTimeoutSeconds = options.idleTimeoutSeconds,
                                .tlsCertificate = std::move(tlsFiles.certificate),
                                .tlsKey = std::move(tlsFiles.key),
                                .formTargetPrefix = AdminArea::FormTargetPrefix};
    const bool tls = settings.tls();

    const RequestLog requestLog(stderr);
    ServerMetrics metrics;
    OperationsRoutes operations(*repository, metrics, options.metricsPublic);
    std::unique_ptr<CatalogueRoutes> routes;
    // The handler tries the operations routes first, then the admin area by path, then the
    // catalogue routes. routes is captured by reference and is still null here, so no request may
    // be answered until it is assigned below.
    HttpServer server(
        std::move(settings),
        [&routes, &operations, &admin](const HttpRequest &request) {
            if (std::optional<HttpAnswer> answer = operations.answer(request))
                return std::move(*answer);
            return AdminArea::isAdminPath(request.target) ? admin.answer(request)
                                                          : routes->answer(request);
        },
        &CatalogueRoutes::isSearch,
        [&routes](const HttpRequest &request) { return routes->keptAnswer(request); },
        options.accessLog ? &requestLog : nullptr);
    // Only requests that ended with a status are counted in the metrics; entries without one are
    // left out.
    server.setRequestEnded([&metrics](const RequestLogEntry &ended) {
        if (ended.status)
            metrics.countRequest(ended.target, *ended.status, ended.duration);
    });
    std::string error;
    if (!server.listen(error)) {
        std::cerr << "catalogue-server: " << error << "\n";
        return 1;
    }
    // Description links need the port, which is known once the socket is bound.
    const int port = server.port();
    // Built between listen() and start(): the port is known by now, and no request has been served
    // yet through the handlers that dereference routes.
    routes = std::make_unique<CatalogueRoutes>(
        *repository,
        options.publicUrl.empty() ? defaultPublicUrl(options.bind, port, tls) : options.publicUrl,
        options.pageSize, std::chrono::milliseconds(options.cacheMilliseconds));
    routes->countStoreErrorsIn(metrics);
    if (!server.start(error)) {
        std::cerr << "catalogue-server: " << error << "\n";
        return 1;
    }

    std::cerr << versionText() << ": serving " << storeName(location.location) << " at "
              << listeningUrl(options.bind, port, tls) << "\n";
    if (options.publicUrl.empty() && !isLoopbackAddress(options.bind))
        std::cerr << "catalogue-server: warning: " << options.bind
                  << " is not a loopback address, but without --public-url the description "
                     "links name "
                  << defaultPublicUrl(options.bind, port, tls)
                  << "; give --public-url with the address clients reach\n";
    std::cout << "listening on " << listeningUrl(options.bind, port, tls) << std::endl;

    // Blocks until a stop signal arrives. The server then gets ShutdownGrace to finish requests
    // already begun before every connection is closed.
    const int signal = signals.wait();
    server.shutdown(ShutdownGrace);
    if (signal != 0)
        std::cerr << "stopped by signal " << signal << "\n";
    return 0;
}
