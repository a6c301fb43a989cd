// Time from a search click to a filled list, for a 20-record page from a local server, against
// a bare GET of the same page through the same transfer (the network floor).
#include "app/main_window.h"
#include "catalogue/resource_list.h"
#include "catalogue_bodies.h"
#include "platform/http_transfer.h"
#include "scripted_http_server.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

QByteArray twentyRecords()
{
    QList<QStringList> records;
    for (int i = 0; i < 20; ++i)
        records.append(sampleRecord(QStringLiteral("search"), i));
    return catalogueBody(records, QStringLiteral("20"), QStringLiteral("1"));
}

// Built on the first call and kept until exit, so both benchmarks talk to one server and the
// twenty-record body is made only once, in the capture.
ScriptedHttpServer &server()
{
    // The handler ignores both of its arguments, so every request, whatever its path, gets the
    // same twenty records.
    static ScriptedHttpServer instance([body = twentyRecords()](const QString &, int) {
        return ScriptedHttpServer::Reply{.body = body};
    });
    return instance;
}

void SoSoClickToFilledList(benchmark::State &state)
{
    MainSettings settings;
    settings.baseUrl = server().baseUrl();
    // Window set-up and the first load run before the loop, so only each search and the row check
    // are timed.
    MainWindow window(settings);
    window.load();
    const auto *list = window.findChild<ResourceList *>(QStringLiteral("ListView"));
    for (auto _ : state) {
        window.search();
        // Twenty is the number of records the server sends; SkipWithError marks the run as failed,
        // and the loop stops at its next check.
        if (list->RowCount() != 20)
            state.SkipWithError("the list was not filled");
    }
}
BENCHMARK(SoSoClickToFilledList)->Unit(benchmark::kMicrosecond);

void BareGet(benchmark::State &state)
{
    Platform::HttpTransfer transfer;
    const QUrl url(server().baseUrl() + QStringLiteral("admin_upload.php?page=1&q=&t=1"));
    for (auto _ : state) {
        const Platform::HttpResult result = transfer.get(url);
        if (!result.ok)
            state.SkipWithError("the request failed");
        benchmark::DoNotOptimize(result.body.data());
    }
}
BENCHMARK(BareGet)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Offscreen unless the caller chose a platform, so the run needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Called after QApplication, which takes its own options out of argc and argv first.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
