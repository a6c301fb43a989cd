/*
 * Runs the subcommands that work on a stored catalogue instead of serving it: import, export,
 * remove, show and backup. runCommand finds the command's row in a table, resolves the transfer
 * format and refuses a backup of PostgreSQL before opening anything. It then opens the catalogue
 * in the mode of that row, never seeding it, and calls the row's function with a context of
 * options, location and format. Each function reports on standard error and returns 0 or 1.
 * Exceptions from opening or running become exit status 1.
 */
#include "server_commands.h"

#include "store/catalogue_store.h"
#include "transfer/catalogue_backup.h"
#include "transfer/catalogue_transfer.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

namespace CatalogueServer {

namespace {

using Command = ServerOptions::Command;
using CatalogueTransfer::Format;

// Carries references to the caller's options and location, so it must not outlive the runCommand
// call that builds it.
struct CommandContext
{
    const ServerOptions &options;
    const std::string &location;
    Format format; // import and export
};

int importFile(CatalogueRepository &repository, const CommandContext &context)
{
    const ServerOptions &options = context.options;
    std::ifstream file;
    if (options.file != "-") {
        file.open(options.file, std::ios::binary);
        if (!file) {
            std::cerr << "catalogue-server: cannot read " << options.file << "\n";
            return 1;
        }
    }
    // A FILE of "-" reads standard input, and the unopened ifstream is left unused.
    std::istream &input = options.file == "-" ? std::cin : file;
    const auto report = CatalogueTransfer::importCatalogue(
        repository, input, context.format, options.skipBad, std::cerr,
        options.replace ? ImportMode::Replace : ImportMode::Merge);
    // A stream error is checked before the report, so an unreadable input is reported as a read
    // failure rather than as bad rows.
    if (input.bad()) {
        std::cerr << "catalogue-server: reading " << options.file << " failed\n";
        return 1;
    }
    // When nothing was written, the catalogue is unchanged, and the counts explain why: for
    // example 0 good rows of 12.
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
int exportFile(CatalogueRepository &repository, const CommandContext &context)
{
    // A FILE of "-" streams to standard output, and the exit status reflects whether the stream
    // stayed good after the flush.
    const std::string &name = context.options.file;
    if (name == "-") {
        CatalogueTransfer::exportCatalogue(repository, std::cout, context.format);
        std::cout.flush();
        return std::cout ? 0 : 1;
    }
    const std::filesystem::path target(name);
    // A device or pipe (/dev/stdout, a FIFO) is written as it is; renaming over it would
    // replace it with a plain file.
    std::error_code statusError;
    // A status error, such as a missing file, falls through to the rename path, which creates the
    // file.
    const auto status = std::filesystem::status(target, statusError);
    if (!statusError && std::filesystem::exists(status) &&
        !std::filesystem::is_regular_file(status)) {
        std::ofstream output(target, std::ios::binary);
        const std::int64_t count =
            output ? CatalogueTransfer::exportCatalogue(repository, output, context.format) : 0;
        output.close();
        // Checked after close(), so an error while flushing the last bytes also counts as a
        // failure.
        if (!output) {
            std::cerr << "catalogue-server: cannot write " << name << "\n";
            return 1;
        }
        std::cerr << "exported " << count << " rows\n";
        return 0;
    }
    // For example, out.csv is written as out.csv.partial next to it and renamed over out.csv only
    // after a complete write.
    std::filesystem::path partial = target;
    partial += ".partial";
    std::int64_t count = 0;
    {
        std::ofstream output(partial, std::ios::binary | std::ios::trunc);
        if (output)
            count = CatalogueTransfer::exportCatalogue(repository, output, context.format);
        output.close();
        if (!output) {
            std::error_code ignored;
            // The partial file is removed without reporting errors, since a write failure is
            // already being reported.
            std::filesystem::remove(partial, ignored);
            std::cerr << "catalogue-server: cannot write " << name << "\n";
            return 1;
        }
    }
    // The throwing overload of rename is used, so a failed rename reaches runCommand's handler and
    // exits with 1.
    std::filesystem::rename(partial, target);
    std::cerr << "exported " << count << " rows\n";
    return 0;
}

std::string joinedIds(const std::vector<std::int64_t> &ids)
{
    std::string text;
    // Comma-joins the ids in order: {3, 7} gives "3, 7", and an empty list gives "".
    for (const std::int64_t id : ids)
        text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text;
}

int removeResources(CatalogueRepository &repository, const CommandContext &context)
{
    // The count printed on success is that of this list, not of the ids as typed.
    const std::vector<std::int64_t> ids = distinctIds(context.options.ids);
    // Returns the ids that do not exist. When any is returned, the message states that nothing was
    // removed.
    const std::vector<std::int64_t> unknown = repository.remove(ids);
    if (!unknown.empty()) {
        std::cerr << "catalogue-server: no resource with id " << joinedIds(unknown)
                  << "; nothing was removed\n";
        return 1;
    }
    std::cerr << "removed " << ids.size() << (ids.size() == 1 ? " resource\n" : " resources\n");
    return 0;
}

int showResource(CatalogueRepository &repository, const CommandContext &context)
{
    // The parser requires exactly one ID for show, so front() always has a value here.
    const std::int64_t id = context.options.ids.front();
    const std::optional<CatalogueEntry> entry = repository.entry(id);
    if (!entry) {
        std::cerr << "catalogue-server: no resource with id " << id << "\n";
        return 1;
    }
    CatalogueTransfer::writeJsonLine(std::cout, *entry);
    std::cout.flush();
    return std::cout ? 0 : 1;
}

int backupCatalogue(CatalogueRepository &, const CommandContext &context)
{
    // The open repository is unused. Opening it with ExistingOnly still refuses a missing
    // catalogue before any copy is made.
    CatalogueBackup::backupSqlite(context.location, context.options.file);
    std::cerr << "copied " << context.location << " to " << context.options.file << "\n";
    return 0;
}

// One row per subcommand: how its catalogue is opened, whether a format must be known first,
// whether PostgreSQL is refused, and the function to run.
struct CommandRunner
{
    Command command;
    OpenMode open;
    bool transfers;  // needs a format, known before anything is opened
    bool sqliteOnly; // refused for PostgreSQL
    int (*run)(CatalogueRepository &, const CommandContext &);
};

// Import is the only row that may create a missing catalogue. Serve and User have no row, so
// runCommand returns 2 for them.
constexpr CommandRunner Runners[] = {
    {Command::Import, OpenMode::CreateWhenMissing, true, false, importFile},
    {Command::Export, OpenMode::ExistingOnly, true, false, exportFile},
    {Command::Remove, OpenMode::ExistingOnly, false, false, removeResources},
    {Command::Show, OpenMode::ExistingOnly, false, false, showResource},
    {Command::Backup, OpenMode::ExistingOnly, false, true, backupCatalogue},
};

std::optional<Format> transferFormat(const ServerOptions &options)
{
    // An explicit --format wins over the file's extension. Otherwise an unknown extension yields
    // no format.
    if (!options.transferFormat.empty())
        return CatalogueTransfer::formatNamed(options.transferFormat);
    return CatalogueTransfer::formatOfFile(options.file);
}

} // namespace

int runCommand(const ServerOptions &options, const std::string &location)
{
    const CommandRunner *runner = nullptr;
    // Each command appears once in the table, so at most one row matches.
    for (const CommandRunner &candidate : Runners) {
        if (candidate.command == options.command)
            runner = &candidate;
    }
    if (!runner)
        return 2;

    Format format = Format::Csv;
    // The format is resolved before the catalogue is opened, so a bad file name opens and creates
    // nothing. Csv stays as an unused default for commands without a transfer.
    if (runner->transfers) {
        const std::optional<Format> named = transferFormat(options);
        if (!named) {
            std::cerr << "catalogue-server: " << options.file
                      << ": name a .csv or .jsonl file, or give --format csv|jsonl\n";
            return 2;
        }
        format = *named;
    }
    // Checked before opening, so asking to back up PostgreSQL never connects to it.
    if (runner->sqliteOnly && isPostgresLocation(location)) {
        std::cerr << "catalogue-server: backup copies an SQLite catalogue; back a PostgreSQL "
                     "catalogue up with export (or pg_dump)\n";
        return 1;
    }

    std::unique_ptr<CatalogueRepository> repository;
    try {
        // Opened without demo records, whatever the serving options say.
        repository = openCatalogue(location, NewCatalogue{true, 0}, runner->open);
    } catch (const std::exception &error) {
        std::cerr << "catalogue-server: cannot open the catalogue " << shownLocation(location)
                  << ": " << error.what() << "\n";
        return 1;
    }
    try {
        // Exceptions from the command, such as a failed rename or backup, become exit status 1
        // with their message.
        return runner->run(*repository, CommandContext{options, location, format});
    } catch (const std::exception &error) {
        std::cerr << "catalogue-server: " << error.what() << "\n";
        return 1;
    }
}

} // namespace CatalogueServer
