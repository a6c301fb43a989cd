// Gradient primitives of the progress bar: colour ramps, the four-corner gradient and the
// two-colour rectangle.
#include "progressbar/gradient_fill.h"
#include "progressbar/progress_bar.h"
#include "progressbar/progress_bar_error.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace Dorvane;
using namespace Dorvane::Gradient;

namespace {

// Opaque sentinel. RGB32 pixels read back with alpha FF, so any pixel not equal to this value was
// written by the code under test.
constexpr QRgb Untouched = 0xFF123456;

// rgbToColour converts the QRgb into Colour byte order before it is used as the background.
DrawingSurface surfaceOf(int width, int height)
{
    DrawingSurface surface(QSize(width, height));
    surface.setBackColour(rgbToColour(Untouched));
    surface.clear();
    return surface;
}

int touchedPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) != Untouched;
    return count;
}

// Colour packs red in the low byte, then green, then blue (0x00BBGGRR), so {red 0x12, green 0x34,
// blue 0x56} becomes 0x563412.
Colour colourOf(const RgbTriple &entry)
{
    return entry.red | (entry.green << 8) | (entry.blue << 16);
}

// The rule written out plainly: per row two edge ramps, then a ramp between them, each entry
// step * i + start in double precision with the step in single precision, rounded half to even.
QImage referenceFourColour(QSize size, int left, int top, int width, int height,
                           std::array<Colour, 4> corners)
{
    auto step = [](int from, int to, int count) -> float {
        const int difference = to - from;
        // A zero difference or a zero count gives a flat ramp and avoids dividing by zero.
        // Otherwise the step is the double quotient narrowed to float: 0 to 255 over 2 gives
        // 127.5.
        return difference == 0 || count == 0 ? 0.0f : float(double(difference) / count);
    };
    auto entry = [&](int from, int to, int count, int i) {
        // nearbyint in the default rounding mode rounds halves to even, so 127.5 becomes 128, 0.5
        // becomes 0 and 126.5 becomes 126, matching the colourRamp rows.
        return int(std::nearbyint(double(step(from, to, count)) * i + from));
    };
    // Shift 0 is red, 8 is green and 16 is blue.
    auto channel = [](Colour colour, int shift) { return (colour >> shift) & 0xFF; };

    QImage image(size, QImage::Format_RGB32);
    image.fill(Untouched);
    // The left edge ramps from corner 0 to corner 2 and the right edge from corner 1 to corner 3,
    // both over height steps. i stops at height-1, so the bottom corners are never reached, and
    // likewise x never reaches the right-hand colour.
    for (int i = 0; i < height; ++i) {
        for (int x = 0; x < width; ++x) {
            int rgb[3];
            for (int c = 0; c < 3; ++c) {
                const int l =
                    entry(channel(corners[0], 8 * c), channel(corners[2], 8 * c), height, i);
                const int r =
                    entry(channel(corners[1], 8 * c), channel(corners[3], 8 * c), height, i);
                rgb[c] = entry(l, r, width, x);
            }
            // Every entry is computed but only pixels inside the image are written, which is how
            // the clipped row is expected to behave.
            if (QRect(QPoint(), size).contains(left + x, top + i))
                image.setPixel(left + x, top + i, qRgb(rgb[0], rgb[1], rgb[2]));
        }
    }
    return image;
}

} // namespace

// Checks the gradient primitives both on a DrawingSurface and through ProgressBar on a caller's
// QImage, including the inputs they refuse with ProgressBarError.
class ProgressBarGradientsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void colourRamp_data();
    void colourRamp();
    void negativeRampCountFails();
    void fourColourPixels_data();
    void fourColourPixels();
    void fourColourMatchesPlainRule_data();
    void fourColourMatchesPlainRule();
    void fourColourFailures_data();
    void fourColourFailures();
    void twoColourCoversHalfOpenRectangle_data();
    void twoColourCoversHalfOpenRectangle();
    void twoColourInterpolatesSixteenBitChannels();
    void colour16TakesTheLow16Bits_data();
    void colour16TakesTheLow16Bits();
    void barDrawsOnCallersImage_data();
    void barDrawsOnCallersImage();
};

void ProgressBarGradientsTest::colourRamp_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<Colour>("start");
    QTest::addColumn<Colour>("end");
    QTest::addColumn<QList<Colour>>("expected");

    // A ramp of count steps has count+1 entries. 0 to 255 in two steps gives 127.5, which rounds
    // to 128 (0x80) in the red byte.
    QTest::newRow("count 2, 127.5 goes to 128")
        << 2 << 0x000000 << 0x0000FF << QList<Colour>{0x000000, 0x000080, 0x0000FF};
    // 0x00FD01 is green 253 and red 1. The halfway points are 126.5 for green and 0.5 for red,
    // which round to 126 (0x7E) and 0.
    QTest::newRow("count 2, 0.5 goes to 0 and 126.5 to 126")
        << 2 << 0x000000 << 0x00FD01 << QList<Colour>{0x000000, 0x007E00, 0x00FD01};
    // With a step of 63.75 the entries are 63.75, 127.5 and 191.25, which round to 64, 128 and 191
    // (0x40, 0x80, 0xBF).
    QTest::newRow("count 4") << 4 << 0x000000 << 0x0000FF
                             << QList<Colour>{0x000000, 0x000040, 0x000080, 0x0000BF, 0x0000FF};
    // 0xFF0000 is blue 255. A step of -127.5 leaves 127.5, which rounds to 128.
    QTest::newRow("count 2 downwards on blue")
        << 2 << 0xFF0000 << 0x000000 << QList<Colour>{0xFF0000, 0x800000, 0x000000};
    QTest::newRow("count 0 is the start alone")
        << 0 << 0x123456 << 0xFFFFFF << QList<Colour>{0x123456};
    QTest::newRow("equal colours")
        << 3 << 0x405060 << 0x405060 << QList<Colour>{0x405060, 0x405060, 0x405060, 0x405060};
    // Each channel has its own step: red 85 up, green 85 down and blue 1 up, so the second entry
    // is blue 1, green 0xAA and red 0x55.
    QTest::newRow("channels apart")
        << 3 << 0x00FF00 << 0x0300FF << QList<Colour>{0x00FF00, 0x01AA55, 0x0255AA, 0x0300FF};
}

void ProgressBarGradientsTest::colourRamp()
{
    QFETCH(int, count);
    QFETCH(Colour, start);
    QFETCH(Colour, end);

    auto triple = [](Colour c) {
        // The channels are given in blue, green, red order, the reverse of Colour's byte order.
        return RgbTriple{quint8(GetBlue(c)), quint8(GetGreen(c)), quint8(GetRed(c))};
    };
    // Starting from 7 entries means a ramp that failed to shrink to count+1 would show extra
    // entries in the comparison.
    ColourRamp ramp(7); // a reused ramp is resized
    BuildColourRamp(ramp, count, triple(start), triple(end));
    QList<Colour> actual;
    for (const RgbTriple &entry : ramp)
        actual << colourOf(entry);
    QTEST(actual, "expected");
}

void ProgressBarGradientsTest::negativeRampCountFails()
{
    ColourRamp ramp;
    try {
        BuildColourRamp(ramp, -1, {}, {});
        QFAIL("a negative count must fail");
    } catch (const ProgressBarError &error) {
        QCOMPARE(error.code(), ProgressBarError::SubscriptOutOfRange);
    }
}

void ProgressBarGradientsTest::fourColourPixels_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QList<Colour>>("corners"); // top-left, top-right, bottom-left, bottom-right
    QTest::addColumn<QList<Colour>>("pixels");  // the area's pixels, row by row

    // Both edges stay constant down the rows. Across the row the step is 127.5, so x=1 is 128
    // grey, and white would only appear at x=2, which is outside the width of 2.
    QTest::newRow("2 x 2 black to white never reaches white")
        << QRect(1, 1, 2, 2) << QList<Colour>{0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF}
        << QList<Colour>{0x000000, 0x808080, 0x000000, 0x808080};
    // Width 1 leaves only the left edge, which runs from black to red 255 over three rows: 0, 85
    // (0x55) and 170 (0xAA).
    QTest::newRow("width 1 is the left edge")
        << QRect(0, 0, 1, 3) << QList<Colour>{0x000000, 0xFFFFFF, 0x0000FF, 0xFFFFFF}
        << QList<Colour>{0x000000, 0x000055, 0x0000AA};
    // Height 1 leaves only the top row, from black to green 255 over three columns: 0, 85 and 170.
    QTest::newRow("height 1 is the top row")
        << QRect(2, 0, 3, 1) << QList<Colour>{0x000000, 0x00FF00, 0xFFFFFF, 0xFFFFFF}
        << QList<Colour>{0x000000, 0x005500, 0x00AA00};
    // The top-right pixel is halfway from red to green (128, 128). The bottom-left is halfway from
    // red to blue. The bottom-right is halfway between the two row edges, so every pixel except
    // the top-left is a midpoint.
    QTest::newRow("only the top-left corner is exact")
        << QRect(0, 0, 2, 2) << QList<Colour>{0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF}
        << QList<Colour>{0x0000FF, 0x008080, 0x800080, 0x808080};
    // Height 0 neither draws nor throws, whereas width 0 throws (see fourColourFailures).
    QTest::newRow("height 0 draws nothing")
        << QRect(0, 0, 3, 0) << QList<Colour>{0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}
        << QList<Colour>{};
}

void ProgressBarGradientsTest::fourColourPixels()
{
    QFETCH(QRect, area);
    QFETCH(QList<Colour>, corners);
    QFETCH(QList<Colour>, pixels);

    DrawingSurface surface = surfaceOf(6, 4);
    DrawGradientFourColour(surface, area.x(), area.y(), area.width(), area.height(), corners[0],
                           corners[1], corners[2], corners[3]);
    QList<Colour> actual;
    // QRect's right() and bottom() are inclusive. With height 0, bottom() falls below top(), so
    // the loop adds nothing.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            actual << rgbToColour(surface.image().pixel(x, y));
    QCOMPARE(actual, pixels);
    // Together with the list this proves that no pixel outside the area was written.
    QCOMPARE(touchedPixels(surface.image()), int(pixels.size()));
}

void ProgressBarGradientsTest::fourColourMatchesPlainRule_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QList<Colour>>("corners");

    QTest::newRow("large, all channels")
        << QRect(0, 0, 997, 613) << QList<Colour>{0x102030, 0xF0E0D0, 0x00FF7F, 0x7F00FF};
    // With 255 over 510 the step is exactly 0.5, so many entries fall on a half and test the
    // round-half-to-even rule.
    QTest::newRow("many exact halves")
        << QRect(3, 2, 510, 256) << QList<Colour>{0x000000, 0xFFFFFF, 0xFF00FF, 0x00FF00};
    // The area spans -40 to 360 across and -30 to 270 down, past all four sides of the 320 x 240
    // surface.
    QTest::newRow("clipped on every side")
        << QRect(-40, -30, 400, 300) << QList<Colour>{0xABCDEF, 0x010203, 0xFEDCBA, 0x808080};
}

void ProgressBarGradientsTest::fourColourMatchesPlainRule()
{
    QFETCH(QRect, area);
    QFETCH(QList<Colour>, corners);

    const QSize size(320, 240);
    DrawingSurface surface = surfaceOf(size.width(), size.height());
    // Only the 997-wide row enlarges the surface. Its area starts at the origin, so the 4 extra
    // columns and 3 extra rows must stay Untouched.
    if (area.width() > size.width())
        surface = surfaceOf(area.width() + 4, area.height() + 3);
    DrawGradientFourColour(surface, area.x(), area.y(), area.width(), area.height(), corners[0],
                           corners[1], corners[2], corners[3]);
    QCOMPARE(surface.image(),
             referenceFourColour(surface.size(), area.x(), area.y(), area.width(), area.height(),
                                 {corners[0], corners[1], corners[2], corners[3]}));
}

void ProgressBarGradientsTest::fourColourFailures_data()
{
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("rowsDrawn");

    constexpr int subscript = ProgressBarError::SubscriptOutOfRange;
    constexpr int overflow = ProgressBarError::Overflow;
    // A width of 0 is refused, while a height of 0 with a positive width is not (see the height 0
    // row in fourColourPixels).
    QTest::newRow("width 0") << 0 << 0 << 2 << subscript << 0;
    QTest::newRow("width 0, height 0") << 0 << 0 << 0 << subscript << 0;
    QTest::newRow("negative width") << 0 << -3 << 2 << subscript << 0;
    QTest::newRow("negative height") << 0 << 2 << -1 << subscript << 0;
    // A negative height and a width of 0 give the same code, so either check may be the one that
    // fires.
    QTest::newRow("negative height before width 0") << 0 << 0 << -1 << subscript << 0;
    // 800000000 times 3 is 2.4e9, which passes the largest int at about 2.147e9.
    QTest::newRow("width times 3 overflows") << 0 << 800000000 << 1 << overflow << 0;
    // Rows 0 and 1 land far below the surface; row 2 overflows.
    QTest::newRow("top plus row overflows, earlier rows kept")
        << std::numeric_limits<int>::max() - 1 << 2 << 5 << overflow << 0;
}

void ProgressBarGradientsTest::fourColourFailures()
{
    QFETCH(int, top);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, rowsDrawn);

    DrawingSurface surface = surfaceOf(4, 4);
    try {
        // All corners are white, so every drawn pixel differs from Untouched and is counted.
        DrawGradientFourColour(surface, 0, top, width, height, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                               0xFFFFFF);
        QFAIL("the call must fail");
    } catch (const ProgressBarError &error) {
        QTEST(int(error.code()), "code");
    }
    // Every row sets rowsDrawn to 0. The surface must be unchanged whether the call is refused
    // before drawing or its earlier rows fall outside the surface.
    QCOMPARE(touchedPixels(surface.image()), rowsDrawn * width);
}

void ProgressBarGradientsTest::twoColourCoversHalfOpenRectangle_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<QRect>("edges"); // left, top, right, bottom as x, y, x2, y2 of the rect
    QTest::addColumn<QRect>("covered");

    // The QRect's right() of 10 and bottom() of 5 are passed as exclusive edges, so they cover 10
    // x 5 pixels.
    QTest::newRow("right and bottom are coordinates")
        << 0 << QRect(QPoint(0, 0), QPoint(10, 5)) << QRect(0, 0, 10, 5);
    QTest::newRow("left 3 to right 10 is 7 columns")
        << 1 << QRect(QPoint(3, 0), QPoint(10, 5)) << QRect(3, 0, 7, 5);
    QTest::newRow("right equal to left draws nothing")
        << 0 << QRect(QPoint(4, 1), QPoint(4, 6)) << QRect();
    QTest::newRow("bottom equal to top draws nothing")
        << 1 << QRect(QPoint(0, 2), QPoint(10, 2)) << QRect();
    // Direction 0 ramps along x and 1 along y, as twoColourInterpolatesSixteenBitChannels shows.
    // Any other value draws nothing and does not throw.
    QTest::newRow("unknown direction draws nothing")
        << 2 << QRect(QPoint(0, 0), QPoint(10, 5)) << QRect();
    // The edges -3 to 30 and -2 to 3 are clipped to columns 0 to 11 and rows 0 to 2.
    QTest::newRow("clipped to the surface")
        << 1 << QRect(QPoint(-3, -2), QPoint(30, 3)) << QRect(0, 0, 12, 3);
}

void ProgressBarGradientsTest::twoColourCoversHalfOpenRectangle()
{
    QFETCH(int, direction);
    QFETCH(QRect, edges);
    QFETCH(QRect, covered);

    DrawingSurface surface = surfaceOf(12, 8);
    GradientTwoColour(surface, direction, 0x000000, 0x0000FF, edges.left(), edges.top(),
                      edges.right(), edges.bottom());
    for (int y = 0; y < surface.size().height(); ++y)
        for (int x = 0; x < surface.size().width(); ++x)
            QVERIFY2((surface.image().pixel(x, y) != Untouched) == covered.contains(x, y),
                     qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
}

void ProgressBarGradientsTest::twoColourInterpolatesSixteenBitChannels()
{
    // 0x000080 makes a vertex field of -32768: it must still read as the unsigned 0x8000.
    const GradientVertex vertex = MakeVertex(0, 0, 0x000080);
    // The red byte 0x80 is widened to 0x8000 in a 16-bit signed field, where it reads as -32768.
    QCOMPARE(vertex.red, qint16(-32768));
    QCOMPARE(vertex.green, qint16(0));
    QCOMPARE(vertex.blue, qint16(0));

    DrawingSurface horizontal = surfaceOf(10, 2);
    // Red stays 0x80 and blue rises from 0 to 0xFF. Checking row 1 and column 2 shows the ramp
    // repeats along the other axis.
    GradientTwoColour(horizontal, 0, 0x000080, 0xFF0080, 0, 0, 10, 2);
    DrawingSurface vertical = surfaceOf(3, 10);
    GradientTwoColour(vertical, 1, 0x000080, 0xFF0080, 0, 0, 3, 10);
    for (int i = 0; i < 10; ++i) {
        // The end colour belongs to the exclusive edge, so it is never reached.
        const int blue = (0xFF00 * i / 10) >> 8;
        QCOMPARE(horizontal.image().pixel(i, 1), qRgb(0x80, 0, blue));
        QCOMPARE(vertical.image().pixel(2, i), qRgb(0x80, 0, blue));
    }
}

void ProgressBarGradientsTest::colour16TakesTheLow16Bits_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("0") << 0 << 0;
    QTest::newRow("0x7F00") << 0x7F00 << 32512;
    QTest::newRow("0x7FFF") << 0x7FFF << 32767;
    // Values from 0x8000 upward wrap to negatives, as the 16-bit vertex fields hold them: 0xFF00
    // becomes -256.
    QTest::newRow("0x8000") << 0x8000 << -32768;
    QTest::newRow("0xFF00") << 0xFF00 << -256;
}

void ProgressBarGradientsTest::colour16TakesTheLow16Bits()
{
    QFETCH(int, value);
    QTEST(int(ToColour16(value)), "expected");
}

void ProgressBarGradientsTest::barDrawsOnCallersImage_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("transparent ARGB32") << int(QImage::Format_ARGB32);
    QTest::newRow("premultiplied") << int(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("RGB888") << int(QImage::Format_RGB888);
}

void ProgressBarGradientsTest::barDrawsOnCallersImage()
{
    QFETCH(int, format);
    // The drawing calls work on a const bar and write only to the image passed in.
    const ProgressBar bar;
    QImage device(6, 4, QImage::Format(format));
    device.fill(Qt::transparent);
    // A snapshot of the untouched image. QImage copies are implicitly shared, so the writes below
    // leave it as it was.
    const QImage blank = device;

    // Only the gradient's pixels change; the rest keeps its format and transparency.
    bar.DrawGradientFourColour(device, 1, 1, 2, 2, 0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF);
    // Right edge 6 and bottom edge 1 are exclusive, so only columns 4 and 5 of row 0 turn red
    // (0x0000FF in Colour order).
    bar.GradientTwoColour(device, 0, 0x0000FF, 0x0000FF, 4, 0, 6, 1);
    QCOMPARE(int(device.format()), format);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool four = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            const bool two = x >= 4 && y == 0;
            // Gradient pixels are expected as opaque qRgb values in every format, while all other
            // pixels must still equal the snapshot.
            const QRgb expected = four  ? (x == 1 ? qRgb(0, 0, 0) : qRgb(128, 128, 128))
                                  : two ? qRgb(255, 0, 0)
                                        : blank.pixel(x, y);
            QVERIFY2(device.pixel(x, y) == expected,
                     qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }

    // A refused gradient leaves the picture as it was.
    const QImage before = device;
    QVERIFY_THROWS_EXCEPTION(ProgressBarError,
                             bar.DrawGradientFourColour(device, 0, 0, 0, 2, 0, 0, 0, 0));
    // Width 0 is refused before any pixel changes, so the image compares equal to its copy.
    QCOMPARE(device, before);
}

QTEST_MAIN(ProgressBarGradientsTest)
#include "tst_progressbar_gradients.moc"
