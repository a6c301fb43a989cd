#include "server_options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

namespace CatalogueServer {

namespace {

std::optional<int> parseNumber(std::string_view text, int minimum, int maximum)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

// The options that take a whole number in a range, and where it goes.
struct NumberOption
{
    std::string_view name;
    int ServerOptions::*member;
    int minimum;
    int maximum;
    std::string_view unit; // said in the error, e.g. "of seconds "
};

constexpr NumberOption NumberOptions[] = {
    {"--port", &ServerOptions::port, 0, 65535, ""},
    {"--page-size", &ServerOptions::pageSize, 1, ServerOptions::MaxPageSize, ""},
    {"--threads", &ServerOptions::threads, 1, ServerOptions::MaxThreads, ""},
    {"--search-threads", &ServerOptions::searchThreads, 1, ServerOptions::MaxThreads, ""},
    {"--max-connections", &ServerOptions::maxConnections, 1, ServerOptions::MaxConnections, ""},
    {"--max-connections-per-client", &ServerOptions::maxConnectionsPerClient, 1,
     ServerOptions::MaxConnections, ""},
    {"--first-byte-timeout", &ServerOptions::firstByteTimeoutSeconds, 1,
     ServerOptions::MaxIdleTimeout, "of seconds "},
    {"--idle-timeout", &ServerOptions::idleTimeoutSeconds, 1, ServerOptions::MaxIdleTimeout,
     "of seconds "},
    {"--cache-ms", &ServerOptions::cacheMilliseconds, 0, ServerOptions::MaxCacheMilliseconds,
     "of milliseconds "},
    {"--demo-records", &ServerOptions::demoRecords, 1, ServerOptions::MaxDemoRecords, ""},
};

const NumberOption *numberOption(std::string_view name)
{
    for (const NumberOption &option : NumberOptions) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

std::filesystem::path absoluteFromEnvironment(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

std::string hostForUrl(const std::string &host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

ServerOptionsParse parseServerOptions(const std::vector<std::string> &arguments)
{
    ServerOptionsParse result;
    ServerOptions &options = result.options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> value;
        if (const auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
            return result;
        }
        if (name == "user" && options.command == ServerOptions::Command::Serve && !value) {
            if (i + 2 >= arguments.size()) {
                result.error = "user needs add, passwd or remove and a user name";
                return result;
            }
            options.command = ServerOptions::Command::User;
            options.userAction = arguments[++i];
            options.userName = arguments[++i];
            if (options.userAction != "add" && options.userAction != "passwd" &&
                options.userAction != "remove") {
                result.error = "user takes add, passwd or remove";
                return result;
            }
            continue;
        }
        if (!name.starts_with("-") && options.command == ServerOptions::Command::Serve && !value) {
            if (name != "import" && name != "export") {
                result.error = "unknown command: " + name;
                return result;
            }
            if (i + 1 >= arguments.size()) {
                result.error = name + " needs a file name, or - for standard " +
                               (name == "import" ? "input" : "output");
                return result;
            }
            options.command =
                name == "import" ? ServerOptions::Command::Import : ServerOptions::Command::Export;
            options.transferFile = arguments[++i];
            if (options.transferFile.empty()) {
                result.error = name + " needs a file name";
                return result;
            }
            continue;
        }
        if ((name == "--skip-bad" || name == "--empty") && !value) {
            (name == "--empty" ? options.empty : options.skipBad) = true;
            continue;
        }
        if (name == "--no-access-log" && !value) {
            options.accessLog = false;
            continue;
        }
        const bool takesValue = name == "--bind" || name == "--db" || name == "--public-url" ||
                                name == "--format" || name == "--trusted-proxy" ||
                                numberOption(name);
        if (!takesValue) {
            result.error = "unknown option: " + arguments[i];
            return result;
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                result.error = name + " needs a value";
                return result;
            }
            value = arguments[++i];
        }
        if (name == "--bind") {
            if (value->empty()) {
                result.error = "--bind needs an address";
                return result;
            }
            options.bind = *value;
        } else if (const NumberOption *number = numberOption(name)) {
            const auto parsed = parseNumber(*value, number->minimum, number->maximum);
            if (!parsed) {
                result.error = std::string(number->name) + " must be a number " +
                               std::string(number->unit) + "from " +
                               std::to_string(number->minimum) + " to " +
                               std::to_string(number->maximum);
                return result;
            }
            options.*(number->member) = *parsed;
        } else if (name == "--db") {
            if (value->empty()) {
                result.error = "--db needs a file name";
                return result;
            }
            options.database = *value;
        } else if (name == "--trusted-proxy") {
            if (value->empty()) {
                result.error = "--trusted-proxy needs an address";
                return result;
            }
            options.trustedProxy = *value;
        } else if (name == "--format") {
            if (*value != "csv" && *value != "jsonl") {
                result.error = "--format must be csv or jsonl";
                return result;
            }
            options.transferFormat = *value;
        } else {
            if (value->find("://") == std::string::npos) {
                result.error = "--public-url must be an absolute URL such as http://host:8088/";
                return result;
            }
            options.publicUrl = withTrailingSlash(*value);
        }
    }
    if (options.skipBad && options.command != ServerOptions::Command::Import) {
        result.error = "--skip-bad goes with import";
        return result;
    }
    if (!options.transferFormat.empty() && options.command == ServerOptions::Command::Serve) {
        result.error = "--format goes with import or export";
        return result;
    }
    if (options.transferFile == "-" && options.transferFormat.empty()) {
        result.error = "with - for standard input or output, --format csv or jsonl is needed";
        return result;
    }
    if (options.database.empty()) {
        options.database = defaultDatabasePath();
        options.defaultDatabase = true;
        if (options.database.empty())
            result.error = "no --db given and neither XDG_DATA_HOME nor HOME is set";
    }
    return result;
}

std::string usageText()
{
    return "Usage: catalogue-server [options]\n"
           "       catalogue-server [options] import FILE [--skip-bad] [--format csv|jsonl]\n"
           "       catalogue-server [options] export FILE [--format csv|jsonl]\n"
           "       catalogue-server [options] user add|passwd|remove NAME\n"
           "Serves the resource catalogue, its home page and description pages over HTTP, or\n"
           "loads a catalogue into the database or writes it out.\n"
           "\n"
           "  --bind ADDRESS      address to listen on (default 127.0.0.1)\n"
           "  --port PORT         port to listen on, 0 for any free port (default 8088)\n"
           "  --db FILE|URI       catalogue database: an SQLite file, created when missing\n"
           "                      in a folder that exists,\n"
           "                      or postgresql://USER@HOST:PORT/NAME (the tables are created\n"
           "                      when missing) (default $XDG_DATA_HOME/dorvane/catalogue.sqlite)\n"
           "  --empty             a new catalogue starts empty instead of with demo data\n"
           "  --demo-records N    demo records in a new catalogue, 1 to 1000000 (default 540)\n"
           "  --page-size N       records per page, 1 to 1000 (default 20)\n"
           "  --public-url URL    base of the description page links\n"
           "                      (default http://ADDRESS:PORT/)\n"
           "  --threads N         threads serving connections, 1 to 64\n"
           "                      (default one per processor)\n"
           "  --search-threads N  threads answering searches, apart from all other requests,\n"
           "                      1 to 64 (default half the processors, at least 1)\n"
           "  --max-connections N open connections at most (default 10000, fewer when the\n"
           "                      limit of open files is lower)\n"
           "  --max-connections-per-client N\n"
           "                      open connections from one client address (default 64)\n"
           "  --first-byte-timeout S\n"
           "                      close a new connection that sends no request for S seconds\n"
           "                      (default 5)\n"
           "  --idle-timeout S    close a connection silent for S seconds once it has sent a\n"
           "                      request (default 15)\n"
           "  --cache-ms MS       reuse an answer for MS milliseconds, 0 never (default 1000)\n"
           "  --no-access-log     do not log each request to standard error\n"
           "  --trusted-proxy ADDRESS\n"
           "                      a proxy that may open the admin area for clients it served\n"
           "                      over https (it sends X-Forwarded-Proto: https)\n"
           "  --skip-bad          import: write the good rows and report the bad ones\n"
           "  --format FORMAT     import, export: csv or jsonl, for a FILE named -\n"
           "  --help              show this help\n"
           "\n"
           "\n"
           "Each request is logged to standard error in the Common Log Format.\n"
           "SIGTERM or SIGINT stops the server once the requests in progress are answered.\n"
           "\n"
           "The admin area at /admin/ opens once a user exists: user add NAME reads the\n"
           "password twice from standard input (12 characters at least). It is served over\n"
           "TLS, to this machine, or through --trusted-proxy only.\n"
           "\n"
           "Import and export: the format follows the extension, .csv or .jsonl; FILE - means\n"
           "standard input or output and then needs --format. One row per resource:\n"
           "  CSV (RFC 4180, UTF-8, header row): id,category,title,password,time_added,downloads\n"
           "    where downloads is a JSON array: [{\"label\":\"...\",\"url\":\"...\"}, ...]\n"
           "  JSON Lines: {\"id\":1,\"category\":\"...\",\"title\":\"...\",\"password\":\"...\",\n"
           "    \"time_added\":\"2019-03-01 "
           "08:00:00\",\"downloads\":[{\"label\":\"...\",\"url\":\"...\"}]}\n"
           "The id is optional (1 to 16777215); a row with the id of a stored resource replaces\n"
           "it. time_added is a real time as YYYY-MM-DD HH:MM:SS. Every row is checked first:\n"
           "valid UTF-8, no U+0000, U+0001, U+0002 or ?TtbBa? in any field, no /*/ or /**/ in\n"
           "labels and URLs, URLs with a download scheme (http, https, ftp, magnet, ed2k,\n"
           "thunder, flashget, qqdl). A bad row is reported with its line; then nothing is\n"
           "written, unless --skip-bad, which writes the good rows.\n";
}

int ServerOptions::defaultThreads()
{
    return static_cast<int>(
        std::clamp(std::thread::hardware_concurrency(), 1U, static_cast<unsigned>(MaxThreads)));
}

std::filesystem::path defaultDatabasePath()
{
    std::filesystem::path dataHome = absoluteFromEnvironment("XDG_DATA_HOME");
    if (dataHome.empty()) {
        const std::filesystem::path home = absoluteFromEnvironment("HOME");
        if (home.empty())
            return {};
        dataHome = home / ".local" / "share";
    }
    return dataHome / "dorvane" / "catalogue.sqlite";
}

std::string listeningUrl(const std::string &bind, int port)
{
    return "http://" + hostForUrl(bind) + ":" + std::to_string(port) + "/";
}

std::string defaultPublicUrl(const std::string &bind, int port)
{
    if (bind == "0.0.0.0")
        return listeningUrl("127.0.0.1", port);
    if (bind == "::")
        return listeningUrl("::1", port);
    return listeningUrl(bind, port);
}

std::string withTrailingSlash(std::string url)
{
    if (url.empty() || url.back() != '/')
        url += '/';
    return url;
}

} // namespace CatalogueServer
