/*
 * Parses the command line into ServerOptions with CLI11 and provides the texts and defaults that
 * go with it. parseServerOptions registers the server options and one subcommand per Subcommands
 * row, and every subcommand falls through to the server options. It parses, and turns help and
 * version requests into output text and other parse errors into an error message. It then records
 * which subcommand was chosen and applies checks that span several options. Validators return an
 * empty string for valid input and a message otherwise. The remaining functions build default
 * paths, URLs and thread counts used by the server.
 */
#include "server_options.h"

#include "store/catalogue_rules.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

namespace CatalogueServer {

namespace {

// Accepts only a string that is entirely a number within [minimum, maximum]. "12" in 1..20 gives
// 12. "", "12x", " 12" and "+12" give nothing, because from_chars must consume every character and
// takes no sign or space. A value too large for Number fails through the error code.
template <typename Number>
std::optional<Number> parseNumber(std::string_view text, Number minimum, Number maximum)
{
    // The std::nullopt checks cover every failure, so this initial 0 is never returned for bad
    // input.
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

// A whole number in a range, said the same way for every option.
CLI::Validator wholeNumber(int minimum, int maximum, std::string unit = {})
{
    // The unit is placed before "from": "of seconds " gives "must be a number of seconds from 1 to
    // 600" for a maximum of 600. The empty description adds nothing to the help text.
    return CLI::Validator(
        [=](std::string &text) -> std::string {
            if (parseNumber(text, minimum, maximum))
                return {};
            return "must be a number " + unit + "from " + std::to_string(minimum) + " to " +
                   std::to_string(maximum);
        },
        "");
}

CLI::Validator resourceId()
{
    return CLI::Validator(
        [](std::string &text) -> std::string {
            // Ids are 64-bit and bounded by the catalogue's MaxId, so 0 and negative ids are
            // refused during parsing.
            if (parseNumber<std::int64_t>(text, 1, CatalogueRules::MaxId))
                return {};
            return "an id is a number from 1 to " + std::to_string(CatalogueRules::MaxId) +
                   ", not " + text;
        },
        "");
}

CLI::Validator notEmpty(std::string what)
{
    return CLI::Validator(
        [what](std::string &text) -> std::string {
            // Catches an option given as an empty string such as --bind "", which CLI11 would
            // otherwise accept.
            return text.empty() ? "needs " + what : std::string();
        },
        "");
}

void addFormat(CLI::App &command, ServerOptions &options)
{
    command.add_option("--format", options.transferFormat, "csv or jsonl, for a FILE named -")
        ->check(CLI::Validator(
            [](std::string &text) -> std::string {
                // Exact and case-sensitive: "CSV" is refused.
                return text == "csv" || text == "jsonl" ? std::string()
                                                        : std::string("must be csv or jsonl");
            },
            ""));
}

void addFile(CLI::App &command, ServerOptions &options, const std::string &what)
{
    // Required, so import, export and backup fail to parse without a FILE.
    command.add_option("FILE", options.file, what)->required()->check(notEmpty("a file name"));
}

// The subcommands beside serving; each adds its own arguments. A new one is a row here and a
// runner for its Command.
struct Subcommand
{
    // The subcommand word on the command line.
    const char *name;
    const char *description;
    ServerOptions::Command command;
    // Adds the subcommand's own arguments, all of which write into the shared ServerOptions.
    void (*define)(CLI::App &, ServerOptions &);
};

// Serve adds no arguments, so it exists only so that "serve" can be named explicitly.
constexpr Subcommand Subcommands[] = {
    {"serve", "Serve the catalogue over HTTP (also without a subcommand).",
     ServerOptions::Command::Serve, [](CLI::App &, ServerOptions &) {}},
    {"import", "Load a CSV or JSON Lines file into the catalogue, creating it when missing.",
     ServerOptions::Command::Import,
     [](CLI::App &command, ServerOptions &options) {
         addFile(command, options, "the file to read, or - for standard input");
         addFormat(command, options);
         // Both flags are registered only on import, so --skip-bad or --replace given with another
         // subcommand is a parse error.
         command.add_flag("--skip-bad", options.skipBad,
                          "write the good rows and report the bad ones");
         command.add_flag("--replace", options.replace,
                          "the catalogue becomes exactly the file's rows");
     }},
    {"export", "Write the whole catalogue as CSV or JSON Lines.", ServerOptions::Command::Export,
     [](CLI::App &command, ServerOptions &options) {
         addFile(command, options, "the file to write, or - for standard output");
         addFormat(command, options);
     }},
    {"remove", "Remove resources by id: all of them, or none when one is unknown.",
     ServerOptions::Command::Remove,
     [](CLI::App &command, ServerOptions &options) {
         // TakeAll gathers every ID, overriding the app-wide TakeLast default. Each one is still
         // checked by resourceId.
         command.add_option("ID", options.ids, "ids of the resources")
             ->required()
             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
             ->check(resourceId());
     }},
    {"show", "Print one resource as a JSON line.", ServerOptions::Command::Show,
     [](CLI::App &command, ServerOptions &options) {
         // expected(1) with the Throw policy makes a second ID a parse error. This is why
         // showResource can rely on exactly one.
         command.add_option("ID", options.ids, "id of the resource")
             ->required()
             ->expected(1)
             ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
             ->check(resourceId());
     }},
    {"backup", "Copy a live SQLite catalogue to a new file.", ServerOptions::Command::Backup,
     [](CLI::App &command, ServerOptions &options) {
         addFile(command, options, "the copy to make; it must not exist");
     }},
    {"user", "Add an account of the admin area, change its password, or remove it.",
     ServerOptions::Command::User,
     [](CLI::App &command, ServerOptions &options) {
         // Only these three words pass. The check is exact, so "Add" is refused.
         command.add_option("ACTION", options.userAction, "add, passwd or remove")
             ->required()
             ->check(CLI::IsMember({"add", "passwd", "remove"}));
         command.add_option("NAME", options.userName, "the account's name")
             ->required()
             ->check(notEmpty("a user name"));
     }},
};

void addServerOptions(CLI::App &app, ServerOptions &options)
{
    // Registered on the app itself. Through fallthrough, these are also accepted after any
    // subcommand.
    app.add_option("--bind", options.bind)->check(notEmpty("an address"));
    // Port 0 passes, and the server then picks a free port.
    app.add_option("--port", options.port)->check(wholeNumber(0, 65535));
    app.add_option("--db", options.database)->check(notEmpty("a file name"));
    app.add_option("--db-file", options.databaseFile)->check(notEmpty("a file name"));
    auto *empty = app.add_flag("--empty", options.empty);
    auto *demo = app.add_option("--demo-records", options.demoRecords)
                     ->check(wholeNumber(1, ServerOptions::MaxDemoRecords));
    // Giving both --empty and --demo-records is a parse error.
    empty->excludes(demo);
    app.add_option("--page-size", options.pageSize)
        ->check(wholeNumber(1, ServerOptions::MaxPageSize));
    app.add_option("--public-url", options.publicUrl)
        ->check(CLI::Validator(
            [](std::string &text) -> std::string {
                // Only the presence of "://" is checked. The value gets a trailing slash after
                // parsing.
                return text.find("://") == std::string::npos
                           ? "must be an absolute URL such as http://host:8088/"
                           : std::string();
            },
            ""));
    app.add_option("--threads", options.threads)->check(wholeNumber(1, ServerOptions::MaxThreads));
    app.add_option("--search-threads", options.searchThreads)
        ->check(wholeNumber(1, ServerOptions::MaxThreads));
    app.add_option("--max-connections", options.maxConnections)
        ->check(wholeNumber(1, ServerOptions::MaxConnections));
    app.add_option("--max-connections-per-client", options.maxConnectionsPerClient)
        ->check(wholeNumber(1, ServerOptions::MaxConnections));
    app.add_option("--first-byte-timeout", options.firstByteTimeoutSeconds)
        ->check(wholeNumber(1, ServerOptions::MaxIdleTimeout, "of seconds "));
    app.add_option("--idle-timeout", options.idleTimeoutSeconds)
        ->check(wholeNumber(1, ServerOptions::MaxIdleTimeout, "of seconds "));
    app.add_option("--cache-ms", options.cacheMilliseconds)
        ->check(wholeNumber(0, ServerOptions::MaxCacheMilliseconds, "of milliseconds "));
    // The {false} default makes this flag set accessLog to false when given, so logging stays on
    // unless it appears.
    app.add_flag("--no-access-log{false}", options.accessLog);
    app.add_option("--tls-cert", options.tlsCertificateFile)->check(notEmpty("a file name"));
    app.add_option("--tls-key", options.tlsKeyFile)->check(notEmpty("a file name"));
    app.add_flag("--metrics-public", options.metricsPublic);
    app.add_option("--trusted-proxy", options.trustedProxy)->check(notEmpty("an address"));
}

// What CLI11 cannot say by itself: a stream needs its format named, a backup needs a file.
std::string problemAfterParse(const ServerOptions &options)
{
    using Command = ServerOptions::Command;
    // Checks run in order, and the first problem found is the one reported. An empty string means
    // none.
    if ((options.command == Command::Import || options.command == Command::Export) &&
        options.file == "-" && options.transferFormat.empty())
        return "with - for standard input or output, --format csv or jsonl is needed";
    // Either both TLS files or neither: a certificate alone or a key alone is refused.
    if (options.tlsCertificateFile.empty() != options.tlsKeyFile.empty())
        return "--tls-cert and --tls-key go together";
    if (options.command == Command::Backup && options.file == "-")
        return "backup writes a file, not standard output; use export for a stream";
    return {};
}

std::filesystem::path absoluteFromEnvironment(const char *name)
{
    // An unset, empty or relative variable gives an empty path, so a relative XDG_DATA_HOME falls
    // back to HOME.
    const char *value = std::getenv(name);
    if (!value || !*value)
        return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

std::string hostForUrl(const std::string &host)
{
    // Any colon marks an IPv6 literal, which needs brackets in a URL: "::1" becomes "[::1]".
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

ServerOptionsParse parseServerOptions(const std::vector<std::string> &arguments)
{
    ServerOptionsParse result;
    ServerOptions &options = result.options;

    // The empty description and the name used in messages; the usage text below is supplied
    // separately for help.
    CLI::App app("", "catalogue-server");
    // A repeated option keeps one value instead of failing, unless a subcommand overrides the
    // policy, as show does.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_help_flag("-h,--help", "show this help");
    app.set_version_flag("--version", versionText());
    // Zero or one subcommand: none means the options describe serving.
    app.require_subcommand(0, 1);
    addServerOptions(app, options);
    std::vector<std::pair<CLI::App *, ServerOptions::Command>> commands;
    for (const Subcommand &subcommand : Subcommands) {
        CLI::App *command = app.add_subcommand(subcommand.name, subcommand.description);
        // The server's options may follow the subcommand too.
        command->fallthrough();
        command->footer("The options of catalogue-server --help, such as --db, may stand before "
                        "or after the subcommand.");
        subcommand.define(*command, options);
        // Each CLI11 subcommand is kept with its Command, so the parsed one can be mapped back
        // after parsing.
        commands.emplace_back(command, subcommand.command);
    }

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        // Help after a subcommand shows that subcommand's help. Help without one shows the full
        // usage text.
        const auto chosen = app.get_subcommands();
        result.output = chosen.empty() ? usageText() : chosen.front()->help("catalogue-server");
        return result;
    } catch (const CLI::CallForVersion &) {
        result.output = versionText() + "\n";
        return result;
    } catch (const CLI::ParseError &error) {
        result.error = error.what();
        return result;
    }
    // At most one subcommand can be parsed, so at most one assignment happens. With none,
    // options.command keeps its default.
    for (const auto &[command, which] : commands) {
        if (command->parsed())
            options.command = which;
    }
    // Counted from the command line, so the default value of demoRecords is told apart from an
    // explicit one.
    options.demoRecordsGiven = app.count("--demo-records") > 0;
    if (!options.publicUrl.empty())
        options.publicUrl = withTrailingSlash(options.publicUrl);
    result.error = problemAfterParse(options);
    return result;
}

std::string versionText()
{
    // Adjacent literal concatenation with the version macro supplied at build time.
    return "catalogue-server " CATALOGUE_SERVER_VERSION;
}

std::string usageText()
{
    // The full help for the catalogue-server command itself, printed for --help without a
    // subcommand.
    return "Usage: catalogue-server [options] [serve]\n"
           "       catalogue-server [options] import FILE [--format csv|jsonl] [--skip-bad]\n"
           "                                              [--replace]\n"
           "       catalogue-server [options] export FILE [--format csv|jsonl]\n"
           "       catalogue-server [options] remove ID...\n"
           "       catalogue-server [options] show ID\n"
           "       catalogue-server [options] backup FILE\n"
           "       catalogue-server [options] user add|passwd|remove NAME\n"
           "       catalogue-server SUBCOMMAND --help\n"
           "Serves the resource catalogue, its home page and description pages over HTTP, or\n"
           "loads a catalogue into the database, writes it out, removes or shows resources, or\n"
           "copies it. Only serving puts demo data in a new catalogue.\n"
           "\n"
           "  --bind ADDRESS      address to listen on (default 127.0.0.1)\n"
           "  --port PORT         port to listen on, 0 for any free port (default 8088)\n"
           "  --db FILE|URI       catalogue database: an SQLite file in a folder that exists,\n"
           "                      or postgresql://USER@HOST:PORT/NAME (the tables are created\n"
           "                      when missing); a password here shows in the process list\n"
           "  --db-file FILE      read the --db location from the first line of FILE, which\n"
           "                      only its owner may read or write (mode 0600)\n"
           "                      Without either, $CATALOGUE_SERVER_DB, else\n"
           "                      $XDG_DATA_HOME/dorvane/catalogue.sqlite\n"
           "  --empty             serving: the default catalogue starts empty, not with demo\n"
           "                      data\n"
           "  --demo-records N    serving: a new catalogue, even one named by --db, starts with\n"
           "                      N demo records, 1 to 1000000 (default 540 for the default\n"
           "                      catalogue)\n"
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
           "  --tls-cert FILE     serve HTTPS with this PEM certificate chain (with --tls-key)\n"
           "  --tls-key FILE      the PEM private key of --tls-cert\n"
           "  --metrics-public    serve /metrics to every address, not only to this host\n"
           "  --trusted-proxy ADDRESS\n"
           "                      a proxy that may open the admin area for clients it served\n"
           "                      over https (it sends X-Forwarded-Proto: https)\n"
           "  --skip-bad          import: write the good rows and report the bad ones\n"
           "  --replace           import: the catalogue becomes exactly the file's rows\n"
           "  --format FORMAT     import, export: csv or jsonl, for a FILE named -\n"
           "  --version           show the version\n"
           "  --help              show this help, or a subcommand's\n"
           "\n"
           "Subcommands:\n"
           "  serve               serve the catalogue (the same as no subcommand)\n"
           "  import FILE         load a file; a missing catalogue is created empty first\n"
           "  export FILE         write the catalogue out\n"
           "  remove ID...        remove these resources, or none when one of them is unknown\n"
           "  show ID             print one resource as a JSON line\n"
           "  backup FILE         copy a live SQLite catalogue to FILE, which must not exist\n"
           "                      (for PostgreSQL use export, or pg_dump)\n"
           "  user add|passwd|remove NAME\n"
           "                      manage an account of the admin area at /admin/; the password\n"
           "                      is read twice from standard input, 12 characters at least\n"
           "Only import creates a catalogue that does not exist; the others refuse.\n"
           "Exit status: 0 done, 1 failed, 2 a usage error.\n"
           "\n"
           "The admin area opens once an account exists, over TLS, to this machine, or\n"
           "through --trusted-proxy only.\n"
           "\n"
           "Each request is logged to standard error in the Combined Log Format, followed by\n"
           "its duration in seconds.\n"
           "GET /healthz answers ok while the catalogue answers, GET /metrics gives Prometheus\n"
           "metrics, and GET /robots.txt keeps crawlers out of the listing and /admin/.\n"
           "SIGTERM or SIGINT stops the server once the requests in progress are answered.\n"
           "\n"
           "Import and export: the format follows the extension, .csv or .jsonl; FILE - means\n"
           "standard input or output and then needs --format. One row per resource:\n"
           "  CSV (RFC 4180, UTF-8, header row): id,category,title,password,time_added,downloads\n"
           "    and optionally description; downloads is a JSON array:\n"
           "    [{\"label\":\"...\",\"url\":\"...\"}, ...]\n"
           "  JSON Lines: {\"id\":1,\"category\":\"...\",\"title\":\"...\",\"password\":\"...\",\n"
           "    \"time_added\":\"2019-03-01 "
           "08:00:00\",\"downloads\":[{\"label\":\"...\",\"url\":\"...\"}]}\n"
           "The id is optional (1 to 9007199254740991); a row with the id of a stored resource "
           "replaces\n"
           "it. time_added is a real time as YYYY-MM-DD HH:MM:SS. The optional description is\n"
           "Markdown of up to 64 KiB for the description page. Every row is checked first:\n"
           "valid UTF-8, no U+0000, and no U+0001, U+0002 or ?TtbBa? in any field but the\n"
           "description, no /*/ or /**/ in labels and URLs, URLs with a download scheme (http,\n"
           "https, ftp, magnet, ed2k, thunder, flashget, qqdl). A bad row is reported with its\n"
           "line; then nothing is written, unless --skip-bad, which writes the good rows.\n";
}

int ServerOptions::defaultThreads()
{
    // hardware_concurrency may return 0 when unknown, which the clamp raises to 1. Counts above
    // MaxThreads are capped at it.
    return static_cast<int>(
        std::clamp(std::thread::hardware_concurrency(), 1U, static_cast<unsigned>(MaxThreads)));
}

std::filesystem::path defaultDatabasePath()
{
    // XDG_DATA_HOME is used when it is absolute, then HOME/.local/share. With neither, the result
    // is an empty path.
    std::filesystem::path dataHome = absoluteFromEnvironment("XDG_DATA_HOME");
    if (dataHome.empty()) {
        const std::filesystem::path home = absoluteFromEnvironment("HOME");
        if (home.empty())
            return {};
        dataHome = home / ".local" / "share";
    }
    return dataHome / "dorvane" / "catalogue.sqlite";
}

std::string listeningUrl(const std::string &bind, int port, bool tls)
{
    return (tls ? "https://" : "http://") + hostForUrl(bind) + ":" + std::to_string(port) + "/";
}

std::string defaultPublicUrl(const std::string &bind, int port, bool tls)
{
    if (bind == "0.0.0.0")
        return listeningUrl("127.0.0.1", port, tls);
    if (bind == "::")
        return listeningUrl("::1", port, tls);
    return listeningUrl(bind, port, tls);
}

std::string withTrailingSlash(std::string url)
{
    // An empty string becomes "/", and a URL that already ends in a slash is left as is.
    if (url.empty() || url.back() != '/')
        url += '/';
    return url;
}

} // namespace CatalogueServer
