/*
 * Tests two percent-encoders for request text. GBtoUTF8 leaves every ASCII character as it is,
 * control characters included. It replaces every other character with its UTF-8 bytes, each
 * written as %XX in upper-case hex, and turns an unpaired surrogate into the encoding of U+FFFD.
 * encodeKeyword also escapes the ASCII characters that carry meaning in a query, and its output
 * must decode back to the input. A sweep checks GBtoUTF8 against Qt's UTF-8 encoder across the
 * code space.
 */
#include "encoding/keyword_encoding.h"

#include <QTest>

using Encoding::GBtoUTF8;

class KeywordEncodingTest : public QObject
{
    Q_OBJECT

private slots:
    void encodes_data();
    void encodes();
    void matchesQtUtf8Encoding();
    void keywordRoundTrips_data();
    void keywordRoundTrips();
};

void KeywordEncodingTest::encodes_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // Builds a string from raw UTF-16 units, so rows can hold lone or reversed surrogates.
    const auto text = [](std::initializer_list<char16_t> units) {
        return QString(reinterpret_cast<const QChar *>(std::data(units)), qsizetype(units.size()));
    };
    const auto ascii = [](const char *s) { return QString::fromLatin1(s); };

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("ascii unchanged") << ascii("a b%20c&d=e?f+g/#") << ascii("a b%20c&d=e?f+g/#");
    QTest::newRow("control characters unchanged")
        << text({0x00, 0x01, 0x7F}) << text({0x00, 0x01, 0x7F});
    // U+4E2D takes three bytes: 1110 0100, 10 111000, 10 101101, which gives E4 B8 AD.
    QTest::newRow("one CJK") << text({0x4E2D}) << ascii("%E4%B8%AD");
    QTest::newRow("two CJK") << text({0x4E2D, 0x6587}) << ascii("%E4%B8%AD%E6%96%87");
    QTest::newRow("ascii keeps its place") << text({u'a', 0x4E2D, u'b'}) << ascii("a%E4%B8%ADb");
    QTest::newRow("two-byte form") << text({0x00E9}) << ascii("%C3%A9");
    QTest::newRow("uppercase hex") << text({0x00FF}) << ascii("%C3%BF");
    // Boundary rows: U+0080 and U+07FF are the first and last two-byte forms, and U+0800 and
    // U+FFFF the first and last three-byte forms.
    QTest::newRow("U+0080") << text({0x0080}) << ascii("%C2%80");
    QTest::newRow("U+07FF") << text({0x07FF}) << ascii("%DF%BF");
    QTest::newRow("U+0800") << text({0x0800}) << ascii("%E0%A0%80");
    QTest::newRow("U+0FFF") << text({0x0FFF}) << ascii("%E0%BF%BF");
    QTest::newRow("U+D7FF") << text({0xD7FF}) << ascii("%ED%9F%BF");
    QTest::newRow("U+E000") << text({0xE000}) << ascii("%EE%80%80");
    QTest::newRow("U+FFFF") << text({0xFFFF}) << ascii("%EF%BF%BF");
    QTest::newRow("pair U+10000") << text({0xD800, 0xDC00}) << ascii("%F0%90%80%80");
    QTest::newRow("pair U+1F600") << text({0xD83D, 0xDE00}) << ascii("%F0%9F%98%80");
    QTest::newRow("pair U+10FFFF") << text({0xDBFF, 0xDFFF}) << ascii("%F4%8F%BF%BF");
    // A high surrogate without a following low one becomes one U+FFFD, and the next character is
    // still encoded on its own.
    QTest::newRow("lone high at end") << text({u'a', 0xD83D}) << ascii("a%EF%BF%BD");
    QTest::newRow("lone high before ascii") << text({0xD83D, u'a'}) << ascii("%EF%BF%BDa");
    QTest::newRow("lone low") << text({0xDE00, u'a'}) << ascii("%EF%BF%BDa");
    QTest::newRow("reversed pair") << text({0xDE00, 0xD83D}) << ascii("%EF%BF%BD%EF%BF%BD");
    // A stray high surrogate does not swallow the valid pair that follows it.
    QTest::newRow("high, pair") << text({0xD83D, 0xD83D, 0xDE00}) << ascii("%EF%BF%BD%F0%9F%98%80");
}

void KeywordEncodingTest::encodes()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(GBtoUTF8(input), expected);
}

// Every character of the first plane and a spread of the others, checked against Qt's own
// UTF-8 encoder.
void KeywordEncodingTest::matchesQtUtf8Encoding()
{
    // Steps by 1 through the first plane and the last 64 code points, and by 61 in between, so
    // every byte-length edge is covered without visiting every supplementary code point.
    for (char32_t c = 0; c <= 0x10FFFF; c += (c < 0x10000 || c >= 0x10FFC0) ? 1 : 61) {
        // Surrogate code points are not characters and cannot be built alone with fromUcs4.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const QString input = QString::fromUcs4(&c, 1);
        QString expected;
        for (const char byte : input.toUtf8()) {
            const auto b = static_cast<uchar>(byte);
            if (b < 0x80)
                expected += QLatin1Char(char(b));
            else
                expected += u'%' + QString::number(b, 16).toUpper();
        }
        const QString actual = GBtoUTF8(input);
        // Fails at the first mismatch and names the code point in hex.
        if (actual != expected)
            QFAIL(qPrintable(QStringLiteral("U+%1: %2, expected %3")
                                 .arg(quint32(c), 4, 16, QLatin1Char('0'))
                                 .arg(actual, expected)));
    }
}

void KeywordEncodingTest::keywordRoundTrips_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("encoded");

    QTest::newRow("ampersand") << u"AT&T"_qs << u"AT%26T"_qs;
    QTest::newRow("plus signs") << u"C++"_qs << u"C%2B%2B"_qs;
    QTest::newRow("percent sign") << u"100%"_qs << u"100%25"_qs;
    QTest::newRow("question mark, hash, equals") << u"a?b#c=d"_qs << u"a%3Fb%23c%3Dd"_qs;
    QTest::newRow("inner space") << u"a b"_qs << u"a%20b"_qs;
    QTest::newRow("Chinese") << u"中文"_qs << u"%E4%B8%AD%E6%96%87"_qs;
    // A literal percent sign is escaped too, so text that looks like an escape comes back
    // unchanged.
    QTest::newRow("escape-like text") << u"%E4%B8"_qs << u"%25E4%25B8"_qs;
    // encodeKeyword keeps slash, semicolon and comma as they are.
    QTest::newRow("other ASCII kept") << u"a/b;c,d"_qs << u"a/b;c,d"_qs;
}

// What the request carries decodes, the standard way, back to what was typed.
void KeywordEncodingTest::keywordRoundTrips()
{
    QFETCH(QString, keyword);
    QFETCH(QString, encoded);
    const QString actual = Encoding::encodeKeyword(keyword);
    QCOMPARE(actual, encoded);
    // The output is pure ASCII, so toLatin1 keeps it intact before it is percent-decoded and read
    // as UTF-8.
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(actual.toLatin1())), keyword);
}

QTEST_APPLESS_MAIN(KeywordEncodingTest)
#include "tst_keyword_encoding.moc"
