// Page N of the listing and of title searches in a million-record catalogue: the indexed
// answers against the plain scan (LIKE '%...%', COUNT(*) and OFFSET) over the same data. Then
// listing page 1 while four threads send the costliest searches found, against the same
// listing alone (goal: p99 under 50 ms), in the store and through HTTP (the server's own
// HTTP front on a loopback port, the answer cache off). SQLite by default; PostgreSQL when
// DORVANE_BENCH_POSTGRES_URI names a database (filled with the demo records on the first run).

#include "http/catalogue_routes.h"
#include "http/http_server.h"
#include "store/catalogue_store.h"
#include "store/demo_catalogue.h"
#include "store/postgres_catalogue.h"
#include "store/sqlite_catalogue.h"
#include "store/sqlite_database.h"
#include "support/ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace CatalogueServer;

namespace {

constexpr int Records = 1'000'000;
constexpr std::int64_t PageSize = 20;

std::filesystem::path catalogueFile()
{
    // An unset or empty variable falls back to the build-time BENCH_CATALOGUE_FILE.
    const char *file = std::getenv("DORVANE_BENCH_CATALOGUE");
    return file && *file ? std::filesystem::path(file)
                         : std::filesystem::path(BENCH_CATALOGUE_FILE);
}

// The plain scan that the index replaces; reads the same columns and download methods.
std::size_t plainPage(SqliteDatabase &db, const std::string &column, const std::string &keyword,
                      std::int64_t page)
{
    // An empty keyword means the listing. The column name is pasted into the SQL text, and main
    // passes only "title" or "category".
    const std::string where = keyword.empty() ? "" : "WHERE " + column + " LIKE ?1 ";
    auto count = db.prepare("SELECT COUNT(*) FROM resource " + where);
    auto rows = db.prepare("SELECT id, category, title, password, time_added FROM resource " +
                           where + "ORDER BY time_added DESC, id DESC LIMIT ?2 OFFSET ?3");
    if (!keyword.empty()) {
        count.bind(1, "%" + keyword + "%");
        rows.bind(1, "%" + keyword + "%");
    }
    count.step();
    // DoNotOptimize keeps the counted value from being treated as unused.
    benchmark::DoNotOptimize(count.columnInt(0));
    // Pages are one-based here: page 1 is offset 0, page 3 is offset 40.
    rows.bind(2, PageSize).bind(3, (page - 1) * PageSize);
    // Prepared once per call, then bound, stepped and reset for each row. This runs one query per
    // row on the page, as a page render that fetches download methods would.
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
    // The number of rows on the page, at most PageSize.
    return found;
}

// One deleter type serves both handle kinds. unique_ptr calls whichever overload matches its
// pointer: PQfinish for connections, PQclear for results.
struct Closer
{
    void operator()(PGconn *connection) const { PQfinish(connection); }
    void operator()(PGresult *result) const { PQclear(result); }
};
using PgConnection = std::unique_ptr<PGconn, Closer>;
using PgResult = std::unique_ptr<PGresult, Closer>;

PgResult pgQuery(PGconn *db, const std::string &sql, const std::vector<std::string> &values = {})
{
    // The pointers point into the caller's strings, which live until the call returns.
    std::vector<const char *> pointers;
    for (const std::string &value : values)
        pointers.push_back(value.c_str());
    // Parameters go as text with types left for the server to infer, and results come back as text
    // (format 0).
    PgResult result(PQexecParams(db, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                 pointers.data(), nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(result.get());
    // Any status other than command done, rows returned or COPY ready throws, with the SQL and
    // libpq's message.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN)
        throw std::runtime_error(sql + ": " + PQerrorMessage(db));
    return result;
}

// The demo records with the ids the server's own seeding gives them, imported by the store
// once (an import into an empty catalogue builds its indexes after the rows).
std::unique_ptr<CatalogueRepository> openPostgres(const std::string &uri, PGconn *db)
{
    // Checks through the raw connection. If the resource table already has rows, loading was done
    // on an earlier run and the store is returned unchanged.
    auto store = openCatalogue(uri, NewCatalogue{true, 0});
    if (std::string(PQgetvalue(pgQuery(db, "SELECT COUNT(*) FROM resource").get(), 0, 0)) != "0")
        return store;
    std::fprintf(stderr, "loading %d demo records (once)\n", Records);
    const auto import = store->startImport(ImportMode::Merge);
    DemoCatalogue::generate(Records, [&](const CatalogueEntry &entry) { import->put(entry); });
    import->commit();
    // VACUUM ANALYZE refreshes the planner statistics after a million inserts, so the first
    // measured queries are planned on the real table sizes.
    pgQuery(db, "VACUUM ANALYZE resource");
    pgQuery(db, "VACUUM ANALYZE download_method");
    return store;
}

// The plain scan in PostgreSQL: no index serves LIKE on the bare column.
std::size_t plainPostgresPage(PGconn *db, const std::string &column, const std::string &keyword,
                              std::int64_t page)
{
    // With a keyword, the pattern is $1 and the offset $2; for the listing, the offset is $1.
    const std::string where = keyword.empty() ? "" : "WHERE " + column + " LIKE $1 ";
    std::vector<std::string> values;
    if (!keyword.empty())
        values.push_back("%" + keyword + "%");
    benchmark::DoNotOptimize(
        PQgetvalue(pgQuery(db, "SELECT COUNT(*) FROM resource " + where, values).get(), 0, 0));
    const std::string n = std::to_string(values.size() + 1);
    values.push_back(std::to_string((page - 1) * PageSize));
    const PgResult rows = pgQuery(
        db,
        "SELECT id, category, title, password, time_added FROM resource " + where +
            "ORDER BY time_added DESC, id DESC LIMIT " + std::to_string(PageSize) + " OFFSET $" + n,
        values);
    // Builds a PostgreSQL array literal such as "{7,9,12}" ("{}" for an empty page). One ANY($1)
    // query then fetches every row's download methods instead of one query per row.
    std::string ids = "{";
    for (int row = 0; row < PQntuples(rows.get()); ++row)
        ids += (row > 0 ? "," : "") + std::string(PQgetvalue(rows.get(), row, 0));
    const PgResult methods = pgQuery(db,
                                     "SELECT resource_id, label, url FROM download_method "
                                     "WHERE resource_id = ANY($1::bigint[]) "
                                     "ORDER BY resource_id, position",
                                     {ids + "}"});
    benchmark::DoNotOptimize(PQntuples(methods.get()));
    return static_cast<std::size_t>(PQntuples(rows.get()));
}

struct Case
{
    std::string name;
    std::string keyword;
    // Title is the default field; only category cases set it.
    SearchField field = SearchField::Title;
};

using Clock = std::chrono::steady_clock;

// One page of a search, as a client would ask for it.
struct PageAsked
{
    std::string name;
    Search search;
    std::int64_t offset = 0;
    // A single solo measurement, taken in costliestPages before any load runs.
    double seconds = 0; // alone, once
};

double secondsOf(Clock::duration elapsed)
{
    return std::chrono::duration<double>(elapsed).count();
}

// The first, middle and last pages of searches that match much or that the index serves
// with most work (one Latin letter, digit, space or mark; one common Chinese character; mixed
// letters and marks), slowest first.
std::vector<PageAsked> costliestPages(CatalogueRepository &catalogue)
{
    const std::vector<Case> keywords{{"latin_letter", "p"},
                                     {"digit", "1"},
                                     {"space", " "},
                                     {"mark", "."},
                                     {"book_mark", "《"},
                                     {"chinese_char", "国"},
                                     {"chinese_char_category", "电", SearchField::Category},
                                     {"mixed_2", "0p"},
                                     {"mixed_3", "p 国"},
                                     {"marks_3", "》 2"}};
    std::vector<PageAsked> pages;
    for (const Case &c : keywords) {
        const Search search{c.field, c.keyword};
        // A slice of one row is enough to read the match total.
        const std::int64_t total = catalogue.slice(search, 0, 1).total;
        // Offset of the last page: 45 matches give 44/20·20 = 40; none give 0. The middle is half
        // of that rounded down to a page start: 40 gives 20.
        const std::int64_t last = std::max<std::int64_t>(0, (total - 1) / PageSize * PageSize);
        for (const auto &[where, offset] : {std::pair{"first", std::int64_t(0)},
                                            {"middle", last / 2 / PageSize * PageSize},
                                            {"last", last}}) {
            PageAsked page{c.name + "/" + where, search, offset};
            // Each page is timed once, so the ranking rests on single samples.
            const auto start = Clock::now();
            benchmark::DoNotOptimize(catalogue.slice(search, offset, PageSize).entries.data());
            page.seconds = secondsOf(Clock::now() - start);
            pages.push_back(std::move(page));
        }
    }
    // Slowest first; main keeps the first four as the load.
    std::sort(pages.begin(), pages.end(),
              [](const PageAsked &a, const PageAsked &b) { return a.seconds > b.seconds; });
    return pages;
}

// One keep-alive HTTP/1.1 connection to the loopback port; asks and reads whole answers.
class LoopbackClient
{
public:
    explicit LoopbackClient(int port)
        : m_port(port)
    {}
    ~LoopbackClient() { disconnect(); }
    LoopbackClient(const LoopbackClient &) = delete;
    LoopbackClient &operator=(const LoopbackClient &) = delete;

    // The status, or 0 when the exchange failed.
    int get(const std::string &target)
    {
        // Connects lazily, so after a failure the next call opens a fresh connection.
        if (m_socket < 0 && !connectToServer())
            return 0;
        // No Connection: close, so HTTP/1.1 keeps the connection open for the next request.
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        if (send(m_socket, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            return fail();
        std::string head;
        char buffer[16384];
        std::size_t headEnd = std::string::npos;
        // Reads until the blank line ends the head; body bytes that arrived in the same reads stay
        // in head.
        while ((headEnd = head.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t got = recv(m_socket, buffer, sizeof buffer, 0);
            if (got <= 0)
                return fail();
            head.append(buffer, static_cast<std::size_t>(got));
        }
        const auto lengthAt = head.find("Content-Length: ");
        // An answer without this exact "Content-Length: " text counts as a failure and drops the
        // connection.
        if (head.size() < 12 || lengthAt == std::string::npos)
            return fail();
        const std::size_t length = std::stoul(head.substr(lengthAt + 16));
        // Body bytes already read past the blank line, from the four-byte CRLFCRLF onwards.
        std::size_t have = head.size() - headEnd - 4;
        while (have < length) {
            // Reads no more than the rest of this body, so the next answer's bytes stay in the
            // socket for the next call. The body itself is discarded.
            const ssize_t got = recv(m_socket, buffer, std::min(sizeof buffer, length - have), 0);
            if (got <= 0)
                return fail();
            have += static_cast<std::size_t>(got);
        }
        // "HTTP/1.1 200 OK" has the status at characters 9 to 11; the size check above keeps this
        // substr in range.
        return std::stoi(head.substr(9, 3));
    }

private:
    bool connectToServer()
    {
        // SOCK_CLOEXEC keeps the socket from leaking into any child process.
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_socket < 0 ||
            connect(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            disconnect();
            return false;
        }
        return true;
    }

    // Closes the connection and reports 0, so the next get reconnects.
    int fail()
    {
        disconnect();
        return 0;
    }

    void disconnect()
    {
        if (m_socket >= 0)
            close(m_socket);
        m_socket = -1;
    }

    int m_port;
    // −1 means not connected.
    int m_socket = -1;
};

std::string listingTarget(const std::optional<Search> &search, std::int64_t offset)
{
    // Offsets turn into one-based pages: offset 0 is page 1, offset 40 is page 3.
    std::string target = "/admin_upload.php?page=" + std::to_string(offset / PageSize + 1);
    if (!search)
        return target;
    target += "&t=";
    target += search->field == SearchField::Category ? "0" : "1";
    target += "&q=";
    // Letters and digits pass as they are; every other byte becomes %XX. "0p" stays "0p", " "
    // becomes "%20" and "." becomes "%2E". Reading bytes as unsigned char keeps UTF-8 bytes at or
    // above 0x80 valid for isalnum and for the shift.
    for (const unsigned char c : search->keyword) {
        static constexpr char Hex[] = "0123456789ABCDEF";
        if (std::isalnum(c)) {
            target += static_cast<char>(c);
        } else {
            target += '%';
            target += Hex[c >> 4];
            target += Hex[c & 15];
        }
    }
    return target;
}

// Asks for one page, answering its HTTP status; each client thread has its own.
using PageAsker = std::function<int(const std::optional<Search> &, std::int64_t offset)>;

// Latency of listing page 1, each iteration timed on its own; with `load`, as many clients as
// there are pages given ask for them over and over meanwhile. A search turned away busy is asked
// again at once, so the load never lets up.
void listingLatency(benchmark::State &state, const std::function<PageAsker()> &newClient,
                    const std::vector<PageAsked> &load, std::vector<double> &latencies)
{
    // Shared with the load threads by reference, so those threads must finish before this function
    // returns.
    std::atomic<bool> stop = false;
    std::atomic<std::int64_t> searches = 0; // started
    std::atomic<std::int64_t> busy = 0;
    std::vector<std::jthread> clients;
    for (const PageAsked &page : load) {
        // Each load thread gets its own asker from newClient (its own connection through HTTP) and
        // its own copy of the page to ask for.
        clients.emplace_back([&stop, &searches, &busy, page, ask = newClient()] {
            while (!stop) {
                ++searches;
                // After a 503, the thread pauses 1 ms before asking again.
                if (ask(page.search, page.offset) == 503) {
                    ++busy;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    // Waits until every load thread has started at least one search. With no load, it does not
    // wait at all.
    while (searches < std::int64_t(load.size()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // every client is busy
    // The measured client is separate from the load threads, so its connection is never shared
    // with them.
    const PageAsker ask = newClient();
    latencies.clear();
    for (auto _ : state) {
        const auto start = Clock::now();
        // Any status other than 200 ends the run with an error; the store client always answers
        // 200.
        if (ask(std::nullopt, 0) != 200) {
            state.SkipWithError("listing not answered");
            break;
        }
        const double seconds = secondsOf(Clock::now() - start);
        // With UseManualTime, only this measured time is reported, not the 5 ms pause below.
        state.SetIterationTime(seconds);
        // Kept for printLatencies after the benchmark run; cleared above so only this run's
        // samples remain.
        latencies.push_back(seconds);
        // Spread the listings over the searches' run instead of asking back to back.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    // Clearing the jthreads joins them, which has to happen before the shared atomics go out of
    // scope.
    clients.clear();
    state.counters["searches"] = double(searches.load());
    state.counters["busy"] = double(busy.load());
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + std::ptrdiff_t(fraction * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

void printLatencies(const std::vector<double> &alone, const std::vector<double> &loaded)
{
    // The ratio prints as 0 when the solo p99 is 0.
    const double p99Alone = percentile(alone, 0.99);
    const double p99Loaded = percentile(loaded, 0.99);
    std::printf("  alone:  p50 %6.2f ms  p99 %6.2f ms\n", percentile(alone, 0.5) * 1e3,
                p99Alone * 1e3);
    std::printf("  loaded: p50 %6.2f ms  p99 %6.2f ms  (goal: p99 under 50 ms)  p99 ratio %.2f\n",
                percentile(loaded, 0.5) * 1e3, p99Loaded * 1e3,
                p99Alone > 0 ? p99Loaded / p99Alone : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    // Takes the benchmark library's own flags out of argc and argv.
    benchmark::Initialize(&argc, argv);
    const char *postgresUri = std::getenv("DORVANE_BENCH_POSTGRES_URI");
    const bool postgres = postgresUri && *postgresUri;
    std::unique_ptr<CatalogueRepository> store;
    std::unique_ptr<SqliteDatabase> plainSqlite;
    PgConnection plainPostgres;
    if (postgres) {
        // A raw libpq connection, used for the plain scans and for the row check before loading.
        plainPostgres.reset(PQconnectdb(postgresUri));
        if (PQstatus(plainPostgres.get()) != CONNECTION_OK) {
            std::fprintf(stderr, "%s", PQerrorMessage(plainPostgres.get()));
            return 1;
        }
        store = openPostgres(postgresUri, plainPostgres.get());
    } else {
        const std::filesystem::path file = catalogueFile();
        if (!std::filesystem::exists(file))
            std::fprintf(stderr, "making %s with %d demo records (once)\n", file.c_str(), Records);
        // The message above is printed only when the file is missing.
        store = openCatalogue(file.string(), NewCatalogue{false, Records});
        // The comparison needs the indexed store; an unindexed file ends the program with status
        // 1.
        if (!dynamic_cast<SqliteCatalogue &>(*store).isIndexed()) {
            std::fprintf(stderr, "%s is not indexed\n", file.c_str());
            return 1;
        }
        // A second, raw connection on the same file runs the plain scans.
        plainSqlite =
            std::make_unique<SqliteDatabase>(file.string(), SqliteDatabase::OpenMode::ExistingFile);
    }
    CatalogueRepository &catalogue = *store;
    // Sends each plain scan to the backend in use. It captures main's locals by reference; they
    // outlive every benchmark run.
    const std::function<std::size_t(const std::string &, const std::string &, std::int64_t)>
        plainPage = [&](const std::string &column, const std::string &keyword, std::int64_t page) {
            return postgres ? plainPostgresPage(plainPostgres.get(), column, keyword, page)
                            : ::plainPage(*plainSqlite, column, keyword, page);
        };

    const std::vector<Case> cases{{"listing", ""},
                                  {"title_2_chars", "江湖"},
                                  {"title_4_chars", "国语中字"},
                                  {"category_1_char", "电", SearchField::Category}};
    std::vector<std::pair<std::string, std::string>> pairs; // indexed, plain
    for (const Case &c : cases) {
        std::optional<Search> search;
        if (!c.keyword.empty())
            search = Search{c.field, c.keyword};
        const std::int64_t total = catalogue.slice(search, 0, 1).total;
        // Rounds up: 45 matches are 3 pages.
        const std::int64_t pages = (total + PageSize - 1) / PageSize;
        std::fprintf(stderr, "%s: %lld matches, %lld pages\n", c.name.c_str(),
                     static_cast<long long>(total), static_cast<long long>(pages));
        // The first, middle and last pages: 3 pages give 1, 2 and 3; 50,000 pages give 1, 25,000
        // and 50,000.
        for (const std::int64_t page : {std::int64_t(1), (pages + 1) / 2, pages}) {
            const std::string suffix = "/page:" + std::to_string(page);
            auto *indexed = benchmark::RegisterBenchmark(
                (c.name + "/indexed" + suffix).c_str(),
                [&catalogue, search, page](benchmark::State &state) {
                    for (auto _ : state) {
                        auto slice = catalogue.slice(search, (page - 1) * PageSize, PageSize);
                        benchmark::DoNotOptimize(slice.entries.data());
                    }
                });
            // The indexed side gets 5 repetitions. The slow scan gets 3 repetitions of exactly 2
            // iterations each. Only aggregates are reported.
            indexed->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
            auto *plain = benchmark::RegisterBenchmark(
                (c.name + "/plain" + suffix).c_str(),
                [&plainPage,
                 column = std::string(c.field == SearchField::Title ? "title" : "category"),
                 keyword = c.keyword, page](benchmark::State &state) {
                    for (auto _ : state)
                        benchmark::DoNotOptimize(plainPage(column, keyword, page));
                });
            plain->Repetitions(3)->ReportAggregatesOnly(true)->Iterations(2)->Unit(
                benchmark::kMillisecond);
            if (postgres) { // the work is done in the database server's process
                indexed->UseRealTime();
                plain->UseRealTime();
            }
            // These names must match the registered ones, because the reporter is looked up by
            // name after the run.
            pairs.emplace_back(c.name + "/indexed" + suffix, c.name + "/plain" + suffix);
        }
    }

    // Runs during setup, before any benchmark, against the same store.
    std::vector<PageAsked> costliest = costliestPages(catalogue);
    std::fprintf(stderr, "costliest search pages alone:\n");
    for (const PageAsked &page : costliest)
        std::fprintf(stderr, "  %-32s %8.1f ms\n", page.name.c_str(), page.seconds * 1e3);
    // The four slowest pages become the four load threads.
    costliest.resize(std::min<std::size_t>(4, costliest.size()));
    // The store itself, and the server's HTTP front with two event loops and a search worker,
    // as it runs on two processors; one keep-alive connection per client.
    const std::function<PageAsker()> storeClient = [&catalogue] {
        // Every store client shares the one catalogue object across threads and reports 200.
        return [&catalogue](const std::optional<Search> &search, std::int64_t offset) {
            benchmark::DoNotOptimize(catalogue.slice(search, offset, PageSize).entries.data());
            return 200;
        };
    };
    CatalogueRoutes routes(catalogue, "http://127.0.0.1/", int(PageSize));
    HttpServerSettings settings;
    // Port 0 lets the system choose a port; server.port() is read only after start succeeds.
    settings.port = 0;
    settings.threads = 2;
    settings.searchThreads = 1;
    HttpServer server(
        settings, [&routes](const HttpRequest &request) { return routes.answer(request); },
        &CatalogueRoutes::isSearch, nullptr, nullptr);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::function<PageAsker()> httpClient = [port = server.port()] {
        // The LoopbackClient sits in a shared_ptr because std::function needs a copyable callable
        // and LoopbackClient cannot be copied.
        return [client = std::make_shared<LoopbackClient>(port)](
                   const std::optional<Search> &search, std::int64_t offset) {
            return client->get(listingTarget(search, offset));
        };
    };
    std::vector<double> alone;
    std::vector<double> loaded;
    std::vector<double> httpAlone;
    std::vector<double> httpLoaded;
    // Four runs: store and HTTP, each alone and under the four costly searches. The pointers refer
    // to main's functions and vectors, which outlive RunSpecifiedBenchmarks.
    for (auto [name, newClient, load, latencies] :
         {std::tuple{"listing_latency/alone", &storeClient, std::vector<PageAsked>(), &alone},
          std::tuple{"listing_latency/4_costly_searches", &storeClient, costliest, &loaded},
          std::tuple{"http_listing_latency/alone", &httpClient, std::vector<PageAsked>(),
                     &httpAlone},
          std::tuple{"http_listing_latency/4_costly_searches", &httpClient, costliest,
                     &httpLoaded}}) {
        // Each run is timed manually per listing, over 400 listings.
        benchmark::RegisterBenchmark(name,
                                     [newClient, load, latencies](benchmark::State &state) {
                                         listingLatency(state, *newClient, load, *latencies);
                                     })
            ->UseManualTime()
            ->Iterations(400)
            ->Unit(benchmark::kMillisecond);
    }

    // Ratios use wall time with PostgreSQL, where the work happens in another process, and CPU
    // time with SQLite.
    RatioReporter reporter(postgres ? RatioReporter::Clock::Wall : RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nMedian %s time per page, indexed against the plain scan (goal: under 50 ms):\n",
                postgres ? "wall" : "CPU");
    // Pairs each indexed result with its plain result, reading both medians from the reporter.
    for (const auto &[indexed, baseline] : pairs) {
        std::printf("  %-36s %8.2f ms  plain %8.1f ms  ratio %.4f\n", indexed.c_str(),
                    reporter.time(indexed) * 1e3, reporter.time(baseline) * 1e3,
                    reporter.ratio(indexed, baseline));
    }
    std::printf("\nListing page 1 while 4 threads ask for these pages over and over:\n");
    for (const PageAsked &page : costliest)
        std::printf("  %-32s %8.1f ms alone\n", page.name.c_str(), page.seconds * 1e3);
    printLatencies(alone, loaded);
    std::printf("The same through HTTP (2 event loops, 1 search worker):\n");
    printLatencies(httpAlone, httpLoaded);
    // Stops the HTTP server, allowing up to five seconds, before the store and routes it uses are
    // destroyed at the end of main.
    server.shutdown(std::chrono::seconds(5));
    benchmark::Shutdown();
    return 0;
}
