/*
 * Data-driven Qt tests pin the exact URLs that listingPageUrl and searchUrl build. Each _data slot
 * adds rows of inputs with the expected string, and its paired slot fetches each row and compares.
 * Both use DefaultListPath, which is appended directly after the base URL's trailing slash.
 */
#include "protocol/request_urls.h"

#include <QTest>

using namespace Protocol;

class RequestUrlsTest : public QObject
{
    Q_OBJECT

private slots:
    void listingPage_data();
    void listingPage();
    void search_data();
    void search();
};

void RequestUrlsTest::listingPage_data()
{
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<qint32>("page");
    QTest::addColumn<QString>("expected");

    const QString base = QStringLiteral("http://127.0.0.1:8088/");
    QTest::newRow("first page") << base << 1 << u"http://127.0.0.1:8088/admin_upload.php?page=1"_qs;
    // Page numbers are written in plain decimal, so 120 gives page=120 with no padding.
    QTest::newRow("no leading zeros")
        << base << 120 << u"http://127.0.0.1:8088/admin_upload.php?page=120"_qs;
    QTest::newRow("other base") << u"https://example.org/cat/"_qs << 7
                                << u"https://example.org/cat/admin_upload.php?page=7"_qs;
}

void RequestUrlsTest::listingPage()
{
    QFETCH(QString, baseUrl);
    QFETCH(qint32, page);
    QFETCH(QString, expected);
    QCOMPARE(listingPageUrl(baseUrl, DefaultListPath, page), expected);
}

void RequestUrlsTest::search_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("type");
    QTest::addColumn<qint32>("page");
    QTest::addColumn<QString>("expected");

    const QString prefix = QStringLiteral("http://h/admin_upload.php?");
    // The keyword is inserted exactly as given and already percent-encoded, so %E4%B8%AD appears
    // without its % signs being encoded again. The query order is always page, q, t.
    QTest::newRow("category") << u"%E4%B8%AD"_qs << 0 << 1 << prefix + u"page=1&q=%E4%B8%AD&t=0"_qs;
    QTest::newRow("title") << u"abc"_qs << 1 << 1 << prefix + u"page=1&q=abc&t=1"_qs;
    // A null keyword still writes q= with nothing after it.
    QTest::newRow("empty keyword") << QString() << 0 << 1 << prefix + u"page=1&q=&t=0"_qs;
    QTest::newRow("later page") << u"abc"_qs << 1 << 3 << prefix + u"page=3&q=abc&t=1"_qs;
}

void RequestUrlsTest::search()
{
    QFETCH(QString, keyword);
    QFETCH(int, type);
    QFETCH(qint32, page);
    QFETCH(QString, expected);
    QCOMPARE(searchUrl(u"http://h/", DefaultListPath, keyword, type, page), expected);
}

QTEST_APPLESS_MAIN(RequestUrlsTest)
#include "tst_request_urls.moc"
