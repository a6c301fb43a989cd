// A full page (32,767 records) from the decoded body to the list on screen, the way the main
// window does it, against filling a plain QStandardItemModel with the same cells in a
// comparable view, and against the floor: painting a list that is already filled.
#include "catalogue/address_list.h"
#include "catalogue/list_columns.h"
#include "catalogue/page_loader.h"
#include "catalogue/resource_list.h"
#include "catalogue_bodies.h"
#include "encoding/utf8_decoding.h"
#include "list_page.h"
#include "support/ratio_reporter.h"

#include <QApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QStandardItemModel>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// The size list_page.h gives the ResourceList, so the QTableView baseline paints the same area.
constexpr QSize ListSize(625, 198);

const QString &pageText()
{
    // Built and decoded once, on the first call, and shared by every benchmark here, so its cost
    // stays out of all the timed loops.
    static const QString text =
        Encoding::Utf8ToUnicode(lifelikeCatalogueBody(ResourceList::MaxRows));
    return text;
}

// CPU time holds up better than wall time on a shared machine; repeated, the median counts.
#define PAGE_BENCHMARK(name)                                                                       \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)

// Each pass refills the same shown list from the same text and paints it. The events this queues
// are drained with the clock paused, so they don't land in the next pass's time.
void BM_FillCatalogueListAndPaint(benchmark::State &state)
{
    BenchSupport::ListPage page;
    const QString &text = pageText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Catalogue::fillCatalogueList(page.list, page.addresses, text, true));
        page.paint();
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

// What reading the page's text alone costs, inside the page loader's time.
void BM_ReadPageText(benchmark::State &state)
{
    const QString &text = pageText();
    for (auto _ : state) {
        // Both results go to DoNotOptimize so that neither call can be dropped.
        benchmark::DoNotOptimize(Protocol::readRecords(text));
        benchmark::DoNotOptimize(Protocol::readSummary(text));
    }
}

// Set up to match ListPage: the same column captions and widths, grid, alternating rows, whole-row
// selection and size.
void BM_StandardItemModelFillAndPaint(benchmark::State &state)
{
    QStandardItemModel model(0, int(Protocol::ColumnCount));
    QTableView view;
    view.setModel(&model);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setShowGrid(true);
    view.setAlternatingRowColors(true);
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (qsizetype i = 0; i < int(Protocol::ColumnCount); ++i) {
        model.setHeaderData(int(i), Qt::Horizontal, Catalogue::columnCaption(std::size_t(i)));
        view.setColumnWidth(int(i), Catalogue::ListColumns[std::size_t(i)].width);
        // A width of 0 hides the column, so the view paints only the columns that have a width.
        view.setColumnHidden(int(i), Catalogue::ListColumns[std::size_t(i)].width == 0);
    }
    view.resize(ListSize);
    view.show();

    const QString &text = pageText();
    for (auto _ : state) {
        // Emptying the previous page is left out: the baseline gets that for free.
        state.PauseTiming();
        model.setRowCount(0);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        // The text is read again inside the timed part, so the baseline pays for parsing just as
        // fillCatalogueList does, since it is given the same text.
        for (const Protocol::CatalogueRecord &record : Protocol::readRecords(text)) {
            QList<QStandardItem *> row;
            row.reserve(record.fieldCount);
            for (int i = 0; i < record.fieldCount; ++i)
                row.append(new QStandardItem(record.field(i).toString()));
            model.appendRow(row);
        }
        // grab renders the view into a pixmap, which forces a full paint of what is visible.
        benchmark::DoNotOptimize(view.grab());
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_PaintFilledList(benchmark::State &state)
{
    // Filled once before the loop, so only repainting the filled list is timed. This is the lower
    // bound for fill and paint.
    BenchSupport::ListPage page;
    Catalogue::fillCatalogueList(page.list, page.addresses, pageText(), true);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        benchmark::DoNotOptimize(page.list.grab());
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

PAGE_BENCHMARK(BM_FillCatalogueListAndPaint);
PAGE_BENCHMARK(BM_StandardItemModelFillAndPaint);
PAGE_BENCHMARK(BM_PaintFilledList);
PAGE_BENCHMARK(BM_ReadPageText);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Each ratio is printed only when both of its times are above zero. Example: 30 ms for ours
    // against 40 ms for the plain model gives 0.750, under the goal of 1.
    const double ours = reporter.time("BM_FillCatalogueListAndPaint");
    const double plain = reporter.time("BM_StandardItemModelFillAndPaint");
    const double floor = reporter.time("BM_PaintFilledList");
    const double reading = reporter.time("BM_ReadPageText");
    std::printf("\nCPU time of a page through the page loader and painted:\n");
    if (ours > 0 && plain > 0)
        std::printf("  / plain QStandardItemModel: %.3f (goal < 1)\n", ours / plain);
    if (ours > 0 && floor > 0)
        std::printf("  / paint of a filled list:   %.3f (goal <= 1.2)\n", ours / floor);
    // Shows how much time reading the text alone takes, measured against repainting a list that is
    // already filled.
    if (reading > 0 && floor > 0)
        std::printf("Reading the text alone / paint of a filled list: %.3f\n", reading / floor);
    benchmark::Shutdown();
    return 0;
}
