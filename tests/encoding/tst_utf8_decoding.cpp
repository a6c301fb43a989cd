/*
 * Tests the decoding of UTF-8 bytes into UTF-16 text by Utf8ToUnicode. Table rows fix the result
 * for boundary code points, byte order marks and each kind of malformed input. Long-run rows
 * repeat those checks across ASCII run lengths. Two random sweeps with fixed seeds check that
 * well-formed text matches Qt's own encoding, and that any mix of bytes decodes to valid text
 * which decodes the same way again.
 */
#include "encoding/utf8_decoding.h"

#include <QRandomGenerator>
#include <QTest>

using Encoding::Utf8ToUnicode;

namespace {

// Build values from raw UTF-16 units or raw bytes, so rows can hold NUL, surrogates and high
// bytes.
QString units(std::initializer_list<char16_t> list)
{
    return QString(reinterpret_cast<const QChar *>(std::data(list)), qsizetype(list.size()));
}

QByteArray bytes(std::initializer_list<uchar> list)
{
    return QByteArray(reinterpret_cast<const char *>(std::data(list)), qsizetype(list.size()));
}

} // namespace

class Utf8DecodingTest : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
    void decodesLongRuns_data();
    void decodesLongRuns();
    void agreesWithQtOnWellFormedText();
    void malformedInputDecodesToWellFormedText();
};

void Utf8DecodingTest::decodes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    // U+FFFD, the replacement character expected for each malformed subpart.
    constexpr char16_t R = 0xFFFD;
    QTest::newRow("no elements") << QByteArray() << QString();
    QTest::newRow("ten ascii bytes") << QByteArray("0123456789") << QStringLiteral("0123456789");
    QTest::newRow("NUL is a character") << QByteArray("a\0b", 3) << units({u'a', 0, u'b'});
    QTest::newRow("one CJK character") << bytes({0xE4, 0xB8, 0xAD}) << units({0x4E2D});
    // A leading byte order mark is kept as U+FEFF, not stripped.
    QTest::newRow("BOM kept") << bytes({0xEF, 0xBB, 0xBF, 'a'}) << units({0xFEFF, u'a'});
    QTest::newRow("two BOMs kept")
        << bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}) << units({0xFEFF, 0xFEFF});
    QTest::newRow("U+007F") << bytes({0x7F}) << units({0x7F});
    QTest::newRow("U+0080") << bytes({0xC2, 0x80}) << units({0x80});
    QTest::newRow("U+07FF") << bytes({0xDF, 0xBF}) << units({0x7FF});
    QTest::newRow("U+0800") << bytes({0xE0, 0xA0, 0x80}) << units({0x800});
    QTest::newRow("U+D7FF") << bytes({0xED, 0x9F, 0xBF}) << units({0xD7FF});
    QTest::newRow("U+FFFF") << bytes({0xEF, 0xBF, 0xBF}) << units({0xFFFF});
    // A four-byte form decodes to a surrogate pair, two UTF-16 units for four input bytes.
    QTest::newRow("U+10000") << bytes({0xF0, 0x90, 0x80, 0x80}) << units({0xD800, 0xDC00});
    QTest::newRow("U+10FFFF") << bytes({0xF4, 0x8F, 0xBF, 0xBF}) << units({0xDBFF, 0xDFFF});
    // Each maximal malformed subpart becomes one replacement character.
    QTest::newRow("lone continuation") << bytes({'a', 0x80, 'b'}) << units({u'a', R, u'b'});
    QTest::newRow("cut three-byte form") << bytes({'a', 0xE4, 0xB8, 'b'}) << units({u'a', R, u'b'});
    QTest::newRow("cut at the end") << bytes({'a', 0xE4, 0xB8}) << units({u'a', R});
    QTest::newRow("cut four-byte form") << bytes({0xF0, 0x9F, 0x98, 'a'}) << units({R, u'a'});
    QTest::newRow("cut by a lead byte")
        << bytes({0xE1, 0x80, 0xE4, 0xB8, 0xAD}) << units({R, 0x4E2D});
    // E1 80 is a valid but cut prefix and yields one R; C0 can never start a form and yields its
    // own R.
    QTest::newRow("cut by C0") << bytes({0xE1, 0x80, 0xC0}) << units({R, R});
    QTest::newRow("overlong two-byte") << bytes({0xC0, 0x80}) << units({R, R});
    // After E0 the next byte must be at least A0, so 80 ends the prefix at E0 and each of the
    // three bytes becomes its own R.
    QTest::newRow("overlong three-byte") << bytes({0xE0, 0x80, 0x80}) << units({R, R, R});
    QTest::newRow("overlong four-byte") << bytes({0xF0, 0x8F, 0xBF, 0xBF}) << units({R, R, R, R});
    // ED followed by A0 would encode a surrogate, so each byte is replaced on its own.
    QTest::newRow("encoded surrogate") << bytes({0xED, 0xA0, 0x80}) << units({R, R, R});
    QTest::newRow("past U+10FFFF") << bytes({0xF4, 0x90, 0x80, 0x80}) << units({R, R, R, R});
    QTest::newRow("F5 and FF") << bytes({0xF5, 0xFF, 'a'}) << units({R, R, u'a'});
}

void Utf8DecodingTest::decodes()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    const QString actual = Utf8ToUnicode(input);
    QCOMPARE(actual, expected);
    QCOMPARE(actual.size(), expected.size());
}

// Runs of ASCII of every length around the 16-byte blocks, with other forms between them.
void Utf8DecodingTest::decodesLongRuns_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    for (int length : {1, 15, 16, 17, 31, 32, 33, 47}) {
        const QByteArray run(length, 'x');
        QTest::addRow("%d ascii, CJK", length)
            << run + bytes({0xE4, 0xB8, 0xAD}) + run
            << QString(length, u'x') + units({0x4E2D}) + QString(length, u'x');
        // A cut form right after the run checks that a malformed tail at a block edge is still
        // replaced.
        QTest::addRow("%d ascii, malformed", length)
            << run + bytes({0xE4, 0xB8}) << QString(length, u'x') + units({0xFFFD});
    }
}

void Utf8DecodingTest::decodesLongRuns()
{
    // Reuses decodes, whose QFETCH finds the same column names and types in this slot's data
    // table.
    decodes();
}

void Utf8DecodingTest::agreesWithQtOnWellFormedText()
{
    QRandomGenerator random(20261217);
    // The samples hold no surrogate code points, so toUtf8 encodes every string without loss.
    static constexpr char32_t Samples[] = {u'a',   0x7F,   0x80,    0x7FF,   0x800,   0x4E2D,
                                           0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    // Makes 2000 strings of up to 79 characters, about one in three taken from the samples and the
    // rest lower-case letters; the fixed seed gives the same strings on every run.
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const int length = random.bounded(80);
        for (int i = 0; i < length; ++i) {
            const char32_t c = random.bounded(3) == 0
                                   ? Samples[random.bounded(int(std::size(Samples)))]
                                   : char32_t(u'a' + random.bounded(26));
            text += QString::fromUcs4(&c, 1);
        }
        QCOMPARE(Utf8ToUnicode(text.toUtf8()), text);
    }
}

// Whatever the bytes, the result is well-formed text that the same decoding reproduces.
void Utf8DecodingTest::malformedInputDecodesToWellFormedText()
{
    QRandomGenerator random(17);
    // The bytes are ASCII, continuation bytes and lead bytes at the edges of each form, so the
    // random strings mix valid and malformed sequences.
    static constexpr uchar Alphabet[] = {'a',  0x00, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                                         0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x8F};
    for (int round = 0; round < 5000; ++round) {
        QByteArray input;
        const int length = random.bounded(40);
        for (int i = 0; i < length; ++i)
            input += char(Alphabet[random.bounded(int(std::size(Alphabet)))]);
        const QString text = Utf8ToUnicode(input);
        // Each byte gives at most one UTF-16 unit: a four-byte form gives two units and a
        // malformed subpart gives one, so the text is never longer than the input.
        QVERIFY(text.size() <= input.size());
        // On failure the message shows the input bytes in hex.
        QVERIFY2(text.isValidUtf16(), input.toHex(' ').constData());
        // Re-encoding the result and decoding it again gives the same text, so replacement
        // characters round-trip.
        QCOMPARE(Utf8ToUnicode(text.toUtf8()), text);
    }
}

QTEST_APPLESS_MAIN(Utf8DecodingTest)
#include "tst_utf8_decoding.moc"
