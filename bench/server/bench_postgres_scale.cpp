// The PostgreSQL store at a million resources of its own making (mixed Chinese and Latin titles,
// ten categories): the import and export rates, the home page, and p50/p99 of listing pages and
// of title and category searches at their first, middle and last pages, those of longer title
// keywords also as the first request for them in a process (cold). Needs
// DORVANE_BENCH_POSTGRES_URI; the catalogue there is replaced unless it holds these very rows.

#include "store/postgres_catalogue.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace CatalogueServer;

namespace {

constexpr std::int64_t Records = 1'000'000;
constexpr std::int64_t PageSize = 20;
constexpr std::uint64_t Seed = 20261217;

const std::array<const char *, 10> Categories{"电影", "剧集",   "动漫",  "音乐",   "游戏",
                                              "软件", "纪录片", "Books", "Sports", "综艺"};
// The last word of each list is the rare one.
const std::array<const char *, 16> ChineseWords{
    "江湖", "长河", "国语中字", "星辰", "归来",   "少年",   "夜行", "山海",
    "风云", "故事", "电",       "记",   "第二季", "完整版", "双语", "鑫"};
const std::array<const char *, 16> LatinWords{"The",     "Night", "River", "1080P", "HD",    "Blue",
                                              "Season",  "Box",   "Remix", "Live",  "Alpha", "X",
                                              "Edition", "a",     "Tour",  "Zq"};

// Deterministic rows, so every run measures the same catalogue.
CatalogueEntry generated(std::mt19937_64 &random, std::int64_t n)
{
    CatalogueEntry entry;
    entry.category = Categories[random() % Categories.size()];
    const int words = 2 + static_cast<int>(random() % 4);
    for (int i = 0; i < words; ++i) {
        if (i > 0)
            entry.title += ' ';
        // Rare words are rare: the last of each list appears in about one title in a thousand.
        const bool rare = random() % 1000 == 0;
        const bool latin = random() % 2 == 0;
        const auto &list = latin ? LatinWords : ChineseWords;
        entry.title += rare ? list.back() : list[random() % (list.size() - 1)];
    }
    entry.title += ' ' + std::to_string(n);
    entry.password = std::to_string(random() % 10000);
    const std::int64_t minute = static_cast<std::int64_t>(random() % (60 * 24 * 365 * 5));
    char time[32];
    std::snprintf(time, sizeof time, "%04lld-%02lld-%02lld %02lld:%02lld:00",
                  static_cast<long long>(2020 + minute / (60 * 24 * 365)),
                  static_cast<long long>(1 + minute / (60 * 24 * 28) % 12),
                  static_cast<long long>(1 + minute / (60 * 24) % 28),
                  static_cast<long long>(minute / 60 % 24), static_cast<long long>(minute % 60));
    entry.timeAdded = time;
    entry.downloads = {{"网盘", "https://pan.example.net/s/" + std::to_string(n)}};
    return entry;
}

const char *postgresUri()
{
    const char *uri = std::getenv("DORVANE_BENCH_POSTGRES_URI");
    return uri && *uri ? uri : nullptr;
}

PostgresCatalogue &catalogue()
{
    static std::unique_ptr<PostgresCatalogue> store;
    if (!store) {
        store = std::make_unique<PostgresCatalogue>(postgresUri(), [](CatalogueImport &) {});
        // The rows are this generator's when the last row and the rare word's count agree.
        std::mt19937_64 replay(Seed);
        CatalogueEntry last;
        std::int64_t rare = 0;
        for (std::int64_t n = 1; n <= Records; ++n) {
            last = generated(replay, n);
            rare += last.title.find(LatinWords.back()) != std::string::npos;
        }
        const auto kept = store->entry(Records);
        if (!kept || kept->title != last.title ||
            store->slice(Search{SearchField::Title, LatinWords.back()}, 0, 1).total != rare ||
            store->slice(std::nullopt, 0, 1).total != Records) {
            const auto started = std::chrono::steady_clock::now();
            const auto import = store->startImport(ImportMode::Replace);
            std::mt19937_64 random(Seed);
            for (std::int64_t n = 1; n <= Records; ++n)
                import->put(generated(random, n));
            import->commit();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            std::printf("import of %lld rows: %.1f s wall, %.0f rows/s\n",
                        static_cast<long long>(Records), took.count(), Records / took.count());
        }
    }
    return *store;
}

double milliseconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// p50 and p99 of the timed call, over the benchmark's iterations.
template <typename Call> void timeEach(benchmark::State &state, Call call)
{
    std::vector<double> times;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        call();
        times.push_back(milliseconds(std::chrono::steady_clock::now() - started));
    }
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

void homePage(benchmark::State &state)
{
    PostgresCatalogue &store = catalogue();
    timeEach(state, [&] {
        benchmark::DoNotOptimize(store.categoryCounts());
        benchmark::DoNotOptimize(store.newest(10));
    });
}

// Page 0 = first, 1 = middle, 2 = last of the answer.
void page(benchmark::State &state, std::optional<Search> search)
{
    PostgresCatalogue &store = catalogue();
    const std::int64_t total = store.slice(search, 0, 1).total;
    const std::int64_t pages = std::max<std::int64_t>(1, (total + PageSize - 1) / PageSize);
    const std::int64_t wanted[] = {0, pages / 2, pages - 1};
    const std::int64_t offset = wanted[state.range(0)] * PageSize;
    timeEach(state, [&] { benchmark::DoNotOptimize(store.slice(search, offset, PageSize)); });
    state.counters["matches"] = static_cast<double>(total);
}

// The same, for a keyword this process has not counted yet: a new store for every iteration,
// its connection opened and warmed by another such search before the clock starts, as a
// server's pooled connections are.
void coldPage(benchmark::State &state, Search search)
{
    const std::int64_t total = catalogue().slice(search, 0, 1).total;
    const std::int64_t pages = std::max<std::int64_t>(1, (total + PageSize - 1) / PageSize);
    const std::int64_t wanted[] = {0, pages / 2, pages - 1};
    const std::int64_t offset = wanted[state.range(0)] * PageSize;
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        PostgresCatalogue fresh(postgresUri(), [](CatalogueImport &) {});
        fresh.slice(Search{SearchField::Title, "night"}, 0, 1);
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(fresh.slice(search, offset, PageSize));
        times.push_back(milliseconds(std::chrono::steady_clock::now() - started));
    }
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    state.counters["matches"] = static_cast<double>(total);
}

void listing(benchmark::State &state)
{
    page(state, std::nullopt);
}

void exportAll(benchmark::State &state)
{
    PostgresCatalogue &store = catalogue();
    for (auto _ : state) {
        std::int64_t rows = 0;
        const auto started = std::chrono::steady_clock::now();
        store.forEachEntry([&](const CatalogueEntry &) { ++rows; });
        state.counters["rows_per_s"] =
            static_cast<double>(rows) /
            (milliseconds(std::chrono::steady_clock::now() - started) / 1000);
    }
}

} // namespace

BENCHMARK(homePage)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(listing)->DenseRange(0, 2)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(page, title_a, Search{SearchField::Title, "a"})
    ->DenseRange(0, 2)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(page, title_zq_rare, Search{SearchField::Title, "zq"})
    ->DenseRange(0, 2)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(page, title_river, Search{SearchField::Title, "RIVER"})
    ->DenseRange(0, 2)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(page, title_dian, Search{SearchField::Title, "电"})
    ->DenseRange(0, 2)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(page, title_guoyuzhongzi, Search{SearchField::Title, "国语中字"})
    ->DenseRange(0, 2)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(page, title_xin_rare, Search{SearchField::Title, "鑫"})
    ->DenseRange(0, 2)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(page, category_ying, Search{SearchField::Category, "影"})
    ->DenseRange(0, 2)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(page, category_books, Search{SearchField::Category, "books"})
    ->DenseRange(0, 2)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(coldPage, title_river, Search{SearchField::Title, "RIVER"})
    ->DenseRange(0, 2)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(coldPage, title_the, Search{SearchField::Title, "the"})
    ->DenseRange(0, 2)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(coldPage, title_guoyuzhongzi, Search{SearchField::Title, "国语中字"})
    ->DenseRange(0, 2)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(exportAll)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    if (!postgresUri()) {
        std::fputs("set DORVANE_BENCH_POSTGRES_URI to a PostgreSQL database to measure\n", stderr);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
