#include "app/count_line.h"

#include <QTest>
#include <QTextLayout>

using Protocol::PageRequest;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(PageRequest)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

QString isolated(const QString &text)
{
    return u'\u2068' + text + u'\u2069';
}

// Where the text's character at index is drawn, left to right.
qreal visualX(const QString &text, qsizetype index)
{
    QTextLayout layout(text);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    return layout.lineAt(0).cursorToX(int(index));
}

} // namespace

class TestCountLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void text_data();
    void text();
    void isolatedCount_data();
    void isolatedCount();
    void countCannotReorderTheLine_data();
    void countCannotReorderTheLine();
};

void TestCountLine::text_data()
{
    QTest::addColumn<PageRequest>("request");
    QTest::addColumn<bool>("walkingSearch");
    QTest::addColumn<std::optional<QString>>("count");
    QTest::addColumn<std::optional<QString>>("line");

    const std::optional<QString> count = u" 12 "_s;
    QTest::newRow("start-up") << PageRequest::StartUp << false << count
                              << std::optional(QString(u"Dorvane已分享 "_s + isolated(u" 12 "_s) +
                                                       u" 个资源"_s));
    QTest::newRow("paging") << PageRequest::NextPage << false << count
                            << std::optional(
                                   QString(u"当前共有 "_s + isolated(u" 12 "_s) + u" 资源"_s));
    QTest::newRow("paging a search")
        << PageRequest::PreviousPage << true << count
        << std::optional(QString(u"搜索到 "_s + isolated(u" 12 "_s) + u" 资源"_s));
    QTest::newRow("search") << PageRequest::Search << false << count
                            << std::optional(
                                   QString(u"搜索到 "_s + isolated(u" 12 "_s) + u" 资源"_s));
    QTest::newRow("no count text")
        << PageRequest::NextPage << false << std::optional<QString>() << std::optional<QString>();
}

void TestCountLine::text()
{
    QFETCH(PageRequest, request);
    QFETCH(bool, walkingSearch);
    QFETCH(std::optional<QString>, count);
    QFETCH(std::optional<QString>, line);

    QCOMPARE(CountLine::text(request, walkingSearch, count), line);
}

void TestCountLine::isolatedCount_data()
{
    QTest::addColumn<QString>("count");
    QTest::addColumn<int>("maxUnits");
    QTest::addColumn<QString>("shown"); // inside the isolate

    QTest::newRow("short text as it is") << u"1,024"_s << 100 << u"1,024"_s;
    QTest::newRow("exactly at the limit") << QString(100, u'9') << 100 << QString(100, u'9');
    QTest::newRow("cut after the limit") << QString(101, u'9') << 100 << QString(100, u'9') + u'…';
    // U+1F600 is a surrogate pair that would straddle the limit: it goes whole.
    QTest::newRow("surrogate pair at the cut")
        << u"12345"_s + QString::fromUcs4(U"\U0001F600") + u"9"_s << 6 << u"12345…"_s;
    QTest::newRow("surrogate pair inside the limit")
        << u"1234"_s + QString::fromUcs4(U"\U0001F600") + u"99"_s << 6
        << u"1234"_s + QString::fromUcs4(U"\U0001F600") + u'…';
    // e and a combining acute are one character: never shown without its accent.
    QTest::newRow("combining mark at the cut") << u"12345e\u0301z"_s << 6 << u"12345…"_s;
    QTest::newRow("combining mark inside the limit")
        << u"1234e\u0301zz"_s << 6 << u"1234e\u0301…"_s;
    QTest::newRow("override stays inside") << u"a\u202Eb"_s << 100 << u"a\u202Eb"_s;
    QTest::newRow("a closer it did not open is dropped")
        << u"a\u2069\u202Eb"_s << 100 << u"a\u202Eb"_s;
    QTest::newRow("an isolate it leaves open is closed")
        << u"\u2067ab"_s << 100 << u"\u2067ab\u2069"_s;
    QTest::newRow("a line break would end the isolate") << u"1\n2\u20293"_s << 100 << u"1 2 3"_s;
    QTest::newRow("its own pairs are kept") << u"\u2066a\u2069b"_s << 100 << u"\u2066a\u2069b"_s;
}

void TestCountLine::isolatedCount()
{
    QFETCH(QString, count);
    QFETCH(int, maxUnits);
    QFETCH(QString, shown);

    QCOMPARE(CountLine::isolatedCount(count, maxUnits), isolated(shown));
}

void TestCountLine::countCannotReorderTheLine_data()
{
    QTest::addColumn<QString>("count");
    QTest::addColumn<bool>("showsFault"); // the bare text is reordered on its one line
    QTest::newRow("right-to-left override") << u"9\u202E9"_s << true;
    QTest::newRow("closer, then override") << u"9\u2069\u202E9"_s << true;
    QTest::newRow("open right-to-left isolate and override") << u"\u2067\u202E9"_s << true;
    QTest::newRow("paragraph break, then override") << u"9\u2029\u202E9"_s << false;
}

// The words after the count read left to right whatever the count holds: "资" is drawn left of
// "源".
void TestCountLine::countCannotReorderTheLine()
{
    QFETCH(QString, count);
    QFETCH(bool, showsFault);

    const QString line = *CountLine::text(PageRequest::Search, false, count);
    const qsizetype first = line.lastIndexOf(u"资源"_s);
    QVERIFY(first > 0);
    QVERIFY2(visualX(line, first) < visualX(line, first + 1), qPrintable(line));
    if (!showsFault)
        return;
    // The same text without the isolate is reordered: the test can see the fault.
    const QString bare = u"搜索到 "_s + count + u" 资源"_s;
    const qsizetype bareFirst = bare.lastIndexOf(u"资源"_s);
    QVERIFY(visualX(bare, bareFirst) > visualX(bare, bareFirst + 1));
}

QTEST_MAIN(TestCountLine)
#include "tst_count_line.moc"
