// Filling a full page (32,767 rows) and painting it, against a plain QStandardItemModel in a
// comparable view and against the floor: painting a list that is already filled.
#include "catalogue/resource_list.h"

#include <QApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QStandardItemModel>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// A list column, with its caption and width. A width of 0 hides the column in the QTableView
// baseline.
struct Column
{
    QString caption;
    qint16 width;
};

// Seven columns, one for each of the seven fields page() gives a record.
const QList<Column> Columns = {
    {u"分类"_s, 110},   {u"标题"_s, 285}, {u"密码"_s, 90},    {u"收录时间"_s, 140},
    {u"下载地址"_s, 0}, {u"id"_s, 0},     {u"浏览地址"_s, 0},
};

constexpr QSize ListSize(625, 198);

// A full page of records with all seven fields, like a page the server sends.
const QList<QStringList> &page()
{
    // Built once on first use and shared by both fill benchmarks, so making the strings is never
    // timed.
    static const QList<QStringList> records = [] {
        QList<QStringList> result;
        result.reserve(ResourceList::MaxRows);
        for (int i = 0; i < ResourceList::MaxRows; ++i) {
            const QString n = QString::number(i);
            result.append({u"电影"_s, u"示例资源标题 第"_s + n + u"部 高清版"_s, u"pw"_s + n,
                           u"2026-12-17 01:02:03"_s,
                           u"百度网盘/*/https://pan.example.com/s/"_s + n +
                               u"/**/迅雷/*/thunder://"_s + n + u"/**/"_s,
                           n, u"http://127.0.0.1:8088/detail.php?id="_s + n});
        }
        return result;
    }();
    return records;
}

ResourceList &resourceList()
{
    // Created and shown once on first use and kept for the whole run. The fill benchmark and the
    // floor benchmark both use it.
    static ResourceList *list = [] {
        auto *l = new ResourceList;
        l->SetUp();
        for (qsizetype i = 0; i < Columns.size(); ++i)
            l->AddColumn(qint16(i), Columns[i].caption, Columns[i].width, 0);
        l->setFullRowSelect(true);
        l->setViewStyle(1);
        l->setGridLines(true);
        l->setHeaderVisible(true);
        l->setAlternatingRows(true);
        l->setMultiSelect(false);
        l->setBackgroundColour(0xFFFFFF);
        l->resize(ListSize);
        l->show();
        return l;
    }();
    return *list;
}

// The page loader's calling order.
void fillPage(ResourceList &list)
{
    // Emptied first, so each call fills the page from nothing.
    list.ClearRows();
    list.beginUpdate();
    for (const QStringList &fields : page()) {
        // Appends at index RowCount() with the first field, then sets columns 1 to 6 on that new
        // last row. Example: the first record is added at 0 and its cells are set on row 0. With
        // 32,767 rows the last index is 32,766, which still fits a qint16.
        list.AddRow(list.RowCount(), fields[0], 0, 0);
        for (qsizetype column = 1; column < fields.size(); ++column)
            list.SetCell(qint16(list.RowCount() - 1), qint16(column), fields[column], 0);
    }
    list.endUpdate();
}

// Fills and repaints the shared list on each pass. Events queued meanwhile are drained with the
// clock paused.
void BM_ResourceListFillAndPaint(benchmark::State &state)
{
    ResourceList &list = resourceList();
    for (auto _ : state) {
        fillPage(list);
        benchmark::DoNotOptimize(list.grab());
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

// Set up to match resourceList(): the same captions, widths, grid, alternating rows, whole-row
// selection and size.
void BM_StandardItemModelFillAndPaint(benchmark::State &state)
{
    QStandardItemModel model(0, int(Columns.size()));
    QTableView view;
    view.setModel(&model);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setShowGrid(true);
    view.setAlternatingRowColors(true);
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (qsizetype i = 0; i < Columns.size(); ++i) {
        model.setHeaderData(int(i), Qt::Horizontal, Columns[i].caption);
        view.setColumnWidth(int(i), Columns[i].width);
        view.setColumnHidden(int(i), Columns[i].width == 0);
    }
    view.resize(ListSize);
    view.show();

    for (auto _ : state) {
        // Emptying the previous page is left out: the baseline gets that for free.
        state.PauseTiming();
        model.setRowCount(0);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        // One new item per field. appendRow gives the items to the model, and setRowCount(0) frees
        // them before the next pass.
        for (const QStringList &fields : page()) {
            QList<QStandardItem *> row;
            row.reserve(fields.size());
            for (const QString &text : fields)
                row.append(new QStandardItem(text));
            model.appendRow(row);
        }
        // grab renders the view into a pixmap, which forces it to paint.
        benchmark::DoNotOptimize(view.grab());
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_PaintFilledList(benchmark::State &state)
{
    ResourceList &list = resourceList();
    // Filled once outside the loop, so only the repaint is timed. This is the floor for fill and
    // paint.
    fillPage(list);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.grab());
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_ResourceListFillAndPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StandardItemModelFillAndPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PaintFilledList)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prints as usual and keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Prints through the console reporter first, then keeps the real and CPU time of each run.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Only plain iteration runs without errors are kept, not aggregates. They are keyed by
            // function name, so a later run with the same name overwrites an earlier one.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.run_name.function_name] = {run.GetAdjustedRealTime(),
                                                     run.GetAdjustedCPUTime()};
        }
    }

    struct Times
    {
        double real;
        double cpu;
    };
    // Per-iteration times by benchmark function name, in each run's time unit.
    std::map<std::string, Times> times;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto &t = reporter.times;
    // A benchmark that was filtered out or failed has no entry, and its ratios are skipped.
    const auto ours = t.find("BM_ResourceListFillAndPaint");
    const auto plain = t.find("BM_StandardItemModelFillAndPaint");
    const auto floor = t.find("BM_PaintFilledList");
    const auto ratio = [](const char *what, const RatioReporter::Times &a,
                          const RatioReporter::Times &b, const char *goal) {
        // Example: 30 ms of CPU for ResourceList against 40 ms for the model prints 0.750 CPU,
        // under the goal of 1.
        std::printf("%s: %.3f real, %.3f CPU (goal %s)\n", what, a.real / b.real, a.cpu / b.cpu,
                    goal);
    };
    if (ours != t.end() && plain != t.end())
        ratio("ResourceList / QStandardItemModel", ours->second, plain->second, "< 1");
    if (ours != t.end() && floor != t.end())
        ratio("ResourceList / paint of a filled list", ours->second, floor->second, "<= 1.2");
    benchmark::Shutdown();
    return 0;
}
