// Reading a catalogue response (decode, records, fields, tail) against decoding alone and
// against splitting the decoded text the plain way.

#include "catalogue_bodies.h"
#include "encoding/utf8_decoding.h"
#include "protocol/wire_format.h"
#include "support/ratio_reporter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// The floor: UTF-8 decoding only. The argument is the record count, 20 or 32767 from the
// registrations.
void decodeOnly(benchmark::State &state)
{
    const QByteArray bytes = lifelikeCatalogueBody(int(state.range(0)));
    for (auto _ : state) {
        QString text = QString::fromUtf8(bytes);
        benchmark::DoNotOptimize(text.constData());
    }
    // Lets the library report throughput: the body's size times the number of iterations run.
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void splitPlainly(benchmark::State &state)
{
    const QByteArray bytes = lifelikeCatalogueBody(int(state.range(0)));
    for (auto _ : state) {
        const QString text = QString::fromUtf8(bytes);
        // After splitting on the record separator, the last piece holds the tail, which is split
        // on its marker. Every other record is split into fields, and the pieces are counted so
        // the work is kept.
        QStringList records = text.split(Protocol::RecordSeparator);
        const QStringList tail = records.takeLast().split(Protocol::TailMarker.toString());
        // The tail's pieces count too, so every piece the plain way makes is included.
        qsizetype total = tail.size();
        for (const QString &record : std::as_const(records))
            total += record.split(Protocol::FieldSeparator).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// Reads every field's size, so the listing's fields are visited just as splitPlainly visits its
// pieces.
qsizetype touchFields(const QList<Protocol::CatalogueRecord> &records)
{
    qsizetype total = 0;
    for (const Protocol::CatalogueRecord &record : records) {
        for (int i = 0; i < record.fieldCount; ++i)
            total += record.field(i).size();
    }
    return total;
}

void readBody(benchmark::State &state)
{
    const QByteArray bytes = lifelikeCatalogueBody(int(state.range(0)));
    for (auto _ : state) {
        // Decoded with the project's decoder, then read into records and a summary in one call.
        const QString text = Encoding::Utf8ToUnicode(bytes);
        const Protocol::CatalogueListing listing = Protocol::readListing(text);
        benchmark::DoNotOptimize(touchFields(listing.records));
        benchmark::DoNotOptimize(listing.summary.pageCount);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK(decodeOnly)->Arg(20)->Arg(32767)->Unit(benchmark::kMicrosecond);
BENCHMARK(splitPlainly)->Arg(20)->Arg(32767)->Unit(benchmark::kMicrosecond);
BENCHMARK(readBody)->Arg(20)->Arg(32767)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nCPU time as a multiple of QString::fromUtf8 of the same bytes:\n");
    // Names such as decodeOnly/20 are the ones the library gives to runs registered with Arg.
    for (const std::string records : {"20", "32767"}) {
        const double decode = reporter.time("decodeOnly/" + records);
        const double read = reporter.time("readBody/" + records);
        const double plain = reporter.time("splitPlainly/" + records);
        // Skipped unless all three times are above zero. Example: decode 10 µs, read 25 µs and
        // plain 40 µs prints 2.50x and 4.00x.
        if (decode > 0 && read > 0 && plain > 0)
            std::printf("  %5s records: reading %.2fx, plain split %.2fx\n", records.c_str(),
                        read / decode, plain / decode);
    }
    benchmark::Shutdown();
    return 0;
}
