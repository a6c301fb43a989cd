#include "catalogue_routes.h"
#include "catalogue_store.h"
#include "catalogue_transfer.h"
#include "server_options.h"
#include "signal_waiter.h"

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
        repository = openCatalogue(options.database.string(),
                                   NewCatalogue{options.empty, options.demoRecords});
    } catch (const std::exception &error) {
        std::cerr << "catalogue-server: cannot open the catalogue " << options.database.string()
                  << ": " << error.what() << "\n";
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

    // A client hanging up mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    SignalWaiter signals;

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
