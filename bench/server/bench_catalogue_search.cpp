// Page N of the listing and of title searches in a million-record catalogue: the indexed
// answers against the plain scan (LIKE '%...%', COUNT(*) and OFFSET) over the same file.

#include "catalogue_store.h"
#include "sqlite_catalogue.h"
#include "sqlite_database.h"
#include "support/ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace CatalogueServer;

namespace {

constexpr int Records = 1'000'000;
constexpr std::int64_t PageSize = 20;

std::filesystem::path catalogueFile()
{
    const char *file = std::getenv("DORVANE_BENCH_CATALOGUE");
    return file && *file ? std::filesystem::path(file)
                         : std::filesystem::path(BENCH_CATALOGUE_FILE);
}

// The plain scan that the index replaces; reads the same columns and download methods.
std::size_t plainPage(SqliteDatabase &db, const std::string &keyword, std::int64_t page)
{
    const std::string where = keyword.empty() ? "" : "WHERE title LIKE ?1 ";
    auto count = db.prepare("SELECT COUNT(*) FROM resource " + where);
    auto rows = db.prepare("SELECT id, category, title, password, time_added FROM resource " +
                           where + "ORDER BY time_added DESC, id DESC LIMIT ?2 OFFSET ?3");
    if (!keyword.empty()) {
        count.bind(1, "%" + keyword + "%");
        rows.bind(1, "%" + keyword + "%");
    }
    count.step();
    benchmark::DoNotOptimize(count.columnInt(0));
    rows.bind(2, PageSize).bind(3, (page - 1) * PageSize);
    auto methods = db.prepare(
        "SELECT label, url FROM download_method WHERE resource_id = ?1 ORDER BY position");
    std::size_t found = 0;
    while (rows.step()) {
        ++found;
        methods.bind(1, rows.columnInt(0));
        while (methods.step())
            benchmark::DoNotOptimize(methods.columnText(1));
        methods.reset();
    }
    return found;
}

struct Case
{
    std::string name;
    std::string keyword;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const std::filesystem::path file = catalogueFile();
    if (!std::filesystem::exists(file))
        std::fprintf(stderr, "making %s with %d demo records (once)\n", file.c_str(), Records);
    auto store = openCatalogue(file.string(), NewCatalogue{false, Records});
    auto &catalogue = dynamic_cast<SqliteCatalogue &>(*store);
    if (!catalogue.isIndexed()) {
        std::fprintf(stderr, "%s is not indexed\n", file.c_str());
        return 1;
    }
    SqliteDatabase plain(file.string(), SqliteDatabase::OpenMode::ExistingFile);

    const std::vector<Case> cases{
        {"listing", ""}, {"title_2_chars", "江湖"}, {"title_4_chars", "国语中字"}};
    std::vector<std::pair<std::string, std::string>> pairs; // indexed, plain
    for (const Case &c : cases) {
        std::optional<Search> search;
        if (!c.keyword.empty())
            search = Search{SearchField::Title, c.keyword};
        const std::int64_t total = catalogue.slice(search, 0, 1).total;
        const std::int64_t pages = (total + PageSize - 1) / PageSize;
        std::fprintf(stderr, "%s: %lld matches, %lld pages\n", c.name.c_str(),
                     static_cast<long long>(total), static_cast<long long>(pages));
        for (const std::int64_t page : {std::int64_t(1), (pages + 1) / 2, pages}) {
            const std::string suffix = "/page:" + std::to_string(page);
            benchmark::RegisterBenchmark((c.name + "/indexed" + suffix).c_str(),
                                         [&catalogue, search, page](benchmark::State &state) {
                                             for (auto _ : state) {
                                                 auto slice = catalogue.slice(
                                                     search, (page - 1) * PageSize, PageSize);
                                                 benchmark::DoNotOptimize(slice.entries.data());
                                             }
                                         })
                ->Repetitions(5)
                ->ReportAggregatesOnly(true)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                (c.name + "/plain" + suffix).c_str(),
                [&plain, keyword = c.keyword, page](benchmark::State &state) {
                    for (auto _ : state)
                        benchmark::DoNotOptimize(plainPage(plain, keyword, page));
                })
                ->Repetitions(3)
                ->ReportAggregatesOnly(true)
                ->Iterations(2)
                ->Unit(benchmark::kMillisecond);
            pairs.emplace_back(c.name + "/indexed" + suffix, c.name + "/plain" + suffix);
        }
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\nMedian CPU time per page, indexed against the plain scan (goal: under 50 ms):\n");
    for (const auto &[indexed, baseline] : pairs) {
        std::printf("  %-36s %8.2f ms  plain %8.1f ms  ratio %.4f\n", indexed.c_str(),
                    reporter.time(indexed) * 1e3, reporter.time(baseline) * 1e3,
                    reporter.ratio(indexed, baseline));
    }
    benchmark::Shutdown();
    return 0;
}
