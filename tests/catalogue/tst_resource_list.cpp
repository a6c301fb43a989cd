/*
 * Tests ResourceList, a widget around a QTableView. It is filled either cell by cell (AddRow and
 * SetCell, optionally batched by an UpdateScope) or from views into one page text (setPage). The
 * tests also cover Catalogue::fillCatalogueList, which parses a raw page body into a ResourceList
 * and an AddressList. makeList builds a list with every Protocol column taken from
 * Catalogue::ListColumns, fill and fillViews reproduce the two ways a page is loaded, and sortBy
 * sorts by clicking a header section. The checks cover columns, cell storage, model notifications,
 * sharing and release of the page text, memory used by hostile pages, the row cap, which input
 * raises RowSelected with source rows after sorting, context-menu copies, tooltip, header and
 * background.
 */
#include "catalogue/address_list.h"
#include "catalogue/list_columns.h"
#include "catalogue/page_loader.h"
#include "catalogue/resource_list.h"
#include "peak_memory.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolTip>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Titles out of order, so that sorting by title moves every row: sorted, the source rows read
// 1 ("alpha"), 2 ("bravo"), 0 ("charlie").
const QList<QStringList> Page = {
    {u"电影"_s, u"charlie"_s, u"pw-c"_s, u"2026-01-03"_s, u"a/*/x/**/"_s, u"7"_s, u"http://h/c"_s},
    {u"音乐"_s, u"alpha"_s, u"pw-a"_s, u"2026-01-01"_s, u""_s, u"8"_s, u"http://h/a"_s},
    {u"软件"_s, u"bravo"_s, u"pw-b"_s, u"2026-01-02"_s, u"b/*/y/**/"_s, u"9"_s, u"http://h/b"_s},
};

// Every field of records back to back, as one page text.
QString joined(const QList<QStringList> &records)
{
    // No separators are added, so fillViews can slice each field at a running offset; row 1's
    // first field starts right after row 0's seven fields.
    QString text;
    for (const QStringList &fields : records)
        text += fields.join(QString());
    return text;
}

// Chooses between a mouse click and Down keys as the input in userSelection.
enum class Input
{
    Mouse,
    Keys
};

} // namespace

class TestResourceList : public QObject
{
    Q_OBJECT

private:
    // Pass false when nothing needs painting. The function returns null if the window never
    // exposes, which callers check with QVERIFY.
    std::unique_ptr<ResourceList> makeList(bool show = true);
    static void fill(ResourceList &list, const QList<QStringList> &records, bool batched = true);
    // Fills the list with views into text, which must be joined(records), after adopting it.
    static void fillViews(ResourceList &list, const QString &text,
                          const QList<QStringList> &records);
    // Tests reach the model and viewport through this child table.
    static QTableView *view(ResourceList &list) { return list.findChild<QTableView *>(); }
    static void sortBy(ResourceList &list, int column);

private Q_SLOTS:
    void columns_data();
    void columns();
    void insertedColumnMovesCells();
    void cells_data();
    void cells();
    void overwrittenCellsKeepNeighbours_data();
    void overwrittenCellsKeepNeighbours();
    void pageTextLifetime();
    void pageLoaderKeepsItsText();
    void hostilePageCostsLittleBeyondItsText_data();
    void hostilePageCostsLittleBeyondItsText();
    void rowCap_data();
    void rowCap();
    void fillStoppedHalfWay();
    void userSelection_data();
    void userSelection();
    void programChangesRaiseNoSelection();
    void contextMenuCopies_data();
    void contextMenuCopies();
    void toolTipOverRows();
    void headerRow_data();
    void headerRow();
    void backgroundColour_data();
    void backgroundColour();
};

std::unique_ptr<ResourceList> TestResourceList::makeList(bool show)
{
    auto list = std::make_unique<ResourceList>();
    // SetUp runs before any column is added.
    list->SetUp();
    // Adds one column per Protocol column, with the caption and width from ListColumns; a width of
    // 0 leaves the column hidden, as columns checks.
    for (qsizetype i = 0; i < int(Protocol::ColumnCount); ++i)
        list->AddColumn(qint16(i), Catalogue::columnCaption(std::size_t(i)),
                        Catalogue::ListColumns[std::size_t(i)].width, 0);
    list->setFullRowSelect(true);
    list->setViewStyle(1);
    list->setGridLines(true);
    list->setHeaderVisible(true);
    list->setAlternatingRows(true);
    list->setMultiSelect(false);
    // White by default; backgroundColour sets its own value.
    list->setBackgroundColour(0xFFFFFF);
    list->resize(625, 198);
    if (show) {
        list->show();
        if (!QTest::qWaitForWindowExposed(list.get()))
            return nullptr;
    }
    return list;
}

// Fills the list the way a page is loaded: each row appended at RowCount, then its cells on the
// last row.
void TestResourceList::fill(ResourceList &list, const QList<QStringList> &records, bool batched)
{
    // Clears first, so every fill replaces the previous page.
    list.ClearRows();
    // When batched, the scope stays open across the whole loop and closes when the function
    // returns. cells expects one modelReset from that and no per-row signals.
    std::optional<ResourceList::UpdateScope> update;
    if (batched)
        update.emplace(list);
    for (const QStringList &fields : records) {
        // Appends the row with the first field as its category. The remaining fields go to the new
        // last row from column 1 on, so a one-field record gets no SetCell calls.
        list.AddRow(list.RowCount(), fields.value(0), 0, 0);
        for (qsizetype column = 1; column < fields.size(); ++column)
            list.SetCell(qint16(list.RowCount() - 1), qint16(column), fields[column], 0);
    }
}

void TestResourceList::fillViews(ResourceList &list, const QString &text,
                                 const QList<QStringList> &records)
{
    QList<Protocol::CatalogueRecord> rows;
    // A running offset into text; it only matches if text is joined(records), or the slices land
    // on the wrong characters or run past the end.
    qsizetype at = 0;
    for (const QStringList &fields : records) {
        Protocol::CatalogueRecord &row = rows.emplace_back();
        for (qsizetype column = 0; column < fields.size(); ++column) {
            row.fields[std::size_t(column)] = QStringView(text).sliced(at, fields[column].size());
            at += fields[column].size();
        }
        // Records may be shorter than the column count, so the number of fields actually set is
        // recorded.
        row.fieldCount = int(fields.size());
    }
    // The list adopts the text itself; pageTextLifetime shows that it shares the string's data.
    list.setPage(text, rows);
}

void TestResourceList::sortBy(ResourceList &list, int column)
{
    QHeaderView *header = view(list)->horizontalHeader();
    // Clicks 5px into the section at half the header's height. Sorting by title, column 1, shows
    // Page's source rows in the order 1, 2, 0.
    const QPoint inSection(header->sectionViewportPosition(column) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, inSection);
}

void TestResourceList::columns_data()
{
    QTest::addColumn<int>("column");
    // One row per column, named by its caption.
    for (qsizetype i = 0; i < int(Protocol::ColumnCount); ++i)
        QTest::addRow("%s", qPrintable(Catalogue::columnCaption(std::size_t(i)))) << int(i);
}

void TestResourceList::columns()
{
    QFETCH(int, column);
    auto list = makeList();
    QVERIFY(list);
    QTableView *table = view(*list);
    const Catalogue::ListColumn &expected = Catalogue::ListColumns[std::size_t(column)];

    QCOMPARE(table->model()->columnCount(), int(Protocol::ColumnCount));
    QCOMPARE(table->model()->headerData(column, Qt::Horizontal).toString(),
             QString::fromUtf8(expected.caption));
    // A width of 0 means hidden; any other width must be applied exactly.
    QCOMPARE(table->isColumnHidden(column), expected.width == 0);
    if (expected.width > 0)
        QCOMPARE(table->columnWidth(column), int(expected.width));

    // Hidden or not, a column keeps what is written into it.
    fill(*list, Page);
    for (qsizetype row = 0; row < Page.size(); ++row)
        QCOMPARE(list->CellText(qint16(row), qint16(column)), Page[row][column]);
}

void TestResourceList::insertedColumnMovesCells()
{
    auto list = makeList(false);
    fill(*list, Page);
    // Inserting at 1 shifts every column from 1 onward one place right. For example, row 0's
    // "charlie" is then read from column 2, while column 0 still holds the category and the title
    // position holds the new, empty column.
    list->AddColumn(1, u"新"_s, 50, 0);

    QCOMPARE(view(*list)->model()->headerData(1, Qt::Horizontal).toString(), u"新"_s);
    QCOMPARE(view(*list)->model()->headerData(2, Qt::Horizontal).toString(), u"标题"_s);
    for (qsizetype row = 0; row < Page.size(); ++row) {
        QCOMPARE(list->CellText(qint16(row), Protocol::Category), Page[row][0]);
        QCOMPARE(list->CellText(qint16(row), Protocol::Title), QString());
        for (qsizetype column = 1; column < Page[row].size(); ++column)
            QCOMPARE(list->CellText(qint16(row), qint16(column + 1)), Page[row][column]);
    }
}

void TestResourceList::cells_data()
{
    QTest::addColumn<QList<QStringList>>("records");
    QTest::addColumn<bool>("batched");

    // Records of 3, 1 and 7 fields; any missing field must read as an empty string.
    const QList<QStringList> shortRecords = {
        {u"a0"_s, u"a1"_s, u"a2"_s},
        {u"b0"_s},
        {u"c0"_s, u"c1"_s, u"c2"_s, u"c3"_s, u"c4"_s, u"c5"_s, u"c6"_s},
    };
    QTest::newRow("full page, batched") << Page << true;
    QTest::newRow("full page, row by row") << Page << false;
    QTest::newRow("short records, batched") << shortRecords << true;
    QTest::newRow("short records, row by row") << shortRecords << false;
    QTest::newRow("empty page") << QList<QStringList>() << true;
}

void TestResourceList::cells()
{
    QFETCH(QList<QStringList>, records);
    QFETCH(bool, batched);
    auto list = makeList();
    QVERIFY(list);
    // An old page goes in first, so the measured fill must replace it, and the spies created next
    // count only that fill.
    fill(*list, {{u"old"_s, u"page"_s}});
    QAbstractItemModel *shown = view(*list)->model();
    QSignalSpy resets(shown, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(shown, &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(shown, &QAbstractItemModel::dataChanged);

    fill(*list, records, batched);

    QCOMPARE(list->RowCount(), records.size());
    QCOMPARE(shown->rowCount(), records.size());
    for (qsizetype row = 0; row < records.size(); ++row) {
        for (int column = 0; column < int(Protocol::ColumnCount); ++column) {
            const QString expected = records[row].value(column);
            QCOMPARE(list->CellText(qint16(row), qint16(column)), expected);
            QCOMPARE(shown->index(int(row), column).data().toString(), expected);
        }
    }
    // Reads past the last row or column give an empty string instead of failing.
    QCOMPARE(list->CellText(qint16(records.size()), 0), QString());
    QCOMPARE(list->CellText(0, qint16(int(Protocol::ColumnCount))), QString());

    // A batched fill is announced once; otherwise every row and cell is announced as it comes.
    qsizetype setCells = 0;
    for (const QStringList &fields : records)
        setCells += fields.size() - 1;
    // Batched: exactly one reset and no per-row signals. Unbatched: one rowsInserted per row and
    // one dataChanged per SetCell.
    QCOMPARE(resets.size(), batched ? 1 : 0);
    QCOMPARE(inserts.size(), batched ? 0 : records.size());
    QCOMPARE(changes.size(), batched ? 0 : setCells);

    list->ClearRows();
    QCOMPARE(list->RowCount(), 0);
    QCOMPARE(shown->rowCount(), 0);
    QCOMPARE(list->CellText(0, Protocol::Category), QString());
}

void TestResourceList::overwrittenCellsKeepNeighbours_data()
{
    QTest::addColumn<int>("rounds");
    QTest::addColumn<bool>("views");
    QTest::newRow("once") << 1 << false;
    // Enough overwritten text to make the list reclaim it.
    QTest::newRow("many times") << 2000 << false;
    // The page's own text must never be written to, nor moved when the rest is reclaimed.
    QTest::newRow("once, cells viewing the page text") << 1 << true;
    QTest::newRow("many times, cells viewing the page text") << 2000 << true;
}

void TestResourceList::overwrittenCellsKeepNeighbours()
{
    QFETCH(int, rounds);
    QFETCH(bool, views);
    auto list = makeList(false);
    const QString text = joined(Page);
    if (views)
        fillViews(*list, text, Page);
    else
        fill(*list, Page);
    QString last;
    for (int round = 0; round < rounds; ++round) {
        // Alternately longer and shorter than before: written after the rest, then in place.
        last = QString(100 + round % 2, QChar(u'a' + round % 26));
        // Overwrites row 1's password, column 2, again and again; a second write on another row
        // follows, and every untouched cell must keep its text.
        list->SetCell(1, Protocol::Password, last);
    }
    list->SetCell(2, Protocol::BrowseAddress, u"x"_s);

    for (qsizetype row = 0; row < Page.size(); ++row) {
        for (int column = 0; column < int(Protocol::ColumnCount); ++column) {
            QString expected = Page[row][column];
            if (row == 1 && column == 2)
                expected = last;
            else if (row == 2 && column == 6)
                expected = u"x"_s;
            QCOMPARE(list->CellText(qint16(row), qint16(column)), expected);
        }
    }
}

void TestResourceList::pageTextLifetime()
{
    auto list = makeList(false);
    QString text = joined(Page);
    fillViews(*list, text, Page);
    // Not detached means the list holds a reference to the same string data.
    QVERIFY(!text.isDetached());

    // Our copy of the text changes on its own; the list's stays as it was.
    text.fill(u'#');
    QCOMPARE(list->CellText(0, Protocol::Category), Page[0][0]);

    // The next page replaces the rows and keeps its own text instead.
    QString next = QString::fromUtf16(u"delta echo");
    fillViews(*list, next, {{u"delta"_s, u" echo"_s}});
    QCOMPARE(list->RowCount(), 1);
    QCOMPARE(list->CellText(0, Protocol::Title), u" echo"_s);
    QVERIFY(!next.isDetached());
    list->ClearRows();
    // Clearing the rows drops the list's reference, and the string is alone again.
    QVERIFY(next.isDetached());
    QCOMPARE(list->CellText(0, Protocol::Category), QString());

    // A page without rows lets go of its text too.
    list->setPage(next, {});
    QVERIFY(!next.isDetached());
    list->ClearRows();
    QVERIFY(next.isDetached());
}

void TestResourceList::pageLoaderKeepsItsText()
{
    auto list = makeList(false);
    AddressList addresses;
    QString body;
    // Builds a body in the page format: each record's fields joined by FieldSeparator and ended by
    // RecordSeparator, then TailMarker and a fixed tail.
    for (const QStringList &fields : Page)
        body += fields.join(Protocol::FieldSeparator) + Protocol::RecordSeparator;
    body += Protocol::TailMarker + u"3?1"_s;

    Catalogue::fillCatalogueList(*list, addresses, body, true);
    // Were the list or the address list not holding the text, they would read the #s.
    body.fill(u'#');

    QCOMPARE(addresses.count(), Page.size());
    for (qsizetype row = 0; row < Page.size(); ++row) {
        // The address list holds the DownloadAddresses field of each record, in record order.
        QCOMPARE(addresses.text(int(row)), Page[row][Protocol::DownloadAddresses]);
        for (int column = 0; column < int(Protocol::ColumnCount); ++column)
            QCOMPARE(list->CellText(qint16(row), qint16(column)), Page[row][column]);
    }

    // The address list holds the text by itself too, and copies what does not view it.
    QString text = QString::fromUtf16(u"onetwo");
    {
        const QString elsewhere = QString::fromUtf16(u"下载");
        // The first entry views text, and the second views a string that dies at the end of this
        // block, so the address list must copy that one to keep it.
        addresses.setEntries(text, {QStringView(text).first(3), elsewhere});
    }
    text.fill(u'#');
    QCOMPARE(addresses.text(0), u"one"_s);
    QCOMPARE(addresses.text(1), u"下载"_s);
}

void TestResourceList::hostilePageCostsLittleBeyondItsText_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("rows");

    const QString tail = Protocol::TailMarker + u"1?1"_s;
    // 16 million record separators and no fields give no rows; skipping them must not allocate per
    // record.
    QTest::newRow("16 million empty records")
        << QString(16'000'000, Protocol::RecordSeparator) + tail << 0;
    // Three 8-million-character fields in one record, about 24 million characters and 48 MB of
    // text in all.
    const QString giant(8'000'000, u'长');
    QStringList fields{u"分类"_s, giant, u"密码"_s, u"时间"_s, giant, u"7"_s, giant};
    QTest::newRow("8 million characters in three fields")
        << fields.join(Protocol::FieldSeparator) + Protocol::RecordSeparator + tail << 1;
}

// Reading, listing and painting a page takes little more than the page's text: empty records
// cost nothing to skip and a giant cell is painted and measured by a bounded prefix.
void TestResourceList::hostilePageCostsLittleBeyondItsText()
{
    QFETCH(QString, body);
    QFETCH(int, rows);
    auto list = makeList(true);
    QVERIFY(list);
    AddressList addresses;
    addresses.resize(200, 100);
    addresses.show();
    QVERIFY(QTest::qWaitForWindowExposed(&addresses));
    // Resets the process's peak memory so the peak measured afterwards covers only filling and
    // painting; systems without that reset skip the test.
    if (!PeakMemory::reset())
        QSKIP("the system keeps no resettable peak of memory");
    const qint64 before = PeakMemory::peakBytes();

    Catalogue::fillCatalogueList(*list, addresses, body, true);
    list->grab();
    addresses.grab();

    const qint64 added = PeakMemory::peakBytes() - before;
    // Each QChar takes 2 bytes, so the 16-million-separator body holds about 32 MB, and the added
    // peak must stay under a quarter of that, about 8 MB.
    const qint64 textBytes = body.size() * qint64(sizeof(QChar));
    QVERIFY2(added < textBytes / 4,
             qPrintable(u"%1 bytes for a text of %2"_s.arg(added).arg(textBytes)));
    QCOMPARE(list->RowCount(), rows);
    QCOMPARE(addresses.count(), rows);
    if (rows > 0) {
        // The cells keep their whole text; views are given only what they can show.
        QCOMPARE(list->CellText(0, Protocol::Title).size(), 8'000'000);
        QCOMPARE(addresses.text(0).size(), 8'000'000);
        const QAbstractItemModel *model = view(*list)->model();
        // The model hands the view no more than 1024 characters of a giant cell, though CellText
        // returns all 8 million.
        QVERIFY(model->index(0, 1).data().toString().size() <= 1024);
        QVERIFY(addresses.model()->index(0, Protocol::Category).data().toString().size() <= 1024);
    }
}

void TestResourceList::rowCap_data()
{
    QTest::addColumn<bool>("batchedExtra");
    QTest::newRow("extra row in a batch") << true;
    QTest::newRow("extra row alone") << false;
}

void TestResourceList::rowCap()
{
    QFETCH(bool, batchedExtra);
    auto list = makeList(false);
    QList<QStringList> records;
    for (int i = 0; i < ResourceList::MaxRows; ++i)
        records.append({QString::number(i)});
    // Fills the list exactly to the cap with one-field rows, so the next AddRow is the first one
    // too many.
    fill(*list, records);
    QCOMPARE(list->RowCount(), ResourceList::MaxRows);

    // Created after the fill, so it counts only the extra row.
    QSignalSpy inserts(view(*list)->model(), &QAbstractItemModel::rowsInserted);
    {
        std::optional<ResourceList::UpdateScope> update;
        if (batchedExtra)
            update.emplace(*list);
        // In both rows the extra AddRow is dropped: no insert signal, and the row count stays at
        // MaxRows.
        list->AddRow(list->RowCount(), u"one too many"_s);
        list->SetCell(qint16(list->RowCount() - 1), Protocol::Title, u"last"_s);
    }

    QCOMPARE(list->RowCount(), ResourceList::MaxRows);
    QCOMPARE(view(*list)->model()->rowCount(), ResourceList::MaxRows);
    QCOMPARE(inserts.size(), 0);
    // The last kept row still has its own category number, so the dropped row wrote nothing there.
    QCOMPARE(list->CellText(ResourceList::MaxRows - 1, Protocol::Category),
             QString::number(ResourceList::MaxRows - 1));
    // The cell write lands on the last row the page really has.
    QCOMPARE(list->CellText(ResourceList::MaxRows - 1, Protocol::Title), u"last"_s);
}

void TestResourceList::userSelection_data()
{
    QTest::addColumn<Input>("input");
    // With title sorting, shown row 0 is "alpha" (source 1), shown 1 is "bravo" (source 2) and
    // shown 2 is "charlie" (source 0), which gives each row's expectedRow.
    QTest::addColumn<int>("sortColumn"); // -1: as added
    QTest::addColumn<int>("shownRow");   // the row on screen the input aims at
    QTest::addColumn<qint16>("expectedRow");

    QTest::newRow("click, as added") << Input::Mouse << -1 << 2 << qint16(2);
    QTest::newRow("click, by title") << Input::Mouse << 1 << 0 << qint16(1);
    QTest::newRow("click, by title, last") << Input::Mouse << 1 << 2 << qint16(0);
    QTest::newRow("keys, as added") << Input::Keys << -1 << 1 << qint16(1);
    QTest::newRow("keys, by title") << Input::Keys << 1 << 1 << qint16(2);
    QTest::newRow("keys, by title, last") << Input::Keys << 1 << 2 << qint16(0);
}

void TestResourceList::userSelection()
{
    QFETCH(Input, input);
    QFETCH(int, sortColumn);
    QFETCH(int, shownRow);
    QFETCH(qint16, expectedRow);
    auto list = makeList();
    QVERIFY(list);
    fill(*list, Page);
    if (sortColumn >= 0)
        sortBy(*list, sortColumn);
    QTableView *table = view(*list);
    QSignalSpy selected(list.get(), &ResourceList::RowSelected);

    int inputs = 1;
    if (input == Input::Mouse) {
        // Clicks the centre of the shown row's title cell, so one click raises one RowSelected.
        const QRect cell = table->visualRect(table->model()->index(shownRow, Protocol::Title));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    } else {
        // The first Down picks the top row, each further one the next.
        inputs = shownRow + 1;
        for (int i = 0; i < inputs; ++i)
            QTest::keyClick(table, Qt::Key_Down);
    }

    // Each input raises one signal; the keys row that aims at shown row 2 presses Down three times
    // and expects three signals, the last naming source row 0.
    QCOMPARE(selected.size(), inputs);
    // The signal carries the source row as qint16, not the row's position on screen.
    QCOMPARE(selected.last().at(0).value<qint16>(), expectedRow);
    // The row reported is the one on screen.
    QCOMPARE(list->CellText(expectedRow, Protocol::Title),
             table->model()->index(shownRow, Protocol::Title).data().toString());
}

void TestResourceList::programChangesRaiseNoSelection()
{
    auto list = makeList();
    QVERIFY(list);
    fill(*list, Page);
    QTableView *table = view(*list);
    QSignalSpy selected(list.get(), &ResourceList::RowSelected);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(1, Protocol::Title)).center());
    // One click sets the baseline of one signal; sorting, batched and unbatched refills, tab
    // focus, clearing and a click below any row must add none.
    QCOMPARE(selected.size(), 1);

    sortBy(*list, 1);
    fill(*list, Page, true);
    fill(*list, Page, false);
    // Tabbing into the list makes its top row current but chooses nothing.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(table, &focusIn);
    QVERIFY(table->currentIndex().isValid());
    list->ClearRows();
    // After ClearRows there are no rows, so this click near the bottom-left of the viewport hits
    // empty space.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      QPoint(5, table->viewport()->height() - 5));

    QCOMPARE(selected.size(), 1);
}

void TestResourceList::contextMenuCopies_data()
{
    QTest::addColumn<int>("sortColumn");
    QTest::addColumn<int>("shownRow");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("expected");

    // Each row pairs an action caption with the value it should copy. By title, shown row 0 is
    // source 1, so the password copied is "pw-a".
    QTest::newRow("title, as added") << -1 << 0 << u"复制标题"_s << u"charlie"_s;
    QTest::newRow("password, as added") << -1 << 2 << u"复制密码"_s << u"pw-b"_s;
    QTest::newRow("browse address, as added") << -1 << 1 << u"复制浏览地址"_s << u"http://h/a"_s;
    QTest::newRow("title, by title") << 1 << 2 << u"复制标题"_s << u"charlie"_s;
    QTest::newRow("password, by title") << 1 << 0 << u"复制密码"_s << u"pw-a"_s;
    QTest::newRow("browse address, by title") << 1 << 1 << u"复制浏览地址"_s << u"http://h/b"_s;
}

void TestResourceList::contextMenuCopies()
{
    QFETCH(int, sortColumn);
    QFETCH(int, shownRow);
    QFETCH(QString, action);
    QFETCH(QString, expected);
    auto list = makeList();
    QVERIFY(list);
    fill(*list, Page);
    if (sortColumn >= 0)
        sortBy(*list, sortColumn);
    QTableView *table = view(*list);
    // Seeds the clipboard, so an action that copies nothing leaves "before" and fails the
    // comparison.
    QGuiApplication::clipboard()->setText(u"before"_s);

    const QPoint pos =
        table->visualRect(table->model()->index(shownRow, Protocol::Category)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, table->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(table->viewport(), &event);

    // The menu must still be open when sendEvent returns, so the list shows it without blocking,
    // and it is found as the active popup.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QStringList captions;
    QAction *chosen = nullptr;
    for (QAction *entry : menu->actions()) {
        captions.append(entry->text());
        if (entry->text() == action)
            chosen = entry;
    }
    // Exactly three actions, in this order.
    QCOMPARE(captions, QStringList({u"复制标题"_s, u"复制密码"_s, u"复制浏览地址"_s}));
    // Triggers the chosen action directly, then closes the menu so it does not outlive the test.
    chosen->trigger();
    menu->close();

    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

void TestResourceList::toolTipOverRows()
{
    auto list = makeList();
    QVERIFY(list);
    fill(*list, Page);
    const QString tip = u"选择需要下载的资源"_s;
    list->setToolTip(tip);
    QTableView *table = view(*list);

    // The hint set on the list shows over its rows too.
    const QPoint pos = table->visualRect(table->model()->index(1, Protocol::Title)).center();
    // Sends the tooltip request straight to the viewport, over row 1's title cell.
    QHelpEvent event(QEvent::ToolTip, pos, table->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(table->viewport(), &event);

    // The tip may show asynchronously, so this waits for it; hiding it afterwards keeps it from
    // carrying into later tests.
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), tip);
    QToolTip::hideText();
}

void TestResourceList::headerRow_data()
{
    QTest::addColumn<qint32>("viewStyle");
    QTest::addColumn<bool>("headerVisible");
    QTest::addColumn<bool>("expected");
    // The header shows only in style 1 with headerVisible set; style 0 hides it even when
    // headerVisible is true.
    QTest::newRow("report with header") << 1 << true << true;
    QTest::newRow("report without header") << 1 << false << false;
    QTest::newRow("other style") << 0 << true << false;
}

void TestResourceList::headerRow()
{
    QFETCH(qint32, viewStyle);
    QFETCH(bool, headerVisible);
    QFETCH(bool, expected);
    auto list = makeList();
    QVERIFY(list);
    list->setViewStyle(viewStyle);
    list->setHeaderVisible(headerVisible);
    QCOMPARE(view(*list)->horizontalHeader()->isVisible(), expected);
}

void TestResourceList::backgroundColour_data()
{
    QTest::addColumn<quint32>("bgr");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("white") << quint32(0x00FFFFFF) << QColor(255, 255, 255);
    // The value holds red in the low byte: 0x00336699 gives red 0x99, green 0x66 and blue 0x33.
    QTest::newRow("blue, green, red bytes") << quint32(0x00336699) << QColor(0x99, 0x66, 0x33);
}

void TestResourceList::backgroundColour()
{
    QFETCH(quint32, bgr);
    QFETCH(QColor, expected);
    auto list = makeList();
    QVERIFY(list);
    list->setBackgroundColour(bgr);
    fill(*list, Page);

    QTableView *table = view(*list);
    // grab paints the list into an image, so this works whether or not the window is on top.
    const QImage image = list->grab().toImage();
    // Below the last row the list shows only its background.
    const QPoint empty =
        table->viewport()->mapTo(list.get(), QPoint(20, table->viewport()->height() - 5));
    // Confirms that the three rows end above the sampled point, so the pixel is pure background.
    QVERIFY(table->visualRect(table->model()->index(Page.size() - 1, 0)).bottom() < empty.y());
    QCOMPARE(image.pixelColor(empty), expected);
}

// Supplies main and the QApplication that the widgets, clipboard and tooltips need.
QTEST_MAIN(TestResourceList)
// A fill that stops on an exception still ends its update: the view sees the rows the list
// holds, and later changes reach it one by one again.
void TestResourceList::fillStoppedHalfWay()
{
    auto list = makeList(false);
    QAbstractItemModel *shown = view(*list)->model();
    QSignalSpy resets(shown, &QAbstractItemModel::modelReset);
    try {
        // The scope is a local in the try block, so the exception unwinds through its destructor,
        // which ends the update.
        const ResourceList::UpdateScope update(*list);
        list->AddRow(0, u"first"_s);
        list->AddRow(1, u"second"_s);
        throw std::runtime_error("the page broke off");
    } catch (const std::runtime_error &) {
    }
    // Ending the scope gives one reset, and the two rows added before the throw are visible
    // through the model.
    QCOMPARE(resets.size(), 1);
    QCOMPARE(shown->rowCount(), 2);
    QCOMPARE(shown->index(1, Protocol::Category).data().toString(), u"second"_s);

    // With no scope open, each AddRow is announced on its own again.
    QSignalSpy inserts(shown, &QAbstractItemModel::rowsInserted);
    list->AddRow(2, u"third"_s);
    QCOMPARE(inserts.size(), 1);
    QCOMPARE(shown->rowCount(), 3);
}

#include "tst_resource_list.moc"
