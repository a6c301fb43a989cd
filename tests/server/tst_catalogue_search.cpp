/*
 * Checks the SQLite catalogue's search index against a plain filter over every entry. newFile
 * builds files from demo rows plus the planted edge cases and marks the index to be built again on
 * first open; afterWrites then applies a list of Write steps through applyWrites. compareAllPages
 * reads each search page by page at two sizes and requires the same ids, newest first, that
 * expectedIds finds by folding ASCII case and looking for a substring. Other slots cover older
 * schemas, an index that lags behind or cannot be built, kept HTTP answers and demo times.
 */
#include "http/catalogue_routes.h"
#include "store/catalogue_rules.h"
#include "store/demo_catalogue.h"
#include "store/sqlite_catalogue.h"
#include "store/sqlite_database.h"
#include "store_checks.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>

using namespace CatalogueServer;
using namespace Qt::StringLiterals;

namespace {

// Rows that put the index's edges to work: characters whose Unicode case folding would meet
// ASCII letters, ASCII punctuation beside the placeholder the index uses for it, and quotes.
const CatalogueEntry Planted[] = {
    {0, "测试", "Kelvin \xE2\x84\xAA 1080P", "pw", "2031-01-01 00:00:00", {}, {}},
    {0,
     "测试",
     "\xC3\x80"
     "B \xC3\xA0"
     "b",
     "pw",
     "2031-01-02 00:00:00",
     {},
     {}},
    {0,
     "测试",
     "a.b a\xEE\x80\x80"
     "c \"q\" 100%_done",
     "pw",
     "2031-01-03 00:00:00",
     {},
     {}},
    {0, "测试", "电影", "pw", "2000-01-01 00:00:00", {}, {}},
    {0, "测试", "Up, up, and away... 100%!", "pw", "2031-01-04 00:00:00", {}, {}},
    // Spelled like the index's own token for '.'.
    {0,
     "测试",
     "x\xEE\x80\x80"
     "2e y",
     "pw",
     "2031-01-05 00:00:00",
     {},
     {}},
};

// Copies every entry in the order forEachEntry gives, for the hand-made answers and counts below.
std::vector<CatalogueEntry> allEntries(CatalogueRepository &catalogue)
{
    std::vector<CatalogueEntry> entries;
    catalogue.forEachEntry([&](const CatalogueEntry &entry) { entries.push_back(entry); });
    return entries;
}

// What the catalogue should answer: a plain filter of every entry, newest first.
std::vector<std::int64_t> expectedIds(std::vector<CatalogueEntry> entries, const Search &search)
{
    // entries is taken by value, so this sort leaves the caller's vector alone. timeAdded is
    // compared as text, which orders by time because each time is written at fixed width from year
    // down to second; equal times go to the higher id first.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return std::tie(a.timeAdded, a.id) > std::tie(b.timeAdded, b.id);
    });
    // Keyword and text are both folded by asciiLower. An empty keyword is found at position 0 of
    // every text, so it matches every entry, which the empty-keyword searches rely on.
    const std::string keyword = CatalogueRules::asciiLower(search.keyword);
    std::vector<std::int64_t> ids;
    for (const CatalogueEntry &entry : entries) {
        const std::string &text =
            search.field == SearchField::Category ? entry.category : entry.title;
        if (CatalogueRules::asciiLower(text).find(keyword) != std::string::npos)
            ids.push_back(entry.id);
    }
    return ids;
}

// One write of a test case: a merge or replace import of the entries, or a removal of the ids.
struct Write
{
    // Merge and Replace use entries and ignore ids; Remove uses ids and ignores entries.
    enum Kind
    {
        Merge,
        Replace,
        Remove
    } kind;
    std::vector<CatalogueEntry> entries;
    std::vector<std::int64_t> ids;
};
using Writes = std::vector<Write>;

void applyWrites(CatalogueRepository &catalogue, const Writes &writes)
{
    // Each import step is its own import with its own commit, so a list of several merges checks
    // that the index is kept up across separate writes, not just within one.
    for (const Write &write : writes) {
        if (write.kind == Write::Remove) {
            catalogue.remove(write.ids);
            continue;
        }
        const auto import = catalogue.startImport(write.kind == Write::Replace ? ImportMode::Replace
                                                                               : ImportMode::Merge);
        for (const CatalogueEntry &entry : write.entries)
            import->put(entry);
        import->commit();
    }
}

// Every helper row gets one HTTP download and, unless given, the same title, so a test varies only
// id, category and time.
CatalogueEntry resource(std::int64_t id, const char *category, const char *time,
                        const char *title = "标题 Title")
{
    return {id, category, title, "pw", time, {{"HTTP", "https://dl.example.com/f"}}, {}};
}

// Each category's rows counted one by one, most first.
std::vector<std::pair<std::string, std::int64_t>> countedByHand(CatalogueRepository &catalogue)
{
    // std::map orders categories by byte value and stable_sort keeps that order among equal
    // counts, so ties come out in byte order, as in migratesFirstRelease where 软件 precedes 音乐
    // behind 电影 with two rows.
    std::map<std::string, std::int64_t> counts;
    for (const CatalogueEntry &entry : allEntries(catalogue))
        ++counts[entry.category];
    std::vector<std::pair<std::string, std::int64_t>> sorted(counts.begin(), counts.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    return sorted;
}

} // namespace

// Registers Writes with the meta-type system, which QTest::addColumn<Writes> and QFETCH need.
Q_DECLARE_METATYPE(Writes)

class TestCatalogueSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void matchesPlainFilter_data();
    void matchesPlainFilter();
    void matchesAfterUpdate();
    void readersDoNotWait();
    void indexCatchesUp_data();
    void indexCatchesUp();
    void searchRefusedWithoutIndex();
    void keptAnswersFollowWrites();
    void countsStayExact_data();
    void countsStayExact();
    void orderKept_data();
    void orderKept();
    void migratesFirstRelease();
    void migratesLastRelease();
    void refusesNewerSchema();
    void demoTimesNeverLieAhead_data();
    void demoTimesNeverLieAhead();

private:
    // The one-argument form runs on the shared catalogue built in initTestCase.
    void compareAllPages(const Search &search);
    void compareAllPages(CatalogueRepository &catalogue, const Search &search);
    std::filesystem::path newFile(const QString &name, int records);
    std::unique_ptr<SqliteCatalogue> afterWrites(const QString &prefix, const Writes &writes);

    // The shared catalogue of 2000 demo rows plus the planted ones; matchesAfterUpdate changes it,
    // and slots run in declaration order, so matchesPlainFilter sees it unchanged.
    QTemporaryDir m_dir;
    std::unique_ptr<SqliteCatalogue> m_catalogue;
};

void TestCatalogueSearch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The file has just been marked for a rebuild by newFile, so isIndexed checks that this first
    // open built the index.
    m_catalogue = std::make_unique<SqliteCatalogue>(newFile(u"search.sqlite"_s, 2000));
    QVERIFY(m_catalogue->isIndexed());
}

void TestCatalogueSearch::compareAllPages(const Search &search)
{
    compareAllPages(*m_catalogue, search);
}

void TestCatalogueSearch::compareAllPages(CatalogueRepository &catalogue, const Search &search)
{
    const std::vector<std::int64_t> expected = expectedIds(allEntries(catalogue), search);
    // Page size 7 makes many pages that start inside buckets; 1000 makes few and long ones.
    for (const std::int64_t pageSize : {7, 1000}) {
        std::vector<std::int64_t> found;
        // Pages are read until one comes back short, so when the matches fill whole pages one
        // more, empty page is read; every page, that one too, must report the full total. Worked
        // example: 2006 matches at size 1000 give pages of 1000, 1000 and 6.
        for (std::int64_t offset = 0;; offset += pageSize) {
            const ListingSlice slice = catalogue.slice(search, offset, pageSize);
            QCOMPARE(slice.total, std::int64_t(expected.size()));
            for (const CatalogueEntry &entry : slice.entries)
                found.push_back(entry.id);
            if (std::int64_t(slice.entries.size()) < pageSize)
                break;
        }
        QCOMPARE(found, expected);
    }
}

void TestCatalogueSearch::matchesPlainFilter_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("keyword");
    // atLeast is a floor on the plain filter's matches, so each row really reaches the case it is
    // named for; rows with 0 only require the store and the filter to agree.
    QTest::addColumn<int>("atLeast");

    const int category = int(SearchField::Category);
    const int title = int(SearchField::Title);
    QTest::newRow("empty: everything") << title << QString() << 2000;
    QTest::newRow("1 character, category") << category << u"电"_s << 200;
    QTest::newRow("1 character, title") << title << u"剑"_s << 10;
    QTest::newRow("1 ASCII letter, other case") << title << u"p"_s << 100;
    QTest::newRow("2 characters") << title << u"江湖"_s << 10;
    QTest::newRow("2 characters, category") << category << u"电影"_s << 100;
    QTest::newRow("2 characters with a book mark") << title << u"《长"_s << 5;
    QTest::newRow("3 characters") << title << u"国语中"_s << 50;
    QTest::newRow("4 characters") << title << u"国语中字"_s << 50;
    QTest::newRow("long") << title << u"《长河落日》"_s << 5;
    QTest::newRow("ASCII, other case") << title << u"1080p 国语"_s << 20;
    QTest::newRow("folding meets no ASCII letter") << title << u"vin k"_s << 0;
    QTest::newRow("non-ASCII case kept apart") << title << u"àb"_s << 1;
    QTest::newRow("punctuation is no gap") << title << u"ab"_s << 0;
    QTest::newRow("punctuation") << title << u"a.b"_s << 1;
    // These keywords hold the placeholder that the planted rows also contain, and must match it
    // like any other text.
    QTest::newRow("the index's placeholder") << title << u"a\uE000"_s << 1;
    QTest::newRow("the index's placeholder alone") << title << u"\uE000"_s << 2;
    QTest::newRow("the index's token for '.'") << title << u"\uE0002e"_s << 1;
    QTest::newRow("punctuation only") << title << u","_s << 1;
    QTest::newRow("punctuation only, another mark") << title << u"."_s << 2;
    QTest::newRow("punctuation only, 2 marks") << title << u"%!"_s << 1;
    QTest::newRow("punctuation only, 3 marks") << title << u"..."_s << 1;
    QTest::newRow("a space alone") << title << u" "_s << 100;
    QTest::newRow("punctuation only, category") << category << u"-"_s << 0;
    QTest::newRow("mark, then letter") << title << u".b"_s << 1;
    QTest::newRow("letter, then mark") << title << u"p,"_s << 1;
    QTest::newRow("mark between letters, other case") << title << u"P, U"_s << 1;
    QTest::newRow("quote") << title << u"\"q\""_s << 1;
    QTest::newRow("LIKE wildcard %") << title << u"%"_s << 1;
    QTest::newRow("LIKE wildcard _") << title << u"_"_s << 1;
    QTest::newRow("LIKE wildcards") << title << u"%_d"_s << 1;
    // OR and * must be taken as plain text, not as query syntax.
    QTest::newRow("full-text syntax") << title << u"a OR b*"_s << 0;
    QTest::newRow("no match") << title << u"zzzz"_s << 0;
}

void TestCatalogueSearch::matchesPlainFilter()
{
    QFETCH(int, field);
    QFETCH(QString, keyword);
    QFETCH(int, atLeast);

    // toStdString gives UTF-8, the same form the entries hold.
    const Search search{SearchField(field), keyword.toStdString()};
    QVERIFY(expectedIds(allEntries(*m_catalogue), search).size() >= std::size_t(atLeast));
    compareAllPages(search);
}

// An import that replaces rows and adds older and newer ones keeps the index in step.
void TestCatalogueSearch::matchesAfterUpdate()
{
    // Ids 5 and 6 exist and are replaced, one given a time far ahead and one far back; 90000 is a
    // new high id and 0 asks for a free one, both at one time so that the id decides their order.
    const auto import = m_catalogue->startImport(ImportMode::Merge);
    import->put({5, "电影", "江湖再见 国语中字", "pw", "2040-01-01 00:00:00", {}, {}});
    import->put({6, "音乐", "改名了", "pw", "1999-01-01 00:00:00", {}, {}});
    import->put({90000, "电影", "江湖旧梦", "pw", "2019-03-05 00:00:00", {}, {}});
    import->put({0, "电影", "江湖新梦", "pw", "2019-03-05 00:00:00", {}, {}});
    import->commit();
    QVERIFY(m_catalogue->isIndexed());

    // The empty title keyword matches every row, so the last search checks the whole listing order
    // after the import.
    for (const auto &[field, keyword] : {std::pair{SearchField::Title, "江湖"},
                                         {SearchField::Title, "国语中字"},
                                         {SearchField::Category, "电影"},
                                         {SearchField::Title, "改名"},
                                         {SearchField::Title, ""}})
        compareAllPages({field, keyword});
}

void TestCatalogueSearch::readersDoNotWait()
{
    checkReadersDoNotWait(*m_catalogue);
}

std::filesystem::path TestCatalogueSearch::newFile(const QString &name, int records)
{
    const std::filesystem::path file = m_dir.filePath(name).toStdString();
    SqliteCatalogue::createFile(file, [&](CatalogueImport &import) {
        DemoCatalogue::generate(records, [&](const CatalogueEntry &entry) { import.put(entry); });
        for (const CatalogueEntry &entry : Planted)
            import.put(entry);
    });
    // Buckets of four freshly dealt rows, so that pages start in many of them; the index is
    // built again by the first open.
    SqliteDatabase(file.string(), SqliteDatabase::OpenMode::ExistingFile)
        .execute("UPDATE match_state SET bucket_bits = 26, fresh = 0");
    // The SqliteDatabase above is a temporary, so its update is done and the file closed before
    // the path goes back to be opened again.
    return file;
}

// A new catalogue named after the current test row, after the writes.
std::unique_ptr<SqliteCatalogue> TestCatalogueSearch::afterWrites(const QString &prefix,
                                                                  const Writes &writes)
{
    // The data tag, spaces turned into underscores, names the file, so each data row gets a file
    // of its own and sees no other row's writes.
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    auto catalogue = std::make_unique<SqliteCatalogue>(newFile(prefix + name + u".sqlite"_s, 300));
    applyWrites(*catalogue, writes);
    return catalogue;
}

void TestCatalogueSearch::indexCatchesUp_data()
{
    QTest::addColumn<QByteArray>("write");
    QTest::addColumn<bool>("whileOpen");

    // A complete index of a form this server does not build.
    const QByteArray olderForm = "INSERT INTO match_character (match_character) "
                                 "VALUES ('delete-all'); UPDATE match_state SET fresh = 2";
    // Written straight into resource with no id, as another program would, with a comma and 别处 in
    // its title so both searches below can find it.
    const QByteArray row = "INSERT INTO resource (category, title, password, time_added) "
                           "VALUES ('外来', '别处写入, 的行', 'pw', '2060-01-01 00:00:00')";
    QTest::newRow("older form") << olderForm << false;
    QTest::newRow("older form, while open") << olderForm << true;
    QTest::newRow("another program's row") << row << false;
    QTest::newRow("another program's row, while open") << row << true;
}

// An index that lags behind the rows is built again, before the first search is answered.
void TestCatalogueSearch::indexCatchesUp()
{
    QFETCH(QByteArray, write);
    QFETCH(bool, whileOpen);

    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    const std::filesystem::path file = newFile(name + u".sqlite"_s, 50);
    const auto writeAside = [&] {
        SqliteDatabase db(file.string(), SqliteDatabase::OpenMode::ExistingFile);
        db.execute(write.constData());
    };
    // whileOpen decides whether the write lands before the catalogue opens or while it is open, so
    // both the check at opening and a later one are exercised.
    if (!whileOpen)
        writeAside();
    SqliteCatalogue catalogue(file);
    if (whileOpen)
        writeAside();
    for (const char *keyword : {",", "别处"}) {
        const Search search{SearchField::Title, keyword};
        // The expected count comes from the catalogue's own entries, so it includes the row
        // written aside.
        const auto expected = std::int64_t(expectedIds(allEntries(catalogue), search).size());
        QCOMPARE(catalogue.slice(search, 0, 10).total, expected);
    }
    // After the searches the index must be complete again.
    QVERIFY(catalogue.isIndexed());
}

// Rows the index cannot hold (written by another program) leave it out: listings still come,
// searches are refused at once instead of reading every row.
void TestCatalogueSearch::searchRefusedWithoutIndex()
{
    const std::filesystem::path file = newFile(u"unindexed.sqlite"_s, 50);
    {
        SqliteDatabase db(file.string(), SqliteDatabase::OpenMode::ExistingFile);
        // A time not in the usual form, which the comment above counts among rows the index cannot
        // hold.
        db.execute("UPDATE resource SET time_added = 'yesterday' WHERE id = 3");
    }
    SqliteCatalogue catalogue(file);
    QVERIFY(!catalogue.isIndexed());
    // The listing still counts all 50 demo rows plus the six planted, 56.
    QCOMPARE(catalogue.slice(std::nullopt, 0, 10).total, std::int64_t(50 + std::size(Planted)));
    CatalogueRoutes routes(catalogue, "http://catalogue.test/", 20);
    // A search gets 503 while a plain listing page still gets 200.
    QCOMPARE(routes.answer({"GET", "/admin_upload.php?page=1&q=p&t=1"}).status, 503);
    QCOMPARE(routes.answer({"GET", "/admin_upload.php?page=3"}).status, 200);
}

// Answers kept for a minute still show a write made through the same store at once.
void TestCatalogueSearch::keptAnswersFollowWrites()
{
    SqliteCatalogue catalogue(newFile(u"kept.sqlite"_s, 30));
    // Answers are kept for one minute, so a change seen below within the test must come from the
    // write, not from the time running out.
    CatalogueRoutes routes(catalogue, "http://catalogue.test/", 20, std::chrono::minutes(1));
    const auto body = [&](std::string_view target) {
        const HttpAnswer answer = routes.answer({"GET", target});
        return std::pair{answer.status, answer.body};
    };
    const auto [detailStatus, detailBefore] = body("/detail/7");
    QCOMPARE(detailStatus, 200);
    const auto listingBefore = body("/admin_upload.php?page=1&q=kept&t=1");
    // Asking twice gives the same pair, so the answer is settled before any write.
    QVERIFY(listingBefore == body("/admin_upload.php?page=1&q=kept&t=1"));

    // For an id that exists, remove's result must be empty, and the kept detail page must turn
    // into 404 at once.
    QVERIFY(catalogue.remove({7}).empty());
    QCOMPARE(body("/detail/7").first, 404);

    const auto import = catalogue.startImport(ImportMode::Merge);
    import->put({0, "电影", "kept answers", "pw", "2031-02-01 00:00:00", {}, {}});
    import->commit();
    // The new title holds the keyword, so the listing must differ from the kept one and show it.
    const auto listingAfter = body("/admin_upload.php?page=1&q=kept&t=1");
    QVERIFY(listingAfter != listingBefore);
    QVERIFY(listingAfter.second.find("kept answers") != std::string::npos);
}

void TestCatalogueSearch::countsStayExact_data()
{
    QTest::addColumn<Writes>("writes");

    // merge wraps entries in one Merge step, committed on its own by applyWrites.
    const auto merge = [](std::vector<CatalogueEntry> entries) {
        return Write{Write::Merge, std::move(entries), {}};
    };
    QTest::newRow("rows in a new category") << Writes{merge(
        {resource(0, "新类", "2030-01-01 00:00:00"), resource(0, "新类", "2001-01-01 00:00:00")})};
    QTest::newRow("a replaced row changes category")
        << Writes{merge({resource(5, "新类", "2030-01-01 00:00:00")})};
    // Id 7 is first moved into the new category and then redated within it, so the last write
    // changes only its time.
    QTest::newRow("a replaced row keeps its category")
        << Writes{merge({resource(0, "新类", "2030-01-01 00:00:00")}),
                  merge({resource(7, "新类", "2030-01-01 00:00:00")}),
                  merge({resource(7, "新类", "1990-01-01 00:00:00")})};
    // Id 90001 makes 独一 a category of one row and then moves to 电影, so 独一 must drop out of the
    // counts, as countedByHand has no entry for it.
    QTest::newRow("the last row of a category moves")
        << Writes{merge({resource(90001, "独一", "2030-01-01 00:00:00")}),
                  merge({resource(90001, "电影", "2030-01-01 00:00:00")})};
    // Id 2 is named twice and ids 1 and 3 once.
    QTest::newRow("removals") << Writes{{Write::Remove, {}, {1, 2, 3, 2}}};
    QTest::newRow("the last row of a category removed") << Writes{
        merge({resource(90001, "独一", "2030-01-01 00:00:00")}), {Write::Remove, {}, {90001}}};
    QTest::newRow("a removal naming an unknown id") << Writes{{Write::Remove, {}, {1, 999999}}};
    QTest::newRow("replace import") << Writes{
        {Write::Replace,
         {resource(3, "电影", "2030-01-01 00:00:00"), resource(0, "音乐", "2031-01-01 00:00:00"),
          resource(0, "新类", "1999-01-01 00:00:00")},
         {}}};
    // An empty Replace step, then a merge after it.
    QTest::newRow("replace import of nothing, then rows")
        << Writes{{Write::Replace, {}, {}}, merge({resource(0, "新类", "2030-01-01 00:00:00")})};
}

// The stored counts match the rows counted by hand after every kind of write, and so do the
// totals of listings and category searches.
void TestCatalogueSearch::countsStayExact()
{
    QFETCH(Writes, writes);
    const auto written = afterWrites(u"counts_"_s, writes);
    QVERIFY(written->isIndexed());
    SqliteCatalogue &catalogue = *written;

    // countedByHand breaks ties by byte order, so categoryCounts must list equal counts the same
    // way.
    const auto expected = countedByHand(catalogue);
    std::vector<std::pair<std::string, std::int64_t>> counts;
    std::int64_t total = 0;
    for (const CategoryCount &count : catalogue.categoryCounts()) {
        counts.emplace_back(count.category, count.count);
        total += count.count;
        // A category search for a category's own name must total that category's count.
        QCOMPARE(catalogue.slice(Search{SearchField::Category, count.category}, 0, 1).total,
                 count.count);
    }
    QCOMPARE(counts, expected);
    // The counts summed must equal the unfiltered listing total.
    QCOMPARE(catalogue.slice(std::nullopt, 0, 1).total, total);
    for (const auto &[field, keyword] : {std::pair{SearchField::Category, ""},
                                         {SearchField::Category, "影"},
                                         {SearchField::Category, "类"},
                                         {SearchField::Title, "标"},
                                         {SearchField::Title, "e "}})
        compareAllPages(catalogue, {field, keyword});
}

void TestCatalogueSearch::orderKept_data()
{
    QTest::addColumn<Writes>("writes");

    // Top is the rules' largest id, so the second row tests the very end of the range.
    constexpr std::int64_t Top = CatalogueRules::MaxId;
    const auto merge = [](std::vector<CatalogueEntry> entries) {
        return Write{Write::Merge, std::move(entries), {}};
    };
    QTest::newRow("ids beyond 2^24")
        << Writes{merge({resource(16777216, "电影", "2030-01-01 00:00:00"),
                         resource(16777217, "电影", "2030-01-01 00:00:00"),
                         resource(1 << 30, "电影", "2000-01-01 00:00:00")})};
    // Top and Top - 1 share a time, so id decides their order; Top - 2 is much older.
    QTest::newRow("ids near 2^53 - 1")
        << Writes{merge({resource(Top, "电影", "2030-01-01 00:00:00"),
                         resource(Top - 1, "电影", "2030-01-01 00:00:00"),
                         resource(Top - 2, "电影", "1970-01-01 00:00:00")})};
    // Each row lands between the one before and the same newer neighbour, halving the gap.
    Writes squeezed;
    for (int second = 1; second <= 40; ++second) {
        // arg pads the second to two digits with '0', so second 5 gives 00:00:05 and the texts
        // sort as times.
        const std::string time = QStringLiteral("2024-01-01 00:00:%1")
                                     .arg(second, 2, 10, QLatin1Char('0'))
                                     .toStdString();
        squeezed.push_back(merge({resource(0, "电影", time.c_str())}));
    }
    // Put first, as the two neighbours; then second 1 lands between 00:00:00 and 00:01:00, second
    // 2 between 00:00:01 and 00:01:00, and so on to second 40.
    squeezed.insert(squeezed.begin(), merge({resource(0, "电影", "2024-01-01 00:00:00"),
                                             resource(0, "电影", "2024-01-01 00:01:00")}));
    QTest::newRow("rows squeezed between two neighbours") << squeezed;
    // More categories hold the keyword than a category search walks one by one.
    std::vector<CatalogueEntry> spread;
    std::vector<std::string> categories;
    for (int i = 0; i < 40; ++i)
        categories.push_back("类" + std::to_string(i));
    // Category i % 40 gets rows i, i + 40 and i + 80, whose i % 3 values are three in a row since
    // 40 % 3 = 1, so each of the 40 categories gets exactly one older and two newer rows.
    for (int i = 0; i < 120; ++i)
        spread.push_back(resource(0, categories[std::size_t(i % 40)].c_str(),
                                  i % 3 ? "2024-05-05 00:00:00" : "2019-01-01 00:00:00"));
    QTest::newRow("many categories holding the keyword") << Writes{merge(spread)};
}

// Listings and searches stay newest first, then highest id, after writes that test the keys
// the order is kept by.
void TestCatalogueSearch::orderKept()
{
    QFETCH(Writes, writes);
    const auto written = afterWrites(u"order_"_s, writes);
    QVERIFY(written->isIndexed());
    SqliteCatalogue &catalogue = *written;
    // "类" matches all 40 spread categories and "title" every default title.
    for (const auto &[field, keyword] : {std::pair{SearchField::Title, ""},
                                         {SearchField::Title, "title"},
                                         {SearchField::Category, "电影"},
                                         {SearchField::Category, "类"}})
        compareAllPages(catalogue, {field, keyword});
}

// A catalogue of the first release, written by hand: its rows, order, searches and counts
// survive the migration.
void TestCatalogueSearch::migratesFirstRelease()
{
    // The block scope closes the hand-built file before the store opens it.
    const std::filesystem::path file = m_dir.filePath(u"first_release.sqlite"_s).toStdString();
    {
        SqliteDatabase db(file.string(), SqliteDatabase::OpenMode::CreateFile);
        // The schema holds search_state marked fresh = 2 and triggers that set fresh to 0 on any
        // insert, update or delete of resource.
        db.execute(R"sql(
CREATE TABLE resource (id INTEGER PRIMARY KEY, category TEXT NOT NULL, title TEXT NOT NULL,
    password TEXT NOT NULL, time_added TEXT NOT NULL);
CREATE INDEX resource_newest ON resource (time_added DESC, id DESC);
CREATE TABLE download_method (
    resource_id INTEGER NOT NULL REFERENCES resource (id) ON DELETE CASCADE,
    position INTEGER NOT NULL, label TEXT NOT NULL, url TEXT NOT NULL,
    PRIMARY KEY (resource_id, position));
CREATE TABLE search_state (one INTEGER PRIMARY KEY CHECK (one = 1), fresh INTEGER NOT NULL,
    total INTEGER NOT NULL);
CREATE TABLE listing_rank (rank INTEGER PRIMARY KEY, id INTEGER NOT NULL);
CREATE VIRTUAL TABLE search_trigram
    USING fts5(category, title, tokenize = 'trigram case_sensitive 1', content = '');
CREATE VIRTUAL TABLE search_character
    USING fts5(category, title, tokenize = 'ascii', content = '');
INSERT INTO resource VALUES
    (1, '电影', '江湖 1080P', 'a', '2020-01-01 00:00:00'),
    (2, '音乐', '江湖 OST', 'b', '2020-01-01 00:00:00'),
    (3, '电影', '老电影', 'c', '2019-05-05 10:00:00'),
    (16777215, '软件', 'Tool', 'd', '2021-01-01 00:00:00');
INSERT INTO download_method VALUES (1, 0, 'HTTP', 'https://dl.example.com/1'),
    (1, 1, 'FTP', 'ftp://ftp.example.org/1'), (3, 0, 'HTTP', 'https://dl.example.com/3');
INSERT INTO listing_rank SELECT row_number() OVER (ORDER BY time_added DESC, id DESC) - 1, id
    FROM resource;
INSERT INTO search_state VALUES (1, 2, 4);
CREATE TRIGGER resource_inserted AFTER INSERT ON resource
    BEGIN UPDATE search_state SET fresh = 0; END;
CREATE TRIGGER resource_updated AFTER UPDATE ON resource
    BEGIN UPDATE search_state SET fresh = 0; END;
CREATE TRIGGER resource_deleted AFTER DELETE ON resource
    BEGIN UPDATE search_state SET fresh = 0; END;
)sql");
    }
    // Listed in id order, the order allEntries must return; 16777215 is 2^24 - 1.
    const std::vector<CatalogueEntry> expected{
        {1,
         "电影",
         "江湖 1080P",
         "a",
         "2020-01-01 00:00:00",
         {{"HTTP", "https://dl.example.com/1"}, {"FTP", "ftp://ftp.example.org/1"}},
         {}},
        {2, "音乐", "江湖 OST", "b", "2020-01-01 00:00:00", {}, {}},
        {3,
         "电影",
         "老电影",
         "c",
         "2019-05-05 10:00:00",
         {{"HTTP", "https://dl.example.com/3"}},
         {}},
        {16777215, "软件", "Tool", "d", "2021-01-01 00:00:00", {}, {}}};

    SqliteCatalogue catalogue(file);
    QVERIFY(catalogue.isIndexed());
    QCOMPARE(allEntries(catalogue), expected);
    const ListingSlice listing = catalogue.slice(std::nullopt, 0, 10);
    std::vector<std::int64_t> order;
    for (const CatalogueEntry &entry : listing.entries)
        order.push_back(entry.id);
    // 16777215 is newest; 1 and 2 share a time, so the higher id 2 comes first; 3 is oldest.
    QCOMPARE(order, (std::vector<std::int64_t>{16777215, 2, 1, 3}));
    QCOMPARE(catalogue.slice(Search{SearchField::Title, "江湖"}, 0, 10).total, std::int64_t(2));
    // "1080p" must find "1080P", so ASCII case folds after the migration.
    QCOMPARE(catalogue.slice(Search{SearchField::Title, "1080p"}, 0, 10).total, std::int64_t(1));
    QCOMPARE(countedByHand(catalogue), (std::vector<std::pair<std::string, std::int64_t>>{
                                           {"电影", 2}, {"软件", 1}, {"音乐", 1}}));
    std::vector<std::pair<std::string, std::int64_t>> counts;
    for (const CategoryCount &count : catalogue.categoryCounts())
        counts.emplace_back(count.category, count.count);
    QCOMPARE(counts, countedByHand(catalogue));

    // Writes after the migration keep the index current.
    applyWrites(catalogue, {{Write::Remove, {}, {1}}});
    // Removing id 1 must reach the index, leaving one 江湖 title.
    QVERIFY(catalogue.isIndexed());
    QCOMPARE(catalogue.slice(Search{SearchField::Title, "江湖"}, 0, 10).total, std::int64_t(1));
}

// A catalogue of the last release whose index was current: the index is built again in the
// current form, with its counts per bucket, and answers as before.
void TestCatalogueSearch::migratesLastRelease()
{
    const std::filesystem::path file = newFile(u"last_release.sqlite"_s, 300);
    // A temporary store opens the file once, so the index exists in the current form before it is
    // turned back by hand.
    SqliteCatalogue{file};
    {
        SqliteDatabase db(file.string(), SqliteDatabase::OpenMode::ExistingFile);
        // Turns the schema back to version 3: the bucket tables go, match_state is remade with
        // only fresh, set to 1, and title_piece_count keeps only piece and total.
        db.execute(R"sql(
DROP TABLE title_piece_bucket;
DROP TABLE category_bucket;
DROP TABLE listing_bucket;
DROP TABLE match_state;
CREATE TABLE match_state (one INTEGER PRIMARY KEY CHECK (one = 1), fresh INTEGER NOT NULL);
INSERT INTO match_state VALUES (1, 1);
CREATE TABLE kept AS SELECT piece, total FROM title_piece_count;
DROP TABLE title_piece_count;
CREATE TABLE title_piece_count (piece TEXT PRIMARY KEY, total INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO title_piece_count SELECT * FROM kept;
DROP TABLE kept;
UPDATE schema_version SET version = 3;
)sql");
    }
    SqliteCatalogue catalogue(file);
    QVERIFY(catalogue.isIndexed());
    {
        SqliteDatabase db(file.string(), SqliteDatabase::OpenMode::ExistingFile);
        // One row: the schema version, the listing buckets' summed total, and how many piece
        // counts have bucketed = 0.
        auto state = db.prepare("SELECT (SELECT version FROM schema_version), "
                                "(SELECT SUM(total) FROM listing_bucket), "
                                "(SELECT COUNT(*) FROM title_piece_count WHERE bucketed = 0)");
        QVERIFY(state.step());
        QCOMPARE(state.columnInt(0), std::int64_t(4));
        // The summed bucket totals must equal the listing total, and at least one piece count must
        // be left with bucketed = 0.
        QCOMPARE(state.columnInt(1), catalogue.slice(std::nullopt, 0, 1).total);
        QVERIFY(state.columnInt(2) > 0);
    }
    for (const auto &[field, keyword] : {std::pair{SearchField::Title, ""},
                                         {SearchField::Title, "p"},
                                         {SearchField::Title, "国语中字"},
                                         {SearchField::Category, "电影"}})
        compareAllPages(catalogue, {field, keyword});
}

void TestCatalogueSearch::refusesNewerSchema()
{
    const std::filesystem::path file = newFile(u"newer.sqlite"_s, 10);
    {
        SqliteDatabase db(file.string(), SqliteDatabase::OpenMode::ExistingFile);
        // One version above what the store wrote makes the open throw SqliteError.
        db.execute("UPDATE schema_version SET version = version + 1");
    }
    QVERIFY_THROWS_EXCEPTION(SqliteError, SqliteCatalogue{file});
}

void TestCatalogueSearch::demoTimesNeverLieAhead_data()
{
    QTest::addColumn<int>("records");
    QTest::newRow("the usual demo") << 540;
    QTest::newRow("longer than the days since the first") << 100000;
}

// Every demo entry is dated no later than the moment it was made, and each after the one before.
void TestCatalogueSearch::demoTimesNeverLieAhead()
{
    QFETCH(int, records);
    std::vector<std::string> times;
    DemoCatalogue::generate(records,
                            [&](const CatalogueEntry &entry) { times.push_back(entry.timeAdded); });
    // now uses the same fixed-width text form as the entries, so string comparison orders by time.
    const std::string now =
        QDateTime::currentDateTimeUtc().toString(u"yyyy-MM-dd HH:mm:ss"_s).toStdString();
    QCOMPARE(times.size(), std::size_t(records));
    QVERIFY2(times.back() <= now, times.back().c_str());
    // is_sorted allows equal neighbours; front < back then rules out every time being the same.
    QVERIFY(std::is_sorted(times.begin(), times.end()));
    QVERIFY(times.front() < times.back());
}

QTEST_GUILESS_MAIN(TestCatalogueSearch)
#include "tst_catalogue_search.moc"
