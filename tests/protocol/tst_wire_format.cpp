/*
 * Unit tests for the catalogue wire format, where a body is a run of records, each ended by a
 * record separator and split into fields by a field separator, then a tail after a marker holding
 * a count text and a page count. One field can also carry a download-choice notation. Table rows
 * state expected fields, summaries and choices. verifyListing then checks each body: readRecords,
 * readListing, readSummary, and readPage at several limits with both ScanPath values must agree
 * with each other and with slow reference splits. Seeded random bodies and block-edge rows drive
 * that comparison.
 */
#include "protocol/wire_format.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Protocol;

using Records = QList<QStringList>;
using Choices = QList<DownloadChoice>;

namespace {

// Test bodies write ^A for the record separator and ^B for the field separator.
QString wire(const char16_t *text)
{
    return QString::fromUtf16(text)
        .replace(QStringLiteral("^A"), QString(RecordSeparator))
        .replace(QStringLiteral("^B"), QString(FieldSeparator));
}

// The expected fields of one record, in the same notation.
QStringList fields(const char16_t *text)
{
    return wire(text).split(FieldSeparator);
}

// Turns parsed records back into lists of strings so they compare with Records. Only indices below
// fieldCount are read, so a record with no fields becomes an empty list.
Records fieldsOf(const QList<CatalogueRecord> &records)
{
    Records result;
    for (const CatalogueRecord &record : records) {
        QStringList fields;
        for (int i = 0; i < record.fieldCount; ++i)
            fields += record.field(i).toString();
        result += fields;
    }
    return result;
}

// The same rules written the plain way, to compare against on generated bodies.
Records splitPlainly(const QString &body)
{
    // Text after the last record separator is the tail, never a record. split yields one piece
    // more than there are separators, and that last piece is dropped, so a body with no separator
    // gives no records.
    QStringList pieces = body.split(RecordSeparator);
    pieces.removeLast();
    Records result;
    // An empty piece is a record with no fields, not one empty field; otherwise at most
    // ColumnCount leading fields are kept. Example: ^B^A leaves the piece ^B, which splits into
    // two empty fields, and both are kept.
    for (const QString &piece : std::as_const(pieces))
        result += piece.isEmpty() ? QStringList() : piece.split(FieldSeparator).mid(0, ColumnCount);
    return result;
}

// The count text the plain way: after the first marker up to a second one, or the whole body.
std::optional<QString> countTextPlainly(const QString &body)
{
    // Only the first marker starts the tail. With no marker, the whole body is the tail, records
    // included.
    const qsizetype marker = body.indexOf(TailMarker);
    QString tail = marker < 0 ? body : body.mid(marker + TailMarker.size());
    // A later marker ends the tail: for marker, 15?3, marker, 99?9 the tail is 15?3.
    if (const qsizetype second = marker < 0 ? -1 : tail.indexOf(TailMarker); second >= 0)
        tail.truncate(second);
    if (tail.isEmpty())
        return std::nullopt;
    // An empty tail gives no count text at all. Otherwise the count text is whatever precedes the
    // first '?', and it may be empty, as when the marker is followed directly by ?4.
    return tail.section(u'?', 0, 0);
}

// Reading records and summary together must agree with reading them apart and the plain way.
void verifyListing(const QString &body)
{
    // readListing reads records and tail in one call, so it is checked against readRecords,
    // readSummary and the reference readers on the same body.
    const Records expected = splitPlainly(body);
    QCOMPARE(fieldsOf(readRecords(body)), expected);
    const CatalogueListing listing = readListing(body);
    QCOMPARE(fieldsOf(listing.records), expected);
    QCOMPARE(listing.summary.countText, countTextPlainly(body));
    QCOMPARE(listing.summary, readSummary(body));

    // What a list shows: the records that have fields, up to a limit, by either scan.
    Records withFields;
    for (const QStringList &record : expected) {
        if (!record.isEmpty())
            withFields += record;
    }
    // Limits 0, 1, 3 and 32767 cover no record, a cut after the first, a short page and a full
    // page. The summary must come out the same however many records are kept.
    for (const qsizetype limit : {0, 1, 3, 32767}) {
        for (const ScanPath path : {ScanPath::Fastest, ScanPath::Portable}) {
            const CatalogueListing page = readPage(body, limit, path);
            // Records with no fields are dropped before the limit applies, so empty records never
            // use up the page.
            QCOMPARE(fieldsOf(page.records), withFields.mid(0, limit));
            QCOMPARE(page.summary, listing.summary);
        }
    }
}

} // namespace

class CatalogueProtocolTest : public QObject
{
    Q_OBJECT

private slots:
    void readsRecords_data();
    void readsRecords();
    void recordsMatchPlainSplitting();
    void readsAcrossBlocks_data();
    void readsAcrossBlocks();
    void readsSummary_data();
    void readsSummary();
    void readsDownloadChoices_data();
    void readsDownloadChoices();
    void pageSkipsWhatItDoesNotShow_data();
    void pageSkipsWhatItDoesNotShow();
};

void CatalogueProtocolTest::readsRecords_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<Records>("expected");

    // Seven fields, one of them in the download-choice notation, followed by the tail, parse as
    // one record with the tail left out.
    QTest::newRow("full record") << wire(u"a^Bb^Bc^Bd^BL1/*/U1/**/^B7^BP^A?TtbBa?1?1")
                                 << Records{fields(u"a^Bb^Bc^Bd^BL1/*/U1/**/^B7^BP")};
    QTest::newRow("tail only") << wire(u"?TtbBa?0?0") << Records{};
    QTest::newRow("empty body") << QString() << Records{};
    QTest::newRow("one field each")
        << wire(u"r1^Ar2^A?TtbBa?2?1") << Records{fields(u"r1"), fields(u"r2")};
    // r2 has no record separator before the marker, so it is part of the tail and is not returned.
    QTest::newRow("unterminated record is lost")
        << wire(u"r1^Ar2?TtbBa?2?1") << Records{fields(u"r1")};
    // Separators with nothing between them each give a zero-field record, and these are kept in
    // order.
    QTest::newRow("empty records have no fields")
        << wire(u"^Ar1^A^A?TtbBa?") << Records{{}, fields(u"r1"), {}};
    QTest::newRow("empty fields are fields") << wire(u"^B^A") << Records{fields(u"^B")};
    QTest::newRow("fields past 6 ignored") << wire(u"0^B1^B2^B3^B4^B5^B6^B7^B8^Ax^A")
                                           << Records{fields(u"0^B1^B2^B3^B4^B5^B6"), fields(u"x")};
    QTest::newRow("short record") << wire(u"分类^B标题^B密码^A")
                                  << Records{fields(u"分类^B标题^B密码")};
    // An embedded NUL is ordinary text inside the field and does not split it.
    QTest::newRow("NUL is no separator")
        << QStringLiteral(u"a\u0000b\u0001") << Records{{QStringLiteral(u"a\u0000b")}};
    QTest::newRow("separators in the tail are ignored")
        << wire(u"r^A?TtbBa?^B^B") << Records{fields(u"r")};
}

void CatalogueProtocolTest::readsRecords()
{
    QFETCH(QString, body);
    QFETCH(Records, expected);
    const QList<CatalogueRecord> records = readRecords(body);
    QCOMPARE(fieldsOf(records), expected);
    verifyListing(body);
    // Fields are views into the body, not copies.
    for (const CatalogueRecord &record : records) {
        for (int i = 0; i < record.fieldCount; ++i) {
            // Each field must point inside the body's own buffer. Fields are views, so the body
            // has to outlive the records read from it.
            QVERIFY(record.field(i).data() >= body.constData());
            QVERIFY(record.field(i).data() + record.field(i).size() <=
                    body.constData() + body.size());
        }
        // The field at index fieldCount is out of range and gives a null view rather than an empty
        // one.
        QVERIFY(!record.hasField(record.fieldCount));
        QVERIFY(record.field(record.fieldCount).isNull());
    }
}

// Generated bodies over a small alphabet, so that separators and markers fall at every offset.
void CatalogueProtocolTest::recordsMatchPlainSplitting()
{
    QRandomGenerator random(42);
    // The pieces include both separators, NUL, U+FFFF, a lone '?', a digit, the marker and the
    // text ?TtbBa. Random joins therefore put separators and marker-like text at any offset.
    const QString pieces[] = {u"a"_qs,      u"中"_qs, QString(QChar(0x0000)), wire(u"^A"),
                              wire(u"^B"),  u"?"_qs,  QString(QChar(0xFFFF)), TailMarker.toString(),
                              u"?TtbBa"_qs, u"7"_qs};
    for (int round = 0; round < 3000; ++round) {
        QString body;
        const int length = random.bounded(300);
        for (int i = 0; i < length; ++i)
            body += pieces[random.bounded(int(std::size(pieces)))];
        verifyListing(body);
        // QCOMPARE inside verifyListing returns only from that helper, so the loop checks for
        // failure itself. It stops at the first failing body and prints it.
        if (QTest::currentTestFailed()) {
            qWarning() << "on" << body;
            return;
        }
    }
}

// Scans go through the body in blocks of 16 or 32 units: separators and markers just before,
// at and after block edges.
void CatalogueProtocolTest::readsAcrossBlocks_data()
{
    QTest::addColumn<QString>("body");

    const QString tail = TailMarker + u"9?3"_qs;
    // Offsets sit just before, on and after multiples of 16 and 32, so each separator and marker
    // meets a block edge for both block widths.
    for (const int at : {0, 1, 14, 15, 16, 17, 30, 31, 32, 33, 34, 47, 48, 63, 64, 65}) {
        const QString filler(at, u'x');
        QTest::addRow("field separator at %d", at)
            << filler + wire(u"^Bz^A") + QString(40, u'w') + wire(u"^Bv^A") + tail;
        QTest::addRow("last record separator at %d", at) << filler + wire(u"^A") + tail;
        QTest::addRow("marker inside a record at %d", at)
            << filler + TailMarker + wire(u"7?2^Bq^Ay^A") + tail;
        QTest::addRow("partial marker at %d", at)
            << filler + wire(u"?TtbBa^B?^A") + QString(40, u'w') + wire(u"^A") + tail;
        // The marker is the last thing in the body, so the tail is empty and the count text is
        // absent.
        QTest::addRow("marker ends the body at %d", at) << filler + wire(u"^A") + TailMarker;
    }
}

void CatalogueProtocolTest::readsAcrossBlocks()
{
    QFETCH(QString, body);
    verifyListing(body);
}

void CatalogueProtocolTest::readsSummary_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<std::optional<QString>>("countText");
    QTest::addColumn<qint32>("pageCount");

    const std::optional<QString> absent;
    const auto count = [](const char *text) { return std::optional(QString::fromUtf8(text)); };

    QTest::newRow("after a record") << wire(u"a^Bb^A?TtbBa?1?1") << count("1") << 1;
    QTest::newRow("tail only") << wire(u"?TtbBa?0?0") << count("0") << 0;
    // Pieces after the page count are ignored.
    QTest::newRow("further pieces ignored") << wire(u"?TtbBa?15?3?x") << count("15") << 3;
    QTest::newRow("no page count") << wire(u"?TtbBa?15") << count("15") << 0;
    QTest::newRow("empty page count") << wire(u"?TtbBa?15?") << count("15") << 0;
    QTest::newRow("empty count text") << wire(u"?TtbBa??4") << count("") << 4;
    QTest::newRow("empty tail") << wire(u"r^A?TtbBa?") << absent << 0;
    QTest::newRow("empty body") << QString() << absent << 0;
    QTest::newRow("up to a second marker") << wire(u"?TtbBa?15?3?TtbBa?99?9") << count("15") << 3;
    QTest::newRow("second marker cuts the count") << wire(u"?TtbBa?15?TtbBa?3") << count("15") << 0;
    // A record separator inside the tail does not end it, and the second marker is the cut, so the
    // count is 7 and the page count 2.
    QTest::newRow("first marker wins") << wire(u"x?TtbBa?7?2?^A?TtbBa?9?9") << count("7") << 2;
    QTest::newRow("no marker: the whole body") << wire(u"12?4") << count("12") << 4;
    QTest::newRow("no marker, records")
        << wire(u"r1^Ar2^A") << std::optional(wire(u"r1^Ar2^A")) << 0;
    QTest::newRow("marker is case-sensitive") << wire(u"?ttbba?5?2") << count("") << 0;
    QTest::newRow("Chinese count text") << wire(u"?TtbBa?五?2") << std::optional(u"五"_qs) << 2;
    // Page count: optional white space around, an optional sign, decimal digits, 32 bits.
    QTest::newRow("negative") << wire(u"?TtbBa?1?-1") << count("1") << -1;
    QTest::newRow("plus sign") << wire(u"?TtbBa?1?+7") << count("1") << 7;
    QTest::newRow("leading zeros") << wire(u"?TtbBa?1?007") << count("1") << 7;
    QTest::newRow("line break") << wire(u"?TtbBa?1? 3\r\n") << count("1") << 3;
    QTest::newRow("largest") << wire(u"?TtbBa?1?2147483647") << count("1") << 2147483647;
    // Values beyond the 32-bit range in either direction read as 0, neither wrapping nor clamping.
    QTest::newRow("too large") << wire(u"?TtbBa?1?2147483648") << count("1") << 0;
    QTest::newRow("smallest") << wire(u"?TtbBa?1?-2147483648") << count("1") << (-2147483647 - 1);
    QTest::newRow("too small") << wire(u"?TtbBa?1?-2147483649") << count("1") << 0;
    QTest::newRow("far too large") << wire(u"?TtbBa?1?99999999999999999999") << count("1") << 0;
    // Any text besides white space, one sign and ASCII digits makes the whole page count 0. This
    // also covers full-width digits and a 0x prefix below.
    QTest::newRow("trailing letter") << wire(u"?TtbBa?1?3x") << count("1") << 0;
    QTest::newRow("inner space") << wire(u"?TtbBa?1?1 2") << count("1") << 0;
    QTest::newRow("sign only") << wire(u"?TtbBa?1?-") << count("1") << 0;
    QTest::newRow("two signs") << wire(u"?TtbBa?1?--1") << count("1") << 0;
    QTest::newRow("full-width digit") << wire(u"?TtbBa?1?３") << count("1") << 0;
    QTest::newRow("hex") << wire(u"?TtbBa?1?0x10") << count("1") << 0;
}

void CatalogueProtocolTest::readsSummary()
{
    QFETCH(QString, body);
    QFETCH(std::optional<QString>, countText);
    QFETCH(qint32, pageCount);
    const ListingSummary summary = readSummary(body);
    QCOMPARE(summary.countText, countText);
    QCOMPARE(summary.pageCount, pageCount);
}

void CatalogueProtocolTest::readsDownloadChoices_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<Choices>("expected");

    const auto choice = [](const char *label, const char *url) {
        return DownloadChoice{QString::fromUtf8(label), QString::fromUtf8(url)};
    };
    const auto noUrl = [](const char *label) {
        return DownloadChoice{QString::fromUtf8(label), std::nullopt};
    };

    QTest::newRow("two choices") << u"L1/*/U1/**/L2/*/U2/**/"_qs
                                 << Choices{choice("L1", "U1"), choice("L2", "U2")};
    QTest::newRow("no terminator, no choice") << u"L1/*/U1"_qs << Choices{};
    QTest::newRow("last piece is no choice")
        << u"L1/*/U1/**/L2/*/U2"_qs << Choices{choice("L1", "U1")};
    QTest::newRow("empty field") << QString() << Choices{};
    QTest::newRow("choice without URL") << u"L1/**/"_qs << Choices{noUrl("L1")};
    QTest::newRow("empty choice") << u"/**//**/"_qs << Choices{noUrl(""), noUrl("")};
    QTest::newRow("empty label and URL") << u"/*//**/"_qs << Choices{choice("", "")};
    QTest::newRow("further pieces ignored") << u"L/*/U/*/X/**/"_qs << Choices{choice("L", "U")};
    QTest::newRow("Chinese label, query URL")
        << u"磁力链接/*/magnet:?xt=urn:btih:AB12&dn=a/b/**/"_qs
        << Choices{{u"磁力链接"_qs, u"magnet:?xt=urn:btih:AB12&dn=a/b"_qs}};
    QTest::newRow("leftmost terminator") << u"a/*/**/"_qs << Choices{noUrl("a/*")};
}

void CatalogueProtocolTest::readsDownloadChoices()
{
    QFETCH(QString, field);
    QFETCH(Choices, expected);
    QCOMPARE(readDownloadChoices(field), expected);
    // A limit keeps the first choices, in order.
    QCOMPARE(readDownloadChoices(field, 1), expected.mid(0, 1));
    QCOMPARE(readDownloadChoices(field, 0), Choices{});
}

// A hostile body must not cost more to skip than to hold: empty records and records beyond a
// page take no room in what is read, and the tail is still found behind them.
void CatalogueProtocolTest::pageSkipsWhatItDoesNotShow_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<qsizetype>("records");
    QTest::addColumn<QString>("countText");

    const QString tail = u"?TtbBa?12345?9"_qs;
    // Eight million separators with nothing between them are all fieldless records, so the page
    // stays empty while the tail after them is still read.
    QTest::newRow("8 million empty records")
        << QString(8'000'000, RecordSeparator) + tail << qsizetype(0) << u"12345"_qs;
    QTest::newRow("200,000 one-field records")
        << wire(u"r^A").repeated(200'000) + tail << qsizetype(32767) << u"12345"_qs;
    // The marker lies inside a record after the page is already full, and the count text is still
    // found.
    QTest::newRow("marker inside a record past the page")
        << wire(u"r^A").repeated(40'000) + wire(u"x") + tail + wire(u"^Ay^A") << qsizetype(32767)
        << u"12345"_qs;
}

void CatalogueProtocolTest::pageSkipsWhatItDoesNotShow()
{
    QFETCH(QString, body);
    QFETCH(qsizetype, records);
    QFETCH(QString, countText);
    for (const ScanPath path : {ScanPath::Fastest, ScanPath::Portable}) {
        const CatalogueListing page = readPage(body, 32767, path);
        // The capacity bound fails if the reader reserves room for every record in the body
        // instead of only what one page keeps.
        QCOMPARE(page.records.size(), records);
        // A record is about a hundred bytes: room for twice a page at most.
        QVERIFY2(page.records.capacity() <= 2 * 32767,
                 qPrintable(QString::number(page.records.capacity())));
        QCOMPARE(page.summary.countText, countText);
        QCOMPARE(page.summary, readSummary(body));
    }
}

QTEST_APPLESS_MAIN(CatalogueProtocolTest)
#include "tst_wire_format.moc"
