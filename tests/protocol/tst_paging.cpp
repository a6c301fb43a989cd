/*
 * Data-driven checks of three Protocol helpers, with no widgets involved. One helper decides from
 * a page request, the current page and a page count whether the next and previous buttons are
 * enabled. One joins a base address, a script path, a page number and optional search terms into a
 * request URL. The third trims spaces. Each _data slot adds named rows, and the slot of the same
 * name fetches one row at a time and compares the helper's result with it.
 */
#include "protocol/paging.h"

#include <QTest>

using Protocol::PageRequest;
using Protocol::PagingButtons;

// Both types must be declared as metatypes so QTest can hold them in data columns and QFETCH can
// read them back out.
Q_DECLARE_METATYPE(PageRequest)
Q_DECLARE_METATYPE(std::optional<Protocol::SearchTerms>)

class TestPaging : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void buttons_data();
    void buttons();
    void requestUrl_data();
    void requestUrl();
    void trimSpaces_data();
    void trimSpaces();
};

// After NextPage, next goes off only when page equals pageCount (3 of 3), so a count of 0 or 1
// with page 2 leaves it on. After PreviousPage, previous goes off only on page 1. In every Search
// and StartUp row previous is off, and next is on for 2 pages or a negative count but off for 0 or
// 1.
void TestPaging::buttons_data()
{
    QTest::addColumn<PageRequest>("request");
    QTest::addColumn<qint32>("page");
    QTest::addColumn<qint32>("pageCount");
    QTest::addColumn<bool>("next");
    QTest::addColumn<bool>("previous");

    QTest::newRow("next onto the last page") << PageRequest::NextPage << 3 << 3 << false << true;
    QTest::newRow("next inside") << PageRequest::NextPage << 2 << 3 << true << true;
    QTest::newRow("next, no pages") << PageRequest::NextPage << 2 << 0 << true << true;
    QTest::newRow("next, one page") << PageRequest::NextPage << 2 << 1 << true << true;
    QTest::newRow("previous onto the first page")
        << PageRequest::PreviousPage << 1 << 3 << true << false;
    QTest::newRow("previous onto the last page")
        << PageRequest::PreviousPage << 3 << 3 << true << true;
    QTest::newRow("previous inside") << PageRequest::PreviousPage << 2 << 3 << true << true;
    QTest::newRow("search, no pages") << PageRequest::Search << 1 << 0 << false << false;
    QTest::newRow("search, one page") << PageRequest::Search << 1 << 1 << false << false;
    QTest::newRow("search, two pages") << PageRequest::Search << 1 << 2 << true << false;
    QTest::newRow("search, negative") << PageRequest::Search << 1 << -4 << true << false;
    QTest::newRow("start-up, one page") << PageRequest::StartUp << 1 << 1 << false << false;
    QTest::newRow("start-up, negative") << PageRequest::StartUp << 1 << -1 << true << false;
}

void TestPaging::buttons()
{
    QFETCH(PageRequest, request);
    QFETCH(qint32, page);
    QFETCH(qint32, pageCount);
    QFETCH(bool, next);
    QFETCH(bool, previous);

    QCOMPARE(Protocol::pagingButtonsAfter(request, page, pageCount),
             (PagingButtons{.next = next, .previous = previous}));
}

// Without search terms the URL ends at page=N. With them, q carries the terms exactly as given,
// already percent-encoded, and t carries the number, each joined by '&'.
void TestPaging::requestUrl_data()
{
    QTest::addColumn<qint32>("page");
    QTest::addColumn<std::optional<Protocol::SearchTerms>>("search");
    QTest::addColumn<QString>("url");

    QTest::newRow("whole catalogue") << 7 << std::optional<Protocol::SearchTerms>()
                                     << QStringLiteral("http://h/admin_upload.php?page=7");
    QTest::newRow("a search") << 2
                              << std::optional(
                                     Protocol::SearchTerms{QStringLiteral("%E4%B8%AD"), 0})
                              << QStringLiteral("http://h/admin_upload.php?page=2&q=%E4%B8%AD&t=0");
}

void TestPaging::requestUrl()
{
    QFETCH(qint32, page);
    QFETCH(std::optional<Protocol::SearchTerms>, search);
    QFETCH(QString, url);

    QCOMPARE(Protocol::pagingRequestUrl(u"http://h/", u"admin_upload.php?", page, search), url);
}

// Only the plain space U+0020 is stripped, and only at the ends: a tab and the ideographic space
// U+3000 remain, and a string of spaces alone becomes empty.
void TestPaging::trimSpaces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");

    QTest::newRow("both ends") << QStringLiteral("  中 ") << QStringLiteral("中");
    QTest::newRow("inner spaces stay") << QStringLiteral(" a b ") << QStringLiteral("a b");
    QTest::newRow("only spaces") << QStringLiteral("   ") << QString();
    QTest::newRow("tab and ideographic space stay")
        << QStringLiteral("\t中\u3000") << QStringLiteral("\t中\u3000");
}

void TestPaging::trimSpaces()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);

    QCOMPARE(Protocol::trimSpaces(text), trimmed);
}

QTEST_GUILESS_MAIN(TestPaging)
#include "tst_paging.moc"
