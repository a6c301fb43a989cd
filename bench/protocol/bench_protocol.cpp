// Reading a catalogue response (decode, records, fields, tail) against decoding alone and
// against splitting the decoded text the plain way.

#include "catalogue/catalogue_protocol.h"
#include "encoding/utf8_decoding.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

template <std::size_t N> QString pick(QRandomGenerator &random, const char16_t *const (&choices)[N])
{
    return QString::fromUtf16(choices[random.bounded(int(N))]);
}

// A response body as the catalogue server writes it: Chinese titles, seven fields, one to
// four download choices per record, then the tail.
QByteArray makeBody(int recordCount)
{
    static constexpr const char16_t *Categories[] = {u"电影", u"电视剧", u"动漫",   u"音乐",
                                                     u"软件", u"游戏",   u"电子书", u"纪录片"};
    static constexpr const char16_t *Words[] = {
        u"星际", u"穿越", u"远方的", u"城市", u"故事", u"高清", u"完整版",   u"合集",
        u"经典", u"夜晚", u"江湖",   u"传奇", u"学习", u"指南", u"中文字幕", u"蓝光"};
    static constexpr const char16_t *Methods[] = {u"百度网盘", u"磁力链接", u"电驴下载",
                                                  u"迅雷下载", u"FTP 下载"};
    static constexpr const char16_t *Schemes[] = {
        u"https://pan.example.com/s/", u"magnet:?xt=urn:btih:", u"ed2k://|file|",
        u"thunder://QUFodHRwOi8v", u"ftp://files.example.org/pub/"};

    QRandomGenerator random(2026);
    QString body;
    for (int i = 0; i < recordCount; ++i) {
        QString title;
        for (int w = 2 + random.bounded(4); w > 0; --w)
            title += pick(random, Words);
        title += u' ' + QString::number(1990 + random.bounded(35));

        QString choices;
        for (int c = 1 + random.bounded(4); c > 0; --c) {
            const int method = random.bounded(int(std::size(Methods)));
            choices += QString::fromUtf16(Methods[method]) + u"/*/" +
                       QString::fromUtf16(Schemes[method]) +
                       QString::number(random.generate64(), 16) + u"/**/";
        }

        const QString fields[] = {pick(random, Categories),
                                  title,
                                  QString::number(1000 + random.bounded(9000)),
                                  QStringLiteral("2025-%1-%2 %3:%4:%5")
                                      .arg(1 + random.bounded(12), 2, 10, QLatin1Char('0'))
                                      .arg(1 + random.bounded(28), 2, 10, QLatin1Char('0'))
                                      .arg(random.bounded(24), 2, 10, QLatin1Char('0'))
                                      .arg(random.bounded(60), 2, 10, QLatin1Char('0'))
                                      .arg(random.bounded(60), 2, 10, QLatin1Char('0')),
                                  choices,
                                  QString::number(recordCount - i),
                                  u"http://127.0.0.1:8088/detail/" +
                                      QString::number(recordCount - i)};
        body += QStringList(std::begin(fields), std::end(fields)).join(Catalogue::FieldSeparator);
        body += Catalogue::RecordSeparator;
    }
    body += Catalogue::TailMarker + QString::number(recordCount) + u'?' +
            QString::number((recordCount + 19) / 20);
    return body.toUtf8();
}

void decodeOnly(benchmark::State &state)
{
    const QByteArray bytes = makeBody(int(state.range(0)));
    for (auto _ : state) {
        QString text = QString::fromUtf8(bytes);
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void splitPlainly(benchmark::State &state)
{
    const QByteArray bytes = makeBody(int(state.range(0)));
    for (auto _ : state) {
        const QString text = QString::fromUtf8(bytes);
        QStringList records = text.split(Catalogue::RecordSeparator);
        const QStringList tail = records.takeLast().split(Catalogue::TailMarker.toString());
        qsizetype total = tail.size();
        for (const QString &record : std::as_const(records))
            total += record.split(Catalogue::FieldSeparator).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

qsizetype touchFields(const QList<Catalogue::CatalogueRecord> &records)
{
    qsizetype total = 0;
    for (const Catalogue::CatalogueRecord &record : records) {
        for (int i = 0; i < record.fieldCount; ++i)
            total += record.field(i).size();
    }
    return total;
}

void readBody(benchmark::State &state)
{
    const QByteArray bytes = makeBody(int(state.range(0)));
    for (auto _ : state) {
        const QString text = Encoding::Utf8ToUnicode(bytes);
        benchmark::DoNotOptimize(touchFields(Catalogue::readRecords(text)));
        benchmark::DoNotOptimize(Catalogue::readSummary(text).pageCount);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK(decodeOnly)->Arg(20)->Arg(32767)->Unit(benchmark::kMicrosecond);
BENCHMARK(splitPlainly)->Arg(20)->Arg(32767)->Unit(benchmark::kMicrosecond);
BENCHMARK(readBody)->Arg(20)->Arg(32767)->Unit(benchmark::kMicrosecond);

// Prints as usual and keeps each benchmark's CPU time (the median when repeated) for the
// ratios at the end; CPU time holds up better than wall time on a shared machine.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &reports) override
    {
        for (const Run &run : reports) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.str()] = run.GetAdjustedCPUTime();
            else if (run.run_type == Run::RT_Iteration)
                singles[run.run_name.str()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(reports);
    }

    double time(const std::string &name) const
    {
        if (const auto found = medians.find(name); found != medians.end())
            return found->second;
        const auto found = singles.find(name);
        return found == singles.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> medians;
    std::map<std::string, double> singles;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nCPU time as a multiple of QString::fromUtf8 of the same bytes:\n");
    for (const std::string records : {"20", "32767"}) {
        const double decode = reporter.time("decodeOnly/" + records);
        const double read = reporter.time("readBody/" + records);
        const double plain = reporter.time("splitPlainly/" + records);
        if (decode > 0 && read > 0 && plain > 0)
            std::printf("  %5s records: reading %.2fx, plain split %.2fx\n", records.c_str(),
                        read / decode, plain / decode);
    }
    benchmark::Shutdown();
    return 0;
}
