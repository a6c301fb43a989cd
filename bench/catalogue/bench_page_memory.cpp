// Peak memory of reading and listing a hostile 64 MiB page, from the body's bytes to the list on
// screen the way the main window does it, as a ratio to the body's size. Three bodies: only empty
// records, one giant field, and a full page of 32,767 records. Each is measured twice: from a body
// already in memory (the baseline), and from the socket, fetched from a server in another process
// so that only the client's memory counts. A 2 GiB chunked stream, which the client must refuse,
// is measured from the socket too. Goal: at most 4 for each, the stream no more than a page.
#include "catalogue/page_loader.h"
#include "catalogue/resource_list.h"
#include "catalogue_bodies.h"
#include "encoding/utf8_decoding.h"
#include "list_page.h"
#include "peak_memory.h"
#include "platform/http_transfer.h"
#include "scripted_http_server.h"

#include <QApplication>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qsizetype BodyBytes = 64 * 1024 * 1024;

QByteArray tail()
{
    return Protocol::TailMarker.toString().toUtf8() + "1?1";
}

QByteArray emptyRecords()
{
    QByteArray body(BodyBytes - tail().size(), '\x01');
    return body + tail();
}

QByteArray giantField()
{
    QByteArray body = "分类\x02";
    body += QByteArray(BodyBytes - tail().size() - body.size() - 1, 'x');
    return body + '\x01' + tail();
}

// A full page whose records are padded (a long description address) up to the body's size.
QByteArray fullPage()
{
    const QByteArray page = lifelikeCatalogueBody(ResourceList::MaxRows);
    const qsizetype padding = (BodyBytes - page.size()) / ResourceList::MaxRows;
    QByteArray body;
    body.reserve(BodyBytes);
    const QByteArray extra = "?ref=" + QByteArray(padding - 5, 'p');
    qsizetype from = 0;
    for (qsizetype end; (end = page.indexOf('\x01', from)) >= 0; from = end + 1)
        body += page.mid(from, end - from) + extra + '\x01';
    return body + page.mid(from);
}

// What the server in the child process answers: each page with its length, the full page also
// chunked, and a chunked stream of 2 GiB.
ScriptedHttpServer::Reply serverReply(const QString &target)
{
    static std::map<QString, QByteArray> bodies;
    const auto body = [](const QString &name, QByteArray (*make)()) -> const QByteArray & {
        auto found = bodies.find(name);
        if (found == bodies.end())
            found = bodies.emplace(name, make()).first;
        return found->second;
    };
    if (target == QLatin1String("/empty"))
        return {.body = body(target, emptyRecords)};
    if (target == QLatin1String("/giant"))
        return {.body = body(target, giantField)};
    if (target == QLatin1String("/full"))
        return {.body = body(target, fullPage)};
    if (target == QLatin1String("/full-chunked"))
        return {.body = body(QStringLiteral("/full"), fullPage), .chunked = true};
    if (target == QLatin1String("/stream"))
        return {.body = QByteArray(64 * 1024, 's'), .chunked = true, .repeat = 32 * 1024};
    return {.status = 404};
}

// The server runs in a process of its own, so its memory is not the client's.
class ServerProcess
{
public:
    ServerProcess()
    {
        int ports[2];
        if (::pipe(ports) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ports[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ScriptedHttpServer server(
                [](const QString &target, int) { return serverReply(target); });
            const int port = server.port();
            if (::write(ports[1], &port, sizeof port) != sizeof port)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ports[1]);
        if (m_pid > 0 && ::read(ports[0], &m_port, sizeof m_port) != sizeof m_port)
            m_port = 0;
        ::close(ports[0]);
    }
    ~ServerProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

std::map<std::string, double> g_ratios;
int g_serverPort = 0;

// Everything the window does with a body: decode it, list it, show it.
void listBody(BenchSupport::ListPage &page, const QByteArray &body)
{
    const QString text = Encoding::Utf8ToUnicode(body);
    benchmark::DoNotOptimize(Catalogue::fillCatalogueList(page.list, page.addresses, text, true));
    page.paint();
    QCoreApplication::processEvents();
}

template <typename Work> void measure(benchmark::State &state, const std::string &name, Work work)
{
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BenchSupport::ListPage page;
        Platform::HttpTransfer transfer;
        PeakMemory::reset();
        const qint64 idle = PeakMemory::peakBytes();
        state.ResumeTiming();
        if (!work(page, transfer)) {
            state.SkipWithError("the request did not end as it should");
            return;
        }
        const double ratio = double(PeakMemory::peakBytes() - idle) / double(BodyBytes);
        worst = std::max(worst, ratio);
    }
    state.counters["peak_over_body"] = worst;
    g_ratios[name] = std::max(g_ratios[name], worst);
}

void fromMemory(benchmark::State &state, const std::string &name, QByteArray (*makeBody)())
{
    measure(state, name + ", from memory", [makeBody](auto &page, auto &) {
        // The body as the network would hand it over, then everything the window does with it.
        listBody(page, makeBody());
        return true;
    });
}

void fromSocket(benchmark::State &state, const std::string &name, const char *target)
{
    const QUrl url(
        QStringLiteral("http://127.0.0.1:%1%2").arg(g_serverPort).arg(QLatin1String(target)));
    measure(state, name + ", from the socket", [&url](auto &page, auto &transfer) {
        const Platform::HttpResult result = transfer.get(url);
        if (result.ok)
            listBody(page, result.body);
        return result.ok;
    });
}

void BM_EmptyRecords(benchmark::State &state)
{
    fromMemory(state, "all empty records", emptyRecords);
}
void BM_GiantField(benchmark::State &state)
{
    fromMemory(state, "one giant field", giantField);
}
void BM_FullPage(benchmark::State &state)
{
    fromMemory(state, "32,767 real records", fullPage);
}
void BM_EmptyRecordsFromSocket(benchmark::State &state)
{
    fromSocket(state, "all empty records", "/empty");
}
void BM_GiantFieldFromSocket(benchmark::State &state)
{
    fromSocket(state, "one giant field", "/giant");
}
void BM_FullPageFromSocket(benchmark::State &state)
{
    fromSocket(state, "32,767 real records", "/full");
}
void BM_FullPageChunkedFromSocket(benchmark::State &state)
{
    fromSocket(state, "32,767 real records, chunked", "/full-chunked");
}
// Refused once it passes the cap: what it costs until then.
void BM_EndlessStreamFromSocket(benchmark::State &state)
{
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/stream").arg(g_serverPort));
    measure(state, "2 GiB chunked stream, from the socket",
            [&url](auto &, auto &transfer) { return !transfer.get(url).ok; });
}

BENCHMARK(BM_EmptyRecords)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GiantField)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FullPage)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_EmptyRecordsFromSocket)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GiantFieldFromSocket)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FullPageFromSocket)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FullPageChunkedFromSocket)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_EndlessStreamFromSocket)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char **argv)
{
    // Before any thread starts, so the child is a plain copy of this process.
    const ServerProcess server;
    g_serverPort = server.port();
    if (g_serverPort == 0) {
        std::fprintf(stderr, "the page server did not start\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!PeakMemory::reset()) {
        std::fprintf(stderr, "this system keeps no resettable peak of memory\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf(
        "\nPeak memory of the whole client above its idle state while reading and listing\n"
        "a 64 MiB body, as a ratio to the body (goal <= 4; the stream no more than a page):\n");
    for (const auto &[name, ratio] : g_ratios)
        std::printf("  %-46s %.2f\n", name.c_str(), ratio);
    benchmark::Shutdown();
    return 0;
}
