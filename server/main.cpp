#include "catalogue_repository.h"
#include "catalogue_routes.h"
#include "demo_catalogue.h"
#include "server_options.h"
#include "signal_waiter.h"

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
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

int bindServer(httplib::Server &server, const ServerOptions &options)
{
    if (options.port == 0)
        return server.bind_to_any_port(options.bind);
    return server.bind_to_port(options.bind, options.port) ? options.port : -1;
}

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

    httplib::Server server;
    const int port = bindServer(server, options);
    if (port <= 0) {
        std::cerr << "catalogue-server: cannot listen on " << options.bind << " port "
                  << options.port << "\n";
        return 1;
    }
    CatalogueRoutes routes(*repository,
                           options.publicUrl.empty() ? defaultPublicUrl(options.bind, port)
                                                     : options.publicUrl,
                           options.pageSize);
    routes.install(server);

    std::cout << "listening on " << listeningUrl(options.bind, port) << std::endl;

    bool listenerFailed = false;
    std::thread listener([&] {
        listenerFailed = !server.listen_after_bind();
        SignalWaiter::wake();
    });
    const int signal = signals.wait();
    server.stop();
    listener.join();
    if (signal != 0)
        std::cerr << "stopped by signal " << signal << "\n";
    return listenerFailed && signal == 0 ? 1 : 0;
}
