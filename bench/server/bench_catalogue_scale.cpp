// The SQLite store at scale, run by hand: a catalogue of one million generated resources (mixed
// Chinese and Latin titles, ten categories), imported, exported and asked for every kind of page
// at its first, middle and last page. Prints p50 and p99 in milliseconds, and each p50 as a ratio
// to the plain scan (LIKE, COUNT(*) and OFFSET) over the same file in the same run. With
// DORVANE_BENCH_TEN_MILLION=1 it also builds ten million, times listing and search there, and
// measures a real catalogue-server answering HTTP on that file: its resident memory and the
// file size. DORVANE_BENCH_RECORDS sets another size than one million. Files go to
// DORVANE_BENCH_SCALE_DIR (default: the build folder) and are removed.

#include "store/catalogue_rules.h"
#include "store/split_mix.h"
#include "store/sqlite_catalogue.h"
#include "store/sqlite_database.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace CatalogueServer;

namespace {

// Rows per page everywhere in this file: the store's slices, the plain scan's LIMIT and OFFSET,
// and the page numbers sent to the server.
constexpr std::int64_t PageSize = 20;

// Early items far more often than late ones, as words are in real titles.
template <typename T, std::size_t N> const T &pickSkewed(SplitMix &random, const T (&items)[N])
{
    // u is uniform in [0, 1): the top 53 bits of the 64-bit draw divided by 2^53. Cubing it pulls
    // the index towards the front, so items[floor(N·u³)] favours early entries. For the 46 Chinese
    // words, u = 0.5 gives 46 × 0.125 = 5.75, which is index 5. Only u ≥ 0.794 (u³ ≥ 0.5), about a
    // fifth of draws, reaches the back half, and the last word is the rarest.
    const double u = double(random.next() >> 11) / double(std::uint64_t(1) << 53);
    return items[std::size_t(double(N) * u * u * u)];
}

constexpr const char *Categories[] = {"电影",   "电视剧", "音乐", "动漫",   "综艺",
                                      "纪录片", "软件",   "游戏", "电子书", "教程"};
constexpr const char *ChineseWords[] = {
    "江湖",   "长河", "落日", "星辰", "大海", "故乡", "少年", "风云",   "传奇", "归来",
    "夜行",   "山河", "青春", "记忆", "城市", "天空", "战争", "和平",   "秘密", "花园",
    "旅程",   "黎明", "边境", "孤岛", "国语", "中字", "高清", "完整版", "合集", "第一季",
    "第二季", "原声", "精选", "典藏", "重制", "龙",   "凤",   "雪",     "梦",   "剑",
    "魂",     "镜",   "鹤",   "麒麟", "饕餮", "魑魅"};
constexpr const char *LatinWords[] = {
    "The",  "Night", "River",  "Star",   "Home",   "Story", "World",  "Edition",    "Remastered",
    "Live", "Best",  "of",     "Vol",    "Season", "Part",  "Studio", "Collection", "1080P",
    "720P", "4K",    "BluRay", "WEB-DL", "x264",   "HEVC",  "FLAC",   "MP3",        "v2.1",
    "Pro",  "Setup", "Guide",  "Python", "Linux",  "Qt",    "Zephyr", "Quixotic"};

CatalogueEntry generated(SplitMix &random, std::int64_t index)
{
    CatalogueEntry entry;
    // The category is uniform over the ten entries.
    entry.category = Categories[random.next() % std::size(Categories)];
    // Between two and six words per title.
    const int words = 2 + int(random.next() % 5);
    for (int i = 0; i < words; ++i) {
        // Two times in three a space separates a word from the one before it; otherwise the words
        // run together. The first word never gets a leading space.
        if (i > 0 && random.next() % 3 != 0)
            entry.title += ' ';
        // A Chinese word with probability 3/5, a Latin one with 2/5.
        entry.title += random.next() % 5 < 3 ? pickSkewed(random, ChineseWords)
                                             : pickSkewed(random, LatinWords);
    }
    // One title in four ends with a year from 1980 to 2025 (1980 + 0..45).
    if (random.next() % 4 == 0)
        entry.title += " (" + std::to_string(1980 + random.next() % 46) + ")";
    // Always four digits, from 1000 to 9999.
    entry.password = std::to_string(1000 + random.next() % 9000);
    // Mostly in the order added, some late arrivals dated earlier.
    const std::int64_t seconds =
        60'000'000 + index * 97 - std::int64_t(random.next() % 3 == 0 ? random.next() % 864000 : 0);
    // The index times 97 seconds puts row 0 at 1,160,000,000 and row 1,000,000 at 97,000,000
    // seconds later. The subtraction moves a third of the rows back by up to 864,000 seconds.
    const std::time_t unix = 1'100'000'000 + seconds;
    std::tm tm{};
    // gmtime_r gives UTC. The fixed-width "YYYY-MM-DD HH:MM:SS" text sorts as text in time order,
    // which the ORDER BY time_added in the plain scan relies on.
    gmtime_r(&unix, &tm);
    char time[32];
    std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &tm);
    entry.timeAdded = time;
    // One or two download methods per entry: the first is labelled HTTP and the second FTP. Both
    // URLs carry the row index, so every URL differs.
    const int methods = 1 + int(random.next() % 2);
    for (int i = 0; i < methods; ++i)
        entry.downloads.push_back({i == 0 ? "HTTP" : "FTP",
                                   (i == 0 ? "https://dl.example.com/" : "ftp://ftp.example.org/") +
                                       std::to_string(index) + ".bin"});
    return entry;
}

double cpuSeconds()
{
    // Process CPU time, used for the import and export rates.
    return double(std::clock()) / CLOCKS_PER_SEC;
}

double wallSeconds()
{
    using namespace std::chrono;
    // Steady clock, so the differences never go backwards.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double threadCpuSeconds()
{
    timespec now{};
    // CPU time of the calling thread only, so time spent by other threads does not enter a run's
    // figure.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Milliseconds per run; CPU time holds up better than wall time on a shared machine.
struct Percentiles
{
    // p50 and p99 are wall milliseconds; cpuP50 is the median of the calling thread's CPU
    // milliseconds.
    double p50 = 0;
    double p99 = 0;
    double cpuP50 = 0;
};

double percentile(std::vector<double> &times, int percent)
{
    // Sorts the caller's vector in place and takes the element at size·percent/100, clamped to the
    // last index. With 21 runs, p50 is index 10 (the true median) and p99 is index 20 (the
    // slowest). With 2 runs, p50 is index 1, the larger of the two.
    std::sort(times.begin(), times.end());
    return times[std::min(times.size() - 1, times.size() * std::size_t(percent) / 100)];
}

// Wall and CPU milliseconds per run of `work`, after one warm-up run.
Percentiles measure(int runs, const std::function<void()> &work)
{
    // The warm-up result is thrown away, so a first run that fills caches is not counted.
    work();
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        const double startCpu = threadCpuSeconds();
        const double start = wallSeconds();
        work();
        wall.push_back((wallSeconds() - start) * 1000);
        cpu.push_back((threadCpuSeconds() - startCpu) * 1000);
    }
    return {percentile(wall, 50), percentile(wall, 99), percentile(cpu, 50)};
}

struct Query
{
    const char *kind;
    // Without a search, the query is the plain listing in newest-first order.
    std::optional<Search> search;
};

const std::vector<Query> &queries()
{
    // Built once, on first call. Each query's label names its field, its length in characters and
    // whether the letters are common or rare in the generated word lists.
    static const std::vector<Query> all{
        {"listing", std::nullopt},
        {"title, 1 Chinese, common", Search{SearchField::Title, "江"}},
        {"title, 1 Chinese, rare", Search{SearchField::Title, "魑"}},
        {"title, 1 Latin, common", Search{SearchField::Title, "e"}},
        {"title, 1 Latin, rare", Search{SearchField::Title, "z"}},
        {"title, 2 Chinese", Search{SearchField::Title, "国语"}},
        {"title, 2 Latin, common", Search{SearchField::Title, "th"}},
        {"title, 3 Chinese", Search{SearchField::Title, "完整版"}},
        {"title, 3 Latin, common", Search{SearchField::Title, "the"}},
        {"title, 3 Latin, rare", Search{SearchField::Title, "qui"}},
        {"title, 4 Chinese", Search{SearchField::Title, "国语中字"}},
        {"title, 4 Latin, common", Search{SearchField::Title, "nigh"}},
        {"title, 4 Latin, rare", Search{SearchField::Title, "live"}},
        {"category, 1 Chinese, common", Search{SearchField::Category, "电"}},
        {"category, 1 Chinese, rare", Search{SearchField::Category, "纪"}},
        {"category, 2 Chinese", Search{SearchField::Category, "电影"}},
        {"category, 3 Chinese", Search{SearchField::Category, "电视剧"}},
        {"category, 4 Chinese (none)", Search{SearchField::Category, "电子书籍"}},
        {"category, 1 Latin (none)", Search{SearchField::Category, "a"}},
    };
    return all;
}

// The plain scan the store's index replaces, for the baseline.
void plainPage(SqliteDatabase &db, const std::optional<Search> &search, std::int64_t page)
{
    // For the listing, the WHERE clause is empty, so both statements cover the whole table.
    std::string where;
    if (search)
        where = std::string("WHERE ") +
                (search->field == SearchField::Category ? "category" : "title") + " LIKE ?1 ";
    // Mirrors what a page request needs: a COUNT for the total, then the page itself through
    // OFFSET. With OFFSET, SQLite has to step past every skipped row.
    auto count = db.prepare("SELECT COUNT(*) FROM resource " + where);
    auto rows = db.prepare("SELECT id, category, title, password, time_added FROM resource " +
                           where + "ORDER BY time_added DESC, id DESC LIMIT ?2 OFFSET ?3");
    if (search) {
        // The same %keyword% pattern is bound to ?1 in both statements.
        const std::string pattern = "%" + search->keyword + "%";
        count.bind(1, pattern);
        rows.bind(1, pattern);
    }
    // The count's single row is stepped and its value ignored; only the time matters.
    count.step();
    // Pages here are zero-based: page 3 starts at row 60.
    rows.bind(2, PageSize).bind(3, page * PageSize);
    while (rows.step()) {
    }
}

std::filesystem::path scaleDir()
{
    const char *dir = std::getenv("DORVANE_BENCH_SCALE_DIR");
    // An unset or empty variable falls back to the build-time BENCH_SCALE_DIR.
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path(BENCH_SCALE_DIR);
}

void build(const std::filesystem::path &file, std::int64_t records)
{
    // The database and its -wal and -shm files are deleted first, so createFile never starts from
    // a leftover of an earlier run.
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + "-wal");
    std::filesystem::remove(file.string() + "-shm");
    const double cpu = cpuSeconds();
    const double wall = wallSeconds();
    SqliteCatalogue::createFile(file, [&](CatalogueImport &import) {
        // A fixed seed inside the callback makes every run import the same catalogue.
        SplitMix random(42);
        for (std::int64_t i = 0; i < records; ++i)
            import.put(generated(random, i));
    });
    const double cpuUsed = cpuSeconds() - cpu;
    // Rows per second is computed over CPU time; wall time is printed beside it.
    std::printf("import %" PRId64 " rows: %.1f s CPU, %.1f s wall, %.0f rows/s CPU\n", records,
                cpuUsed, wallSeconds() - wall, double(records) / cpuUsed);
}

// Every page of every kind at its first, middle and last page.
void pages(SqliteCatalogue &catalogue, SqliteDatabase &plain, int runs, bool withBaseline)
{
    std::printf("%-32s %8s %8s %8s %8s %8s %8s %8s %8s %9s\n", "query (ms)", "matches", "cold",
                "first", "middle", "last", "p50 max", "p99 max", "cpu p50", "p50/scan");
    for (const Query &query : queries()) {
        // The first request for a keyword counts it; the following pages reuse that count.
        const double coldStart = wallSeconds();
        // The first slice both counts the keyword and returns page 0, timed once as the "cold"
        // column.
        const std::int64_t total = catalogue.slice(query.search, 0, PageSize).total;
        const double cold = (wallSeconds() - coldStart) * 1000;
        // The last page is zero-based: 45 matches give (44)/20 = 2, so pages 0, 1 and 2. With no
        // matches, (−1)/20 truncates to 0, and max keeps it at 0.
        const std::int64_t lastPage = std::max<std::int64_t>(0, (total - 1) / PageSize);
        Percentiles worst;
        double at[3] = {};
        int which = 0;
        for (const std::int64_t page : {std::int64_t(0), lastPage / 2, lastPage}) {
            const Percentiles p =
                measure(runs, [&] { catalogue.slice(query.search, page * PageSize, PageSize); });
            at[which++] = p.p50;
            // Each statistic keeps its own maximum over the three pages, so the three worst
            // figures may come from different pages.
            worst.p50 = std::max(worst.p50, p.p50);
            worst.p99 = std::max(worst.p99, p.p99);
            worst.cpuP50 = std::max(worst.cpuP50, p.cpuP50);
        }
        double ratio = 0;
        if (withBaseline) {
            const Percentiles scan =
                measure(2, [&] { plainPage(plain, query.search, lastPage / 2); });
            ratio = scan.p50 > 0 ? worst.p50 / scan.p50 : 0;
        }
        std::printf("%-32s %8" PRId64 " %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %9.4f\n",
                    query.kind, total, cold, at[0], at[1], at[2], worst.p50, worst.p99,
                    worst.cpuP50, ratio);
    }
    // The category counts are cheap, so they get three times the runs: 63 by default.
    const Percentiles home = measure(runs * 3, [&] { catalogue.categoryCounts(); });
    std::printf("%-32s %8s %8s %8.2f %8s %8s %8.2f %8.2f %8.2f\n", "home page counts", "", "",
                home.p50, "", "", home.p50, home.p99, home.cpuP50);
    if (withBaseline) {
        const Percentiles scan = measure(2, [&] {
            auto rows = plain.prepare("SELECT category, COUNT(*) FROM resource GROUP BY category "
                                      "ORDER BY COUNT(*) DESC, category");
            while (rows.step()) {
            }
        });
        // The same counts done by grouping the whole table, for comparison.
        std::printf("%-32s counted by scan %.2f ms, ratio %.4f\n", "", scan.p50,
                    home.p50 / scan.p50);
    }
}

void exportRate(SqliteCatalogue &catalogue)
{
    const double cpu = cpuSeconds();
    const double wall = wallSeconds();
    std::int64_t rows = 0;
    // Counts every entry that forEachEntry hands over; the rate is entries per CPU second.
    catalogue.forEachEntry([&](const CatalogueEntry &) { ++rows; });
    const double cpuUsed = cpuSeconds() - cpu;
    std::printf("export %" PRId64 " rows: %.1f s CPU, %.1f s wall, %.0f rows/s CPU\n", rows,
                cpuUsed, wallSeconds() - wall, double(rows) / cpuUsed);
}

int freePort()
{
    // Binding to port 0 lets the kernel choose a free loopback port. getsockname reads the chosen
    // port before the socket is closed.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size);
    close(probe);
    return ntohs(address.sin_port);
}

// The status line of one GET, or an empty string when nobody answered.
std::string get(int port, const std::string &target)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (send(s, request.data(), request.size(), 0) == ssize_t(request.size())) {
            char buffer[65536];
            // Reads until the peer closes or recv fails.
            for (ssize_t got; (got = recv(s, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, std::size_t(got));
        }
    }
    close(s);
    // Keeps only the status line. With no answer, the string is empty and substr returns it empty.
    return answer.substr(0, answer.find("\r\n"));
}

std::string percentEncoded(std::string_view text)
{
    std::string encoded;
    for (const char c : text) {
        char hex[4];
        // Every byte is encoded, ASCII too: "e" becomes "%65". A three-byte UTF-8 character
        // becomes nine characters.
        std::snprintf(hex, sizeof hex, "%%%02X", unsigned(static_cast<unsigned char>(c)));
        encoded += hex;
    }
    return encoded;
}

std::int64_t residentKiB(pid_t pid, const char *field)
{
    // Reads Linux's /proc/<pid>/status. VmRSS is the current resident size and VmHWM the peak,
    // both in kB. atoll skips the spaces after the field name and stops at " kB". A missing field
    // gives 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field))
            return std::atoll(line.c_str() + std::strlen(field));
    }
    return 0;
}

// A real server on the file answers every kind of page; its resident memory afterwards.
void serverMemory(const std::filesystem::path &file, std::int64_t records)
{
    const int port = freePort();
    const std::string db = file.string();
    const std::string portText = std::to_string(port);
    // The child becomes the server on this file, with its answer cache off and no access log. If
    // execl fails, it exits with 127.
    const pid_t pid = fork();
    if (pid == 0) {
        execl(CATALOGUE_SERVER_PATH, CATALOGUE_SERVER_PATH, "--db", db.c_str(), "--port",
              portText.c_str(), "--cache-ms", "0", "--no-access-log", static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string status;
    // Polls "/" every 100 ms, up to 600 times (about a minute), until any status line comes back.
    for (int i = 0; i < 600 && status.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = get(port, "/");
    }
    // Server pages are one-based here: 1,000,000 records give page 50,000 as the last one asked,
    // whatever the query's real match count.
    const std::int64_t lastPage = records / PageSize;
    for (const Query &query : queries()) {
        for (const std::int64_t page : {std::int64_t(1), lastPage / 2, lastPage}) {
            std::string target = "/admin_upload.php?page=" + std::to_string(page);
            if (query.search)
                target += "&q=" + percentEncoded(query.search->keyword) +
                          "&t=" + (query.search->field == SearchField::Category ? "0" : "1");
            // Only the last status is kept, for the printed line.
            status = get(port, target);
        }
    }
    // Memory is read while the server is still running, before it is told to stop.
    std::printf("server on %" PRId64 " rows: last answer \"%s\", resident %" PRId64
                " KiB, peak %" PRId64 " KiB\n",
                records, status.c_str(), residentKiB(pid, "VmRSS:"), residentKiB(pid, "VmHWM:"));
    // SIGTERM, then waitpid so the child is reaped before the file is removed.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

void run(std::int64_t records, int runs, bool withBaseline)
{
    const std::filesystem::path file =
        scaleDir() / ("catalogue-scale-" + std::to_string(records) + ".sqlite");
    std::printf("== %" PRId64 " resources ==\n", records);
    build(file, records);
    std::printf("file size: %.1f MiB\n", double(std::filesystem::file_size(file)) / 1048576);
    {
        SqliteCatalogue catalogue(file);
        // A second, raw connection on the existing file runs the baseline SQL.
        SqliteDatabase plain(file.string(), SqliteDatabase::OpenMode::ExistingFile);
        pages(catalogue, plain, runs, withBaseline);
        exportRate(catalogue);
    }
    serverMemory(file, records);
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + "-wal");
    std::filesystem::remove(file.string() + "-shm");
}

} // namespace

int main()
{
    // Line buffering makes each result appear as soon as it is printed, even when output goes to a
    // pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char *records = std::getenv("DORVANE_BENCH_RECORDS"); // for a quick look
    // 21 runs per page, with the scan baseline. An empty DORVANE_BENCH_RECORDS is treated as
    // unset.
    run(records && *records ? std::atoll(records) : 1'000'000, 21, true);
    const char *ten = std::getenv("DORVANE_BENCH_TEN_MILLION");
    // Only the exact value "1" turns this on. The ten-million run uses 5 runs per page and skips
    // the baseline.
    if (ten && std::string(ten) == "1")
        run(10'000'000, 5, false);
    return 0;
}
