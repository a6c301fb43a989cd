/*
 * Feeds HttpResponseReader a set of canned HTTP answers and checks that each one reads to the same
 * outcome whether it arrives whole, one byte per read, or split once at every possible offset.
 * readInPieces gives each reading a fresh reader, passes it the slices and then endOfInput, and
 * gathers state, failure, status and body into an Outcome. The unsplit reading is checked against
 * the data row, and every split reading is then compared with it field by field. noRoomForTheBody
 * covers a declared length that passes the limit but cannot be allocated.
 */
#include "platform/http_response_reader.h"

#include <QTest>

#include <limits>

using Platform::HttpResponseReader;

// QTest data columns and QFETCH need Failure to be a registered metatype, and this declaration
// provides it.
Q_DECLARE_METATYPE(HttpResponseReader::Failure)

// The same answer must read the same however the network cuts it: whole, a byte at a time, or
// split in two at any place.
class TestHttpResponseReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void anyCut_data();
    // Each data row is checked three ways, so a reader that keeps parse state between reads is
    // exercised at every boundary inside the status line, the headers, the chunk lines and the
    // body.
    void anyCut();
    void noRoomForTheBody();
};

namespace {

// The defaulted == compares all four fields, so a split reading must also agree on the status,
// which the data rows never check directly.
struct Outcome
{
    HttpResponseReader::State state;
    HttpResponseReader::Failure failure;
    int status;
    QByteArray body;

    bool operator==(const Outcome &) const = default;
};

// Reads the answer in the given pieces, then the connection closes.
Outcome readInPieces(const QByteArray &answer, const QList<qsizetype> &cuts)
{
    // A fresh reader for each reading means no state carries from one split to the next, and the
    // limits of 64 and 128 are the ones the data rows are built around.
    HttpResponseReader reader(64, 128);
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        // Cuts are absolute offsets and must rise within the answer. For cuts {3, 7} the reads are
        // [0, 3) and [3, 7), and the rest comes from 7 onward.
        reader.read(QByteArrayView(answer).sliced(from, cut - from));
        from = cut;
    }
    // With no cuts this one read carries the whole answer.
    reader.read(QByteArrayView(answer).sliced(from));
    // Closing the connection is what completes a body that has no length, and it is what turns a
    // body that is too short into CutShort.
    reader.endOfInput();
    return {reader.state(), reader.failure(), reader.status(), reader.takeBody()};
}

} // namespace

namespace QTest {
// QCOMPARE prints mismatched Outcomes through this specialization as "state/failure/status/body",
// with the enums shown as ints. The text is returned through qstrdup because QTest frees the
// buffer with delete[].
template <> char *toString(const Outcome &outcome)
{
    const QByteArray text = QByteArray::number(int(outcome.state)) + '/' +
                            QByteArray::number(int(outcome.failure)) + '/' +
                            QByteArray::number(outcome.status) + '/' + outcome.body;
    return qstrdup(text.constData());
}
} // namespace QTest

void TestHttpResponseReader::anyCut_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<HttpResponseReader::Failure>("failure");
    QTest::addColumn<QByteArray>("body"); // when there is no failure

    using F = HttpResponseReader::Failure;
    // The reader under test takes a 128-byte head and a 64-byte body.
    QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcIGNORED")
                            << F::None << QByteArray("abc");
    // Chunk sizes are hex, so "A" is 10 bytes. The ";x=y" extension is skipped, and the "T: 1"
    // trailer after the zero chunk adds nothing to the body.
    QTest::newRow("chunks, extension, trailer")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n")
        << F::None << QByteArray("abc0123456789");
    // The 100 and 103 heads are skipped. The final 200 has neither a length nor chunking, so its
    // body runs until endOfInput.
    QTest::newRow("interim answers first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\nLink: x\r\n\r\n"
                      "HTTP/1.1 200 OK\r\n\r\nuntil the close")
        << F::None << QByteArray("until the close");
    // A line end of a bare LF is accepted in the same places as CRLF.
    QTest::newRow("bare line feeds")
        << QByteArray("HTTP/1.0 200 OK\nContent-Length: 2\n\nok") << F::None << QByteArray("ok");
    // 0x40 is 64 bytes, exactly the body limit, so it is still accepted.
    QTest::newRow("body at its limit")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + QByteArray(64, 'b') +
               "\r\n0\r\n\r\n"
        << F::None << QByteArray(64, 'b');
    // The answer has no length, so the body runs until the close, and 65 bytes is one past the
    // limit.
    QTest::newRow("body past its limit")
        << "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(65, 'b') << F::BodyTooLarge << QByteArray();
    // The declared length alone fails the reading, before any body byte arrives.
    QTest::newRow("length past the limit")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n") << F::BodyTooLarge
        << QByteArray();
    QTest::newRow("head past its limit")
        << "HTTP/1.1 200 OK\r\nX: " + QByteArray(128, 'h') + "\r\n\r\n"
        << F::HeadTooLarge << QByteArray();
    // Each interim head is 25 bytes, but six of them come to 150 bytes, which passes the 128-byte
    // head limit, so interim heads count together.
    QTest::newRow("interim heads add up") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(6)
                                          << F::HeadTooLarge << QByteArray();
    // The chunk-size line never ends, and its 200-byte extension is counted against the head limit
    // rather than the body limit.
    QTest::newRow("chunk line past the limit")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + QByteArray(200, 'e')
        << F::HeadTooLarge << QByteArray();
    QTest::newRow("compressed") << QByteArray("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\nx")
                                << F::BadEncoding << QByteArray();
    QTest::newRow("two lengths")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc")
        << F::BadLength << QByteArray();
    // Nine bytes are declared but only three arrive before the close.
    QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc")
                               << F::CutShort << QByteArray();
    // The close comes before the terminating zero chunk.
    QTest::newRow("chunks cut short")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n")
        << F::CutShort << QByteArray();
    // The chunk size is 3 but a fourth data byte follows, where a line end has to come.
    QTest::newRow("no line end after a chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n")
        << F::Malformed << QByteArray();
    QTest::newRow("header without a name")
        << QByteArray("HTTP/1.1 200 OK\r\n: x\r\n\r\n") << F::Malformed << QByteArray();
    QTest::newRow("status of two digits")
        << QByteArray("HTTP/1.1 20 OK\r\n\r\n") << F::Malformed << QByteArray();
}

void TestHttpResponseReader::anyCut()
{
    QFETCH(QByteArray, answer);
    QFETCH(HttpResponseReader::Failure, failure);
    QFETCH(QByteArray, body);

    // On every failure row the expected body is empty, so a failed reading must also leave
    // takeBody empty.
    const Outcome whole = readInPieces(answer, {});
    QCOMPARE(whole.failure, failure);
    QCOMPARE(whole.body, body);
    // Done and Failed are the only end states: Done exactly when there is no failure.
    QCOMPARE(whole.state, failure == HttpResponseReader::Failure::None
                              ? HttpResponseReader::State::Done
                              : HttpResponseReader::State::Failed);

    // Offsets 1 through size-1 make every read a single byte.
    QList<qsizetype> everyByte;
    for (qsizetype cut = 1; cut < answer.size(); ++cut)
        everyByte.append(cut);
    QCOMPARE(readInPieces(answer, everyByte), whole);
    // Splitting at each single offset, including inside "\r\n", must not change the outcome.
    for (qsizetype cut = 1; cut < answer.size(); ++cut)
        QCOMPARE(readInPieces(answer, {cut}), whole);
}

// A length that no memory can hold, under a limit that would allow it, fails the request only.
void TestHttpResponseReader::noRoomForTheBody()
{
    // A single-argument reader whose limit is the largest qint64, so no declared length can pass
    // it.
    HttpResponseReader reader(std::numeric_limits<qint64>::max());
    // No body byte and no endOfInput follow: the failure has to come from the head alone, as
    // OutOfMemory rather than BodyTooLarge.
    reader.read("HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n");
    QCOMPARE(reader.state(), HttpResponseReader::State::Failed);
    QCOMPARE(reader.failure(), HttpResponseReader::Failure::OutOfMemory);
}

// No QApplication is created, since the reader needs no event loop.
QTEST_APPLESS_MAIN(TestHttpResponseReader)
#include "tst_http_response_reader.moc"
