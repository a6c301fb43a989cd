// The drawing surface's outline and window region: half-open rectangles, rounded corners.
#include "progressbar/drawing_surface.h"

#include <QTest>

using namespace Dorvane;

namespace {

// The pixels of a w x h image that a predicate marks, as "x,y" in row order.
template <typename Marked> QStringList marked(int width, int height, Marked isMarked)
{
    QStringList points;
    // Rows are walked outermost, so the list comes out in the same row order as the expected lists
    // in the data.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (isMarked(x, y))
                points << QStringLiteral("%1,%2").arg(x).arg(y);
    return points;
}

} // namespace

// Checks pixel by pixel which pixels the rounded outline draws and which pixels the rounded region
// leaves out, with the right and bottom edges treated as exclusive.
class DrawingSurfaceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundRectOutline_data();
    void roundRectOutline();
    void roundRectRegion_data();
    void roundRectRegion();
};

void DrawingSurfaceTest::roundRectOutline_data()
{
    QTest::addColumn<QRect>("edges"); // left, top, right, bottom as x, y, x2, y2
    QTest::addColumn<int>("ellipse");
    QTest::addColumn<QStringList>("outline");

    // QRect(QPoint(0,0), QPoint(4,3)) passes a right of 4 and a bottom of 3. The outline covers
    // columns 0 to 3 and rows 0 to 2, which gives the border of a 4 x 3 box: 10 pixels.
    QTest::newRow("square corners, right and bottom exclusive")
        << QRect(QPoint(0, 0), QPoint(4, 3)) << 0
        << QStringList{QStringLiteral("0,0"), QStringLiteral("1,0"), QStringLiteral("2,0"),
                       QStringLiteral("3,0"), QStringLiteral("0,1"), QStringLiteral("3,1"),
                       QStringLiteral("0,2"), QStringLiteral("1,2"), QStringLiteral("2,2"),
                       QStringLiteral("3,2")};
    // On a 6 x 5 box each corner is cut on a diagonal, and each side keeps only its middle two
    // pixels.
    QTest::newRow("ellipse 5 turns each corner on a diagonal")
        << QRect(QPoint(0, 0), QPoint(6, 5)) << 5
        << QStringList{QStringLiteral("2,0"), QStringLiteral("3,0"), QStringLiteral("1,1"),
                       QStringLiteral("4,1"), QStringLiteral("0,2"), QStringLiteral("5,2"),
                       QStringLiteral("1,3"), QStringLiteral("4,3"), QStringLiteral("2,4"),
                       QStringLiteral("3,4")};
}

void DrawingSurfaceTest::roundRectOutline()
{
    QFETCH(QRect, edges);
    QFETCH(int, ellipse);

    // The surface is larger than any rectangle in the data, so a stray pixel past the right or
    // bottom edge shows up in the list.
    DrawingSurface surface(QSize(8, 7));
    surface.setBackColour(0xFFFFFF);
    surface.clear();
    // Colour keeps red in the low byte, so 0x0000FF reads back as qRgb(255, 0, 0) in the check
    // below.
    surface.setForeColour(0x0000FF);
    QVERIFY(surface.outlineRoundedRect(edges.left(), edges.top(), edges.right(), edges.bottom(),
                                       ellipse, ellipse));
    QTEST(
        marked(8, 7, [&](int x, int y) { return surface.image().pixel(x, y) == qRgb(255, 0, 0); }),
        "outline");
}

void DrawingSurfaceTest::roundRectRegion_data()
{
    QTest::addColumn<int>("ellipse");
    QTest::addColumn<QStringList>("outside"); // pixels of [0, 6) x [0, 5) left out

    QTest::newRow("ellipse 0 is the whole rectangle") << 0 << QStringList();
    // An ellipse of 1 is still too small to remove any pixel.
    QTest::newRow("ellipse 1 is the whole rectangle") << 1 << QStringList();
    // For each corner the two pixels on the edge row and the one just inside it are left out,
    // which is 12 in all.
    QTest::newRow("ellipse 5 cuts three pixels at each corner")
        << 5 << QStringList{QStringLiteral("0,0"), QStringLiteral("1,0"), QStringLiteral("4,0"),
                            QStringLiteral("5,0"), QStringLiteral("0,1"), QStringLiteral("5,1"),
                            QStringLiteral("0,3"), QStringLiteral("5,3"), QStringLiteral("0,4"),
                            QStringLiteral("1,4"), QStringLiteral("4,4"), QStringLiteral("5,4")};
}

void DrawingSurfaceTest::roundRectRegion()
{
    QFETCH(int, ellipse);

    const QRegion region = DrawingSurface::roundedRectRegion(0, 0, 6, 5, ellipse, ellipse);
    // These two checks fix the right edge at 6 and the bottom edge at 5 as exclusive: column 6 and
    // row 5 lie outside.
    QVERIFY(!region.contains(QPoint(6, 2)));
    QVERIFY(!region.contains(QPoint(2, 5)));
    QTEST(marked(6, 5, [&](int x, int y) { return !region.contains(QPoint(x, y)); }), "outside");
}

QTEST_MAIN(DrawingSurfaceTest)
#include "tst_progressbar_drawing_surface.moc"
