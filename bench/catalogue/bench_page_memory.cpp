// Peak memory of reading and listing a hostile 64 MiB page, from the body's bytes to the list on
// screen the way the main window does it, as a ratio to the body's size. Three bodies: only empty
// records, one giant field, and a full page of 32,767 records. Goal: at most 4 for each.
#include "catalogue/page_loader.h"
#include "catalogue/resource_list.h"
#include "catalogue_bodies.h"
#include "encoding/utf8_decoding.h"
#include "list_page.h"
#include "peak_memory.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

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

std::map<std::string, double> g_ratios;

void measure(benchmark::State &state, const std::string &name, QByteArray (*makeBody)())
{
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BenchSupport::ListPage page;
        PeakMemory::reset();
        const qint64 idle = PeakMemory::peakBytes();
        state.ResumeTiming();
        {
            // The body as the network hands it over, then everything the window does with it.
            const QByteArray body = makeBody();
            const QString text = Encoding::Utf8ToUnicode(body);
            benchmark::DoNotOptimize(
                Catalogue::fillCatalogueList(page.list, page.addresses, text, true));
            page.paint();
            QCoreApplication::processEvents();
        }
        const double ratio = double(PeakMemory::peakBytes() - idle) / double(BodyBytes);
        worst = std::max(worst, ratio);
    }
    state.counters["peak_over_body"] = worst;
    g_ratios[name] = std::max(g_ratios[name], worst);
}

void BM_EmptyRecords(benchmark::State &state)
{
    measure(state, "all empty records", emptyRecords);
}
void BM_GiantField(benchmark::State &state)
{
    measure(state, "one giant field", giantField);
}
void BM_FullPage(benchmark::State &state)
{
    measure(state, "32,767 real records", fullPage);
}

BENCHMARK(BM_EmptyRecords)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GiantField)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FullPage)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!PeakMemory::reset()) {
        std::fprintf(stderr, "this system keeps no resettable peak of memory\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nPeak memory above the idle list while reading and listing a 64 MiB body,\n"
                "as a ratio to the body (goal <= 4):\n");
    for (const auto &[name, ratio] : g_ratios)
        std::printf("  %-22s %.2f\n", name.c_str(), ratio);
    benchmark::Shutdown();
    return 0;
}
