/*
 * Tests decoding of bytes by a named character set. A known name, in any letter case, turns each
 * row's bytes into the expected text. Any name the decoder does not know raises UnknownCharset,
 * and its message must contain that name. The rows cover East Asian multi-byte sets, single-byte
 * Western sets and UTF encodings.
 */
#include "encoding/charset_decoding.h"

#include <QTest>

using Encoding::CharsetToUnicode;
using Encoding::UnknownCharset;

class CharsetDecodingTest : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
    void rejectsUnknownNames_data();
    void rejectsUnknownNames();
};

void CharsetDecodingTest::decodes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("expected");

    const QString zhongWen = QStringLiteral(u"中文");
    const QByteArray gbk = QByteArray::fromHex("D6D0CEC4");
    QTest::newRow("gbk") << gbk << QStringLiteral("gbk") << zhongWen;
    QTest::newRow("GBK") << gbk << QStringLiteral("GBK") << zhongWen;
    QTest::newRow("gb2312") << gbk << QStringLiteral("gb2312") << zhongWen;
    // The GB2312 name is expected to read GBK byte pairs as well, not only its own narrower set.
    QTest::newRow("gb2312 reads GBK")
        << QByteArray::fromHex("8140") << QStringLiteral("GB2312") << QStringLiteral(u"丂");
    QTest::newRow("gb18030 four bytes")
        << QByteArray::fromHex("9439FC36") << QStringLiteral("gb18030") << QStringLiteral(u"😀");
    QTest::newRow("big5") << QByteArray::fromHex("A4A4A4E5") << QStringLiteral("Big5") << zhongWen;
    QTest::newRow("utf-8") << zhongWen.toUtf8() << QStringLiteral("UTF-8") << zhongWen;
    // The same two bytes give different text under iso-8859-1 and Windows-1252, so each name must
    // pick its own table.
    QTest::newRow("iso-8859-1") << QByteArray::fromHex("E980") << QStringLiteral("iso-8859-1")
                                << QStringLiteral(u"é\u0080");
    QTest::newRow("windows-1252") << QByteArray::fromHex("E980") << QStringLiteral("Windows-1252")
                                  << QStringLiteral(u"é€");
    QTest::newRow("shift_jis") << QByteArray::fromHex("93FA967B") << QStringLiteral("Shift_JIS")
                               << QStringLiteral(u"日本");
    // The name Unicode is read as little-endian UTF-16 without a byte order mark, two bytes per
    // character here.
    QTest::newRow("unicode is UTF-16LE")
        << QByteArray::fromHex("2D4E8765") << QStringLiteral("Unicode") << zhongWen;
    QTest::newRow("other registered name")
        << QByteArray::fromHex("C6FCCBDC") << QStringLiteral("EUC-JP") << QStringLiteral(u"日本");
    // Empty input with a known name yields an empty string, not an error.
    QTest::newRow("no bytes") << QByteArray() << QStringLiteral("gbk") << QString();
}

void CharsetDecodingTest::decodes()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, charset);
    QFETCH(QString, expected);
    QCOMPARE(CharsetToUnicode(input, charset), expected);
}

void CharsetDecodingTest::rejectsUnknownNames_data()
{
    QTest::addColumn<QString>("charset");

    // For the empty name the message check passes trivially, because every string contains the
    // empty string, so this row only proves that an error is raised.
    QTest::newRow("empty") << QString();
    QTest::newRow("made up") << QStringLiteral("klingon");
    QTest::newRow("loose spelling") << QStringLiteral("g-b-k");
    // Names match exactly apart from letter case, so a leading space or inner hyphens make them
    // unknown.
    QTest::newRow("padded") << QStringLiteral(" gbk");
    QTest::newRow("not ascii") << QStringLiteral(u"gbk中");
}

void CharsetDecodingTest::rejectsUnknownNames()
{
    QFETCH(QString, charset);
    try {
        CharsetToUnicode(QByteArray::fromHex("D6D0CEC4"), charset);
        // Reached only if no exception was thrown.
        QFAIL("no error for an unknown charset");
    } catch (const UnknownCharset &error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(charset), error.what());
    }
}

QTEST_APPLESS_MAIN(CharsetDecodingTest)
#include "tst_charset_decoding.moc"
