#include "admin/admin_area.h"
#include "admin/admin_gate.h"
#include "admin/admin_secrets.h"
#include "admin/admin_store.h"
#include "admin/user_command.h"
#include "http/catalogue_routes.h"
#include "http/http_server.h"
#include "http/request_log.h"
#include "server_options.h"
#include "signal_waiter.h"
#include "store/catalogue_store.h"
#include "transfer/catalogue_transfer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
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

std::optional<CatalogueTransfer::Format> transferFormat(const ServerOptions &options)
{
    if (!options.transferFormat.empty())
        return CatalogueTransfer::formatNamed(options.transferFormat);
    return CatalogueTransfer::formatOfFile(options.transferFile);
}

int importFile(CatalogueRepository &repository, const ServerOptions &options,
               CatalogueTransfer::Format format)
{
    std::ifstream file;
    if (options.transferFile != "-") {
        file.open(options.transferFile, std::ios::binary);
        if (!file) {
            std::cerr << "catalogue-server: cannot read " << options.transferFile << "\n";
            return 1;
        }
    }
    std::istream &input = options.transferFile == "-" ? std::cin : file;
    const auto report =
        CatalogueTransfer::importCatalogue(repository, input, format, options.skipBad, std::cerr);
    if (input.bad()) {
        std::cerr << "catalogue-server: reading " << options.transferFile << " failed\n";
        return 1;
    }
    if (!report.written) {
        std::cerr << "imported nothing: " << report.badRows << " of " << report.rows
                  << " rows are bad\n";
        return 1;
    }
    std::cerr << "imported " << report.imported << " rows";
    if (report.badRows > 0)
        std::cerr << ", skipped " << report.badRows << " bad rows";
    std::cerr << "\n";
    return 0;
}

// Writes next to the file and renames, so a failed export leaves no half-written file.
int exportFile(CatalogueRepository &repository, const ServerOptions &options,
               CatalogueTransfer::Format format)
{
    if (options.transferFile == "-") {
        CatalogueTransfer::exportCatalogue(repository, std::cout, format);
        std::cout.flush();
        return std::cout ? 0 : 1;
    }
    const std::filesystem::path target(options.transferFile);
    // A device or pipe (/dev/stdout, a FIFO) is written as it is; renaming over it would
    // replace it with a plain file.
    std::error_code statusError;
    const auto status = std::filesystem::status(target, statusError);
    if (!statusError && std::filesystem::exists(status) &&
        !std::filesystem::is_regular_file(status)) {
        std::ofstream output(target, std::ios::binary);
        const std::int64_t count =
            output ? CatalogueTransfer::exportCatalogue(repository, output, format) : 0;
        output.close();
        if (!output) {
            std::cerr << "catalogue-server: cannot write " << options.transferFile << "\n";
            return 1;
        }
        std::cerr << "exported " << count << " rows\n";
        return 0;
    }
    std::filesystem::path partial = target;
    partial += ".partial";
    std::int64_t count = 0;
    {
        std::ofstream output(partial, std::ios::binary | std::ios::trunc);
        if (output)
            count = CatalogueTransfer::exportCatalogue(repository, output, format);
        output.close();
        if (!output) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            std::cerr << "catalogue-server: cannot write " << options.transferFile << "\n";
            return 1;
        }
    }
    std::filesystem::rename(partial, target);
    std::cerr << "exported " << count << " rows\n";
    return 0;
}

// Raises the soft limit of open files as far as the hard one allows, and says how many
// connections fit under it beside the listening socket, the catalogue and the log.
int connectionsTheProcessCanOpen()
{
    constexpr rlim_t Reserved = 64;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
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

} // namespace

int main(int argc, char **argv)
{
    const ServerOptionsParse parse =
        parseServerOptions(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (parse.options.help) {
        std::cout << usageText();
        return 0;
    }
    if (!parse.ok()) {
        std::cerr << "catalogue-server: " << parse.error << "\n" << usageText();
        return 2;
    }
    const ServerOptions &options = parse.options;
    if (!options.trustedProxy.empty() && !sameAddress(options.trustedProxy, options.trustedProxy)) {
        std::cerr << "catalogue-server: --trusted-proxy needs an IP address\n";
        return 2;
    }
    if (options.command == ServerOptions::Command::User)
        return runUserCommand(options.database.string(), options.userAction, options.userName,
                              std::cin, std::cerr);

    std::optional<CatalogueTransfer::Format> format;
    if (options.command != ServerOptions::Command::Serve) {
        format = transferFormat(options);
        if (!format) {
            std::cerr << "catalogue-server: " << options.transferFile
                      << ": name a .csv or .jsonl file, or give --format csv|jsonl\n";
            return 2;
        }
    }

    std::unique_ptr<CatalogueRepository> repository;
    try {
        if (options.defaultDatabase)
            std::filesystem::create_directories(options.database.parent_path());
        repository = openCatalogue(options.database.string(),
                                   NewCatalogue{options.empty, options.demoRecords});
    } catch (const std::exception &error) {
        std::cerr << "catalogue-server: cannot open the catalogue "
                  << shownLocation(options.database.string()) << ": " << error.what() << "\n";
        return 1;
    }
    if (format) {
        try {
            return options.command == ServerOptions::Command::Import
                       ? importFile(*repository, options, *format)
                       : exportFile(*repository, options, *format);
        } catch (const std::exception &error) {
            std::cerr << "catalogue-server: " << error.what() << "\n";
            return 1;
        }
    }

    std::unique_ptr<AdminStore> adminStore;
    try {
        if (!AdminSecrets::start())
            throw std::runtime_error("no source of randomness");
        adminStore = openAdminStore(options.database.string());
    } catch (const std::exception &error) {
        std::cerr << "catalogue-server: cannot open the admin tables: " << error.what() << "\n";
        return 1;
    }
    AdminArea admin(*repository, *adminStore, options.trustedProxy);

    // A client hanging up mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    SignalWaiter signals;

    const int maxConnections = std::min(options.maxConnections, connectionsTheProcessCanOpen());
    if (maxConnections < options.maxConnections)
        std::cerr << "catalogue-server: open files are limited, serving at most " << maxConnections
                  << " connections\n";

    const RequestLog requestLog(stderr);
    std::unique_ptr<CatalogueRoutes> routes;
    HttpServer server(
        HttpServerSettings{options.bind, options.port, options.threads, options.searchThreads,
                           options.searchThreads * SearchesWaitingPerThread, OthersWaiting,
                           maxConnections, options.maxConnectionsPerClient,
                           options.firstByteTimeoutSeconds, options.idleTimeoutSeconds,
                           AdminArea::FormTargetPrefix},
        [&routes, &admin](const HttpRequest &request) {
            return AdminArea::isAdminPath(request.target) ? admin.answer(request)
                                                          : routes->answer(request);
        },
        &CatalogueRoutes::isSearch,
        [&routes](const HttpRequest &request) { return routes->keptAnswer(request); },
        options.accessLog ? &requestLog : nullptr);
    std::string error;
    if (!server.listen(error)) {
        std::cerr << "catalogue-server: " << error << "\n";
        return 1;
    }
    // Description links need the port, which is known once the socket is bound.
    const int port = server.port();
    routes = std::make_unique<CatalogueRoutes>(
        *repository,
        options.publicUrl.empty() ? defaultPublicUrl(options.bind, port) : options.publicUrl,
        options.pageSize, std::chrono::milliseconds(options.cacheMilliseconds));
    if (!server.start(error)) {
        std::cerr << "catalogue-server: " << error << "\n";
        return 1;
    }

    std::cout << "listening on " << listeningUrl(options.bind, port) << std::endl;

    const int signal = signals.wait();
    server.shutdown(ShutdownGrace);
    if (signal != 0)
        std::cerr << "stopped by signal " << signal << "\n";
    return 0;
}
