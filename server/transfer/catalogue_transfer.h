#pragma once

#include "store/catalogue_repository.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace CatalogueServer::CatalogueTransfer {

// CSV: a header row naming the columns id (optional), category, title, password, time_added,
// downloads, a JSON array of {"label": ..., "url": ...}, and description (optional, Markdown).
// JSON Lines: one object per line with the same names as members.
enum class Format
{
    Csv,
    JsonLines
};

std::optional<Format> formatNamed(std::string_view name);              // "csv", "jsonl"
std::optional<Format> formatOfFile(const std::filesystem::path &file); // by extension

inline constexpr std::size_t MaxRowBytes = 1 << 20;
inline constexpr std::size_t ReportedProblems = 100;

struct ImportReport
{
    std::int64_t rows = 0;     // rows read, good and bad
    std::int64_t imported = 0; // rows written
    std::int64_t badRows = 0;
    bool written = false; // whether the import was committed
};

// Reads and checks every row, then writes the good ones in one transaction: all of them, and
// only when no row was bad unless skipBad. Problems go to `problems`, one line each, naming the
// line where the row starts. ImportMode::Replace makes the catalogue exactly the good rows.
ImportReport importCatalogue(CatalogueRepository &repository, std::istream &input, Format format,
                             bool skipBad, std::ostream &problems,
                             ImportMode mode = ImportMode::Merge);

// Every entry in id order; stored text that is not UTF-8 is written with U+FFFD.
std::int64_t exportCatalogue(CatalogueRepository &repository, std::ostream &output, Format format);

// One entry as a JSON Lines export writes it, newline included.
void writeJsonLine(std::ostream &output, const CatalogueEntry &entry);

} // namespace CatalogueServer::CatalogueTransfer
