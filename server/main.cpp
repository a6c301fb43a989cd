#include "catalogue_repository.h"
#include "catalogue_routes.h"
#include "demo_catalogue.h"
#include "http_server.h"
#include "request_log.h"
#include "server_options.h"
#include "signal_waiter.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace CatalogueServer;

namespace {

std::unique_ptr<CatalogueRepository> openCatalogue(const std::filesystem::path &file)
{
    if (!std::filesystem::exists(file)) {
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path());
        CatalogueRepository::createFile(file, DemoCatalogue::generate());
        std::cerr << "created " << file.string() << " with " << DemoCatalogue::EntryCount
                  << " demo records\n";
    }
    return std::make_unique<CatalogueRepository>(file);
}

// How long requests already begun may take to finish once a stop is asked for.
constexpr std::chrono::seconds ShutdownGrace{10};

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

    // A client hanging up mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    SignalWaiter signals;

    std::unique_ptr<CatalogueRepository> repository;
    try {
        repository = openCatalogue(options.database);
    } catch (const std::exception &error) {
        std::cerr << "catalogue-server: cannot open the catalogue " << options.database.string()
                  << ": " << error.what() << "\n";
        return 1;
    }

    const RequestLog requestLog(stderr);
    std::unique_ptr<CatalogueRoutes> routes;
    HttpServer server(
        HttpServerSettings{options.bind, options.port, options.threads, options.maxConnections,
                           options.idleTimeoutSeconds},
        [&routes](const HttpRequest &request) { return routes->answer(request); },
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
