// How the progress bar paints: bands and fill, outline and window shape, theme colours, greying
// and the caption with its alignment and effects. Pixels are read from the bar's kept image.
#include "progressbar/bar_painting.h"
#include "progressbar/progress_bar.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>
#include <vector>

using namespace ProgressBarEnums;
using namespace Dorvane;
using BarPainting::CaptionCopy;

namespace {

// A fixed family and size keeps caption metrics identical between the bar and the expected
// pictures that withCaption draws, so images can be compared pixel for pixel.
const QFont CaptionFont(QStringLiteral("DejaVu Sans"), 9);

// A newly placed bar of the given size, drawing no caption unless a test asks for one.
std::unique_ptr<ProgressBar> placedBar(QSize size)
{
    auto bar = std::make_unique<ProgressBar>();
    bar->resize(size);
    // Property defaults are applied after the resize, so the first picture already has the final
    // size.
    bar->InitProperties();
    bar->setTextFont(CaptionFont);
    // Effect 0 draws no caption copies at all (see the "effect 0 draws nothing" row of
    // captionCopies), which is how a placed bar shows no caption.
    bar->setTextEffect(ProgressBarEnums::TextEffect(0));
    return bar;
}

Colour pixel(const ProgressBar &bar, int x, int y)
{
    // Colour keeps red in its low byte. The palette test sets the window to QColor(0x12, 0x34,
    // 0x56) and reads it back here as 0x563412.
    return rgbToColour(bar.image().pixel(x, y));
}

// "E-1,-1 G1,1 M0,0": effect, grey and main copies with their offsets, in drawing order.
QList<CaptionCopy> copiesFrom(const QString &text)
{
    // Each space-separated item is one letter and then "dx,dy". Any letter other than E or G
    // counts as the main copy, and an empty string gives no copies.
    QList<CaptionCopy> copies;
    for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList offset = item.mid(1).split(QLatin1Char(','));
        const auto colour = item.at(0) == QLatin1Char('E')   ? CaptionCopy::Effect
                            : item.at(0) == QLatin1Char('G') ? CaptionCopy::Grey
                                                             : CaptionCopy::Main;
        copies.append({colour, offset.at(0).toInt(), offset.at(1).toInt()});
    }
    return copies;
}

// The base picture with the caption copies drawn on it.
QImage withCaption(const QImage &base, const QString &caption, QPoint position,
                   const QList<CaptionCopy> &copies, Colour main, Colour effect)
{
    // Copies are printed in list order, so later ones cover earlier ones where they overlap. The
    // main copy comes last in every row, so it stays on top.
    DrawingSurface surface;
    surface.setImage(base);
    surface.setFont(CaptionFont);
    for (const CaptionCopy &copy : copies) {
        // Grey copies always use 0x808080, whatever the main and effect colours are, and so does a
        // disabled bar.
        surface.setForeColour(copy.colour == CaptionCopy::Main     ? main
                              : copy.colour == CaptionCopy::Effect ? effect
                                                                   : 0x808080);
        // The pen position is set again for every copy, so each offset is taken from the caption
        // position alone.
        surface.currentX = float(position.x() + copy.dx);
        surface.currentY = float(position.y() + copy.dy);
        surface.print(caption);
    }
    return surface.image();
}

// A bar whose outline is the only red: custom theme with a red outline over a grey track, no
// fill (Value 0) and no caption.
std::unique_ptr<ProgressBar> redOutlinedBar(ProgressBarEnums::Orientations orientation)
{
    auto bar = std::make_unique<ProgressBar>();
    bar->InitProperties();
    bar->setTextStyle(TextStyleNone);
    // In the custom theme the first colour feeds the fill slots and the Border slot, and the
    // second feeds the track slots (see themeColours). A black second colour leaves only greys in
    // the track.
    bar->setTheme(PBSCustom);
    bar->setPBSCustomeColor1(0x0000FF);
    bar->setPBSCustomeColor2(0x000000);
    // With no fill, the fill slots that match the first colour never show, so only the Border slot
    // can give exact red.
    bar->setValue(0);
    bar->setOrientations(orientation);
    return bar;
}

// The red outline and the window shape of a bar, pixel by pixel.
class OutlineAndShape
{
public:
    // The image is copied once. The mask is then turned into one flag per pixel, so shape lookups
    // need no region search.
    explicit OutlineAndShape(const ProgressBar &bar)
        : m_image(bar.image())
        , m_inShape(size_t(m_image.width()) * size_t(m_image.height()))
    {
        // Mask rectangles are clamped to the image, so any part outside the picture is ignored
        // instead of indexing past the vector.
        for (const QRect &rect : bar.mask())
            for (int y = std::max(rect.top(), 0); y <= std::min(rect.bottom(), height() - 1); ++y)
                for (int x = std::max(rect.left(), 0); x <= std::min(rect.right(), width() - 1);
                     ++x)
                    m_inShape[index(x, y)] = true;
    }

    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }
    // Only an exact match counts, so blended or greyed outline pixels are not taken as outline.
    bool outline(int x, int y) const { return m_image.pixel(x, y) == qRgb(255, 0, 0); }
    bool shape(int x, int y) const { return m_inShape[index(x, y)]; }

private:
    // Row-major: pixel (x, y) sits at y * width + x.
    size_t index(int x, int y) const { return size_t(y) * size_t(width()) + size_t(x); }

    QImage m_image;
    std::vector<bool> m_inShape;
};

// The marked pixels along one line, when they form one run.
struct Run
{
    int first = 0;
    // With first 0 and last -1 an empty run has length 0, and text() reports "none".
    int last = -1; // before first: nothing marked
    // Set when the marked pixels have a gap between the first and the last.
    bool broken = false;

    int length() const { return last - first + 1; }
    QString text() const
    {
        if (broken)
            return QStringLiteral("broken");
        if (last < first)
            return QStringLiteral("none");
        return QStringLiteral("%1..%2").arg(first).arg(last);
    }
};

// Finds the first and last marked index and counts the marks. If the count is less than the span,
// there is a gap. For example, marks at 2, 3 and 5 give 2..5 with length 4 but only 3 marks, so
// the run is broken.
template <typename Marked> Run runAlong(int count, Marked isMarked)
{
    Run run;
    int marked = 0;
    for (int i = 0; i < count; ++i) {
        if (!isMarked(i))
            continue;
        if (marked++ == 0)
            run.first = i;
        run.last = i;
    }
    // No marks leaves the run "none", not broken, because marked is 0.
    run.broken = marked != run.length() && marked > 0;
    return run;
}

// One side of a bar: the run of the outline along its outermost line, and the run of the window
// shape along the window's edge. The outline's rectangle ends one pixel before the window's
// right and bottom edges.
struct SideRuns
{
    const char *side;
    // True for the top and bottom sides, whose runs go across the width.
    bool alongWidth;
    Run outline;
    Run shape;
};

// Needs w and h of at least 2, because the outline is read on row h - 2 and column w - 2.
// outlineFault only calls it when an outline exists, and that requires this size.
std::vector<SideRuns> sideRuns(const OutlineAndShape &bar)
{
    const int w = bar.width();
    const int h = bar.height();
    auto row = [&](auto marked, int y) { return runAlong(w, [&](int x) { return marked(x, y); }); };
    auto column = [&](auto marked, int x) {
        return runAlong(h, [&](int y) { return marked(x, y); });
    };
    auto outline = [&](int x, int y) { return bar.outline(x, y); };
    auto shape = [&](int x, int y) { return bar.shape(x, y); };
    // The outline is sampled on its rectangle's outer lines (0, h - 2, 0, w - 2), and the shape on
    // the window's outer lines (0, h - 1, 0, w - 1).
    return {{"top", true, row(outline, 0), row(shape, 0)},
            {"bottom", true, row(outline, h - 2), row(shape, h - 1)},
            {"left", false, column(outline, 0), column(shape, 0)},
            {"right", false, column(outline, w - 2), column(shape, w - 1)}};
}

// How long a rounded rectangle's run along one side is: the straight part and the stretch along
// which the corner ellipse stays within half a pixel of the line through its tip, its semi-axes
// running between the centres of the outermost pixels. An ellipse under 2 pixels either way
// leaves square corners.
double sideRunLength(int side, int ellipseAlong, int ellipseAcross)
{
    // Here side is the outline rectangle's side length, one less than the window's.
    if (ellipseAlong < 2 || ellipseAcross < 2)
        return side;
    // The semi-axes are half of the ellipse size minus one pixel, measured between the centres of
    // the outermost pixels.
    const double along = (ellipseAlong - 1) / 2.0;
    const double across = (ellipseAcross - 1) / 2.0;
    // The ellipse x²/a² + y²/b² = 1 lies within half a pixel of its tip while y ≥ b - 0.5, which
    // gives x = a·sqrt(1/b - 1/(4b²)). Both corners add twice that. For example, a 295-wide bar
    // with rounding 5 gives side 294, a = b = 2, and 289 + 4·0.661 ≈ 291.6.
    return (side - ellipseAlong) +
           2.0 * along * std::sqrt(1.0 / across - 1.0 / (4.0 * across * across));
}

// What is wrong with the red outline of a w x h bar against its window shape, or nothing: every
// outline pixel must lie inside the shape and inside the outline's rectangle [0, w - 1) x
// [0, h - 1), reach all four sides of that rectangle, and run along each side exactly as the
// shape does along the window's edge, one pixel shorter, and as long as the corner ellipse
// lets it, give or take the pixel cut at each end; the shape must hold its middle rows and
// columns whole.
QString outlineFault(const ProgressBar &bar)
{
    const OutlineAndShape picture(bar);
    const int w = picture.width();
    const int h = picture.height();

    // A null QRect united with each 1x1 outline pixel becomes their bounding box. If no pixel is
    // red, it stays null.
    QRect outline;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (picture.outline(x, y)) {
                if (!picture.shape(x, y))
                    return QStringLiteral("outline pixel %1,%2 outside the shape").arg(x).arg(y);
                outline |= QRect(x, y, 1, 1);
            }
    // Under 2 pixels either way there is room for no outline, so none may be drawn and the empty
    // rectangle must match.
    const QRect expected = w >= 2 && h >= 2 ? QRect(0, 0, w - 1, h - 1) : QRect();
    if (outline != expected)
        return QStringLiteral("outline spans %1,%2 to %3,%4")
            .arg(outline.left())
            .arg(outline.top())
            .arg(outline.right())
            .arg(outline.bottom());
    if (!outline.isEmpty()) {
        // The corner ellipse: the rounding, no larger than the outline's rectangle.
        const qint64 rounding = std::abs(qint64(bar.RoundedValue()));
        // The rounding is clamped to the outline's rectangle: 295x20 with rounding 60 gives a 60 x
        // 19 ellipse.
        const int ellipseWidth = int(std::min<qint64>(rounding, w - 1));
        const int ellipseHeight = int(std::min<qint64>(rounding, h - 1));
        for (const SideRuns &side : sideRuns(picture)) {
            // The outline ends one pixel before the window's right and bottom edges. For 295x20
            // with square corners, the shape runs 0..294 along the top and the outline must run
            // 0..293. Comparing the text also makes a gap or an empty run fail on either side.
            Run shapeLessOne = side.shape;
            --shapeLessOne.last;
            if (side.outline.text() != shapeLessOne.text())
                return QStringLiteral("%1 runs %2 in the outline, %3 in the shape")
                    .arg(QLatin1String(side.side), side.outline.text(), side.shape.text());
            const double expected = side.alongWidth
                                        ? sideRunLength(w - 1, ellipseWidth, ellipseHeight)
                                        : sideRunLength(h - 1, ellipseHeight, ellipseWidth);
            // The allowance of 2 covers a pixel that may be cut at each end of the run.
            if (std::abs(side.outline.length() - expected) > 2.0)
                return QStringLiteral("%1 runs %2, %3 pixels expected")
                    .arg(QLatin1String(side.side), side.outline.text())
                    .arg(expected, 0, 'f', 1);
        }
    }
    // For an even height, rows (h - 1) / 2 and h / 2 are the two middle rows (9 and 10 for h =
    // 20). For an odd height both name the same row.
    for (int x = 0; x < w; ++x)
        if (!picture.shape(x, (h - 1) / 2) || !picture.shape(x, h / 2))
            return QStringLiteral("middle row misses column %1").arg(x);
    for (int y = 0; y < h; ++y)
        if (!picture.shape((w - 1) / 2, y) || !picture.shape(w / 2, y))
            return QStringLiteral("middle column misses row %1").arg(y);
    return {};
}

} // namespace

class ProgressBarPaintingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bandsAndFill_data();
    void bandsAndFill();
    void orientationOutsideTable_data();
    void orientationOutsideTable();
    void roundedCorners_data();
    void roundedCorners();
    void outlineFollowsShape_data();
    void outlineFollowsShape();
    void outlineFollowsShapeAtEverySize();
    void failedRepaintKeepsLastPicture();
    void themeOutsideTableKeepsColours();
    void themeColours_data();
    void themeColours();
    void greyColour_data();
    void greyColour();
    void disabledBarIsGrey();
    void disablingThroughQWidgetGreys_data();
    void disablingThroughQWidgetGreys();
    void paletteAndFontChangesRepaint();
    void failedRepaintInChangeEventKeepsLastPicture();
    void captionText_data();
    void captionText();
    void captionPosition_data();
    void captionPosition();
    void captionCopies_data();
    void captionCopies();
    void freshBarShowsPercentSignAlone();
    void resizeRepaints();
    void resizeWhileHiddenRepaints();
};

void ProgressBarPaintingTest::bandsAndFill_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("value");
    // Half the bar's thickness with halves rounded to even: 20 gives 10, 21 gives 10 and 23 gives
    // 12.
    QTest::addColumn<int>("band");       // where band 2 starts
    // Length times value over max, with halves going to even. 295 at 50 gives 147.5, which becomes
    // 148. Min 40 and value 40 give 295 × 0.4 = 118, with min not subtracted. Vertical 201 at 50
    // gives 100.5, which becomes 100.
    QTest::addColumn<int>("fillLength"); // 0: no fill

    const int horizontal = OrientationHorizontal;
    const int vertical = OrientationVertical;
    // These rows presumably rely on InitProperties leaving max at 100, which is what makes value
    // 100 fill the whole length.
    QTest::newRow("295 x 20 at 50, 147.5 goes to 148")
        << QSize(295, 20) << horizontal << 0 << 50 << 10 << 148;
    QTest::newRow("height 21, 10.5 goes to 10")
        << QSize(295, 21) << horizontal << 0 << 50 << 10 << 148;
    QTest::newRow("height 23, 11.5 goes to 12")
        << QSize(295, 23) << horizontal << 0 << 50 << 12 << 148;
    QTest::newRow("value 0 has no fill") << QSize(295, 20) << horizontal << 0 << 0 << 10 << 0;
    QTest::newRow("min is not subtracted") << QSize(295, 20) << horizontal << 40 << 40 << 10 << 118;
    QTest::newRow("value at max fills everything")
        << QSize(295, 20) << horizontal << 0 << 100 << 10 << 295;
    QTest::newRow("vertical fills from the top")
        << QSize(20, 200) << vertical << 0 << 30 << 10 << 60;
    QTest::newRow("vertical, odd sizes") << QSize(21, 201) << vertical << 0 << 50 << 10 << 100;
}

void ProgressBarPaintingTest::bandsAndFill()
{
    QFETCH(QSize, size);
    QFETCH(int, orientation);
    QFETCH(int, min);
    QFETCH(int, value);
    QFETCH(int, band);
    QFETCH(int, fillLength);

    const auto bar = placedBar(size);
    bar->setOrientations(ProgressBarEnums::Orientations(orientation));
    bar->setMin(min);
    bar->setValue(value);

    // A band's start colour is exact on its first line; gold's bands differ throughout.
    const bool vertical = orientation == OrientationVertical;
    // Converts (along, across) to (x, y), so one check serves both orientations.
    auto at = [&](int along, int across) {
        return vertical ? pixel(*bar, across, along) : pixel(*bar, along, across);
    };
    const int length = vertical ? size.height() : size.width();
    // A quarter of the length is inside the fill for every row that has one (118 of 295, 60 of
    // 200), and well clear of the outline at 0.
    const int inside = length / 4; // away from the outline and the fill's end
    // The track is checked three pixels before the far end, inside the outline, and only where the
    // fill stops short of that point.
    if (fillLength < length - 3) {
        QCOMPARE(at(length - 3, band), 0xB6D7E2); // Track2Start
        // The line before band 2 must differ, so band 2 starts exactly on the given line.
        QVERIFY(at(length - 3, band - 1) != 0xB6D7E2);
    }
    if (fillLength == 0) {
        QCOMPARE(at(inside, band), 0xB6D7E2);
        return;
    }
    QCOMPARE(at(1, band), 0x39A6CB);              // Fill2Start from the first line on
    QCOMPARE(at(fillLength - 1, band), 0x39A6CB); // up to the fill's last line
    QVERIFY(at(inside, band - 1) != 0x39A6CB);
    // A full fill leaves no track line after it to check.
    if (fillLength < length)
        QCOMPARE(at(fillLength, band), 0xB6D7E2);
}

void ProgressBarPaintingTest::orientationOutsideTable_data()
{
    QTest::addColumn<int>("orientation");
    QTest::newRow("0") << 0;
    QTest::newRow("3") << 3;
}

// Orientations 0 and 3 draw neither track nor fill, so the bar shows the palette's window colour
// inside the outline.
void ProgressBarPaintingTest::orientationOutsideTable()
{
    QFETCH(int, orientation);
    const auto bar = placedBar({295, 20});
    bar->setOrientations(ProgressBarEnums::Orientations(orientation));
    const Colour background = rgbToColour(bar->palette().color(QPalette::Window).rgb());
    QCOMPARE(pixel(*bar, 50, 10), background);
    QCOMPARE(pixel(*bar, 200, 15), background);
    // 0x3EA8CC is the Border slot in the gold row of themeColours, the theme a placed bar starts
    // with.
    QCOMPARE(pixel(*bar, 0, 10), 0x3EA8CC); // the outline is still drawn
}

void ProgressBarPaintingTest::roundedCorners_data()
{
    QTest::addColumn<int>("rounding");
    QTest::addColumn<bool>("square");
    QTest::newRow("0 gives square corners") << 0 << true;
    QTest::newRow("5 rounds them") << 5 << false;
}

void ProgressBarPaintingTest::roundedCorners()
{
    QFETCH(int, rounding);
    QFETCH(bool, square);
    const auto bar = placedBar({295, 20});
    bar->setRoundedValue(rounding);

    // Window shape [0, 295) x [0, 20); outline on [0, 294) x [0, 19).
    QCOMPARE(bar->mask().contains(QPoint(0, 0)), square);
    QCOMPARE(bar->mask().contains(QPoint(294, 19)), square);
    // Column 295 is just past the window. Column 294 is inside the shape but past the outline,
    // which ends at 293.
    QVERIFY(!bar->mask().contains(QPoint(295, 10)));
    QCOMPARE(pixel(*bar, 0, 0) == 0x3EA8CC, square);
    QCOMPARE(pixel(*bar, 293, 18) == 0x3EA8CC, square);
    QVERIFY(pixel(*bar, 294, 10) != 0x3EA8CC);
}

void ProgressBarPaintingTest::outlineFollowsShape_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("rounding");
    QTest::addColumn<int>("orientation");

    const int horizontal = OrientationHorizontal;
    QTest::newRow("295x20, 5") << QSize(295, 20) << 5 << horizontal;
    QTest::newRow("295x20, 20") << QSize(295, 20) << 20 << horizontal;
    QTest::newRow("295x20, 21") << QSize(295, 20) << 21 << horizontal;
    QTest::newRow("295x24, 24") << QSize(295, 24) << 24 << horizontal;
    QTest::newRow("50x20, 60") << QSize(50, 20) << 60 << horizontal;
    QTest::newRow("vertical 26x140, 26") << QSize(26, 140) << 26 << int(OrientationVertical);
    // For 3x3 and 2x5 the ellipse is clamped to 2 and 1 pixels. Under 2 either way, sideRunLength
    // expects square corners.
    QTest::newRow("3x3, 3") << QSize(3, 3) << 3 << horizontal;
    QTest::newRow("2x5, 5") << QSize(2, 5) << 5 << horizontal;
    // A negative rounding is checked like its magnitude, since outlineFault takes the absolute
    // value.
    QTest::newRow("negative rounding") << QSize(40, 12) << -12 << horizontal;
    // Roundings beyond a side of the outline's rectangle.
    const int vertical = OrientationVertical;
    QTest::newRow("50x20, 60: an ellipse, flat") << QSize(50, 20) << 60 << horizontal;
    QTest::newRow("295x20, 60: beyond the height") << QSize(295, 20) << 60 << horizontal;
    QTest::newRow("120x12, -200: negative") << QSize(120, 12) << -200 << horizontal;
    QTest::newRow("vertical 20x50, 60: an ellipse, tall") << QSize(20, 50) << 60 << vertical;
    QTest::newRow("vertical 26x140, 30: beyond the width") << QSize(26, 140) << 30 << vertical;
    QTest::newRow("40x40, 80: a circle") << QSize(40, 40) << 80 << horizontal;
    QTest::newRow("vertical 31x31, 31: a circle, odd") << QSize(31, 31) << 31 << vertical;
}

// The bar is resized after it is built, so the outline is checked on the repaint that the resize
// and the rounding setter cause.
void ProgressBarPaintingTest::outlineFollowsShape()
{
    QFETCH(QSize, size);
    QFETCH(int, rounding);
    QFETCH(int, orientation);

    const auto bar = redOutlinedBar(ProgressBarEnums::Orientations(orientation));
    bar->resize(size);
    bar->setRoundedValue(rounding);
    QCOMPARE(outlineFault(*bar), QString());
}

void ProgressBarPaintingTest::outlineFollowsShapeAtEverySize()
{
    // Orientation 0 draws no track or fill, so any red is outline.
    const auto bar = redOutlinedBar(ProgressBarEnums::Orientations(0)); // outline only
    // 40 × 40 sizes, each with 81 roundings, on one bar. Sizes of 1 also check that no outline is
    // drawn at all. The first fault reports its size and rounding.
    for (int w = 1; w <= 40; ++w) {
        for (int h = 1; h <= 40; ++h) {
            bar->resize(w, h);
            for (int rounding = 0; rounding <= 80; ++rounding) {
                bar->setRoundedValue(rounding);
                const QString fault = outlineFault(*bar);
                if (!fault.isEmpty())
                    QFAIL(qPrintable(
                        QStringLiteral("%1x%2, %3: %4").arg(w).arg(h).arg(rounding).arg(fault)));
            }
        }
    }
}

void ProgressBarPaintingTest::failedRepaintKeepsLastPicture()
{
    const auto bar = placedBar({295, 20});
    bar->setTextAlignment(AlignBottomLeft);
    bar->setTextEffect(TextEffectPlain);
    // A caption of so many lines that, in a large enough font, its top lies beyond 32 bits.
    QFont tall = CaptionFont;
    // The pixel size keeps the font metrics from wrapping, yet a line is still tall enough that a
    // modest line count spans 32 bits.
    tall.setPixelSize(12000); // the metrics of much larger fonts wrap around
    const int lineHeight = QFontMetrics(tall).height();
    QVERIFY(lineHeight > 12000);
    // (2^32 / L + 2) lines of height L add up to more than 2^32 + L pixels. With bottom alignment,
    // the caption's top then lies beyond what 32 bits hold.
    const qint64 lines = (qint64(1) << 32) / lineHeight + 2;
    // Set while the font is still small, so this repaint succeeds and becomes the last good
    // picture.
    bar->setText(QStringLiteral("Ombra") + QString(lines, QLatin1Char('\n')));
    const QImage lastGood = bar->image();
    const QRegion lastShape = bar->mask();

    const QRegularExpression failed(QStringLiteral("^Repaint failed"));
    // Each ignoreMessage covers one warning, so one is armed before each call that should fail.
    QTest::ignoreMessage(QtWarningMsg, failed);
    bar->setTextFont(tall);
    QCOMPARE(bar->image(), lastGood);
    QTest::ignoreMessage(QtWarningMsg, failed);
    // The repaint still fails, yet the theme is stored: the red colours appear once repaints
    // succeed again.
    bar->setTheme(PBSRed);
    QCOMPARE(bar->image(), lastGood);
    // The resize event's repaint fails too; nothing escapes into the event dispatch.
    QTest::ignoreMessage(QtWarningMsg, failed);
    // Even the size and the mask stay as they were when the resize's repaint fails.
    bar->resize(200, 30);
    QCOMPARE(bar->image(), lastGood);
    QCOMPARE(bar->mask(), lastShape);

    // Going back to the small font lets the repaint succeed with the size and theme set while
    // repaints were failing.
    bar->setTextFont(CaptionFont);
    QCOMPARE(bar->image().size(), QSize(200, 30));
    // x = 100 of 200 lies past the fill, which ends at 100 as resizeRepaints shows.
    QCOMPARE(pixel(*bar, 100, 15), 0xB6B6E2); // red theme's Track2Start, after the fill
}

void ProgressBarPaintingTest::themeOutsideTableKeepsColours()
{
    // A first repaint with no valid theme paints with the all-black colours.
    ProgressBar fresh;
    fresh.setOrientations(OrientationHorizontal);
    fresh.setMax(100);
    fresh.setValue(50);
    // Theme 11 is outside the table: ThemeColours gives no colours for it (see themeColours).
    fresh.setTheme(ProgressBarEnums::Theme(11));
    QCOMPARE(pixel(fresh, 50, 10), 0);
    QCOMPARE(pixel(fresh, 200, 10), 0);

    // After a valid theme the previous colours stay.
    const auto bar = placedBar({295, 20});
    bar->setTheme(PBSTeal);
    const QImage teal = bar->image();
    // Themes 11 and 0 are both outside the table, and each leaves the last valid colours and the
    // picture unchanged.
    bar->setTheme(ProgressBarEnums::Theme(11));
    QCOMPARE(bar->image(), teal);
    bar->setTheme(ProgressBarEnums::Theme(0));
    QCOMPARE(bar->image(), teal);
}

void ProgressBarPaintingTest::themeColours_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<Colour>("custom1");
    QTest::addColumn<Colour>("custom2");
    // Slot order, as the tests read them: Track1Start, two more, and so on up to slot 2
    // Track2Start, then Fill2Start at slot 6 and Border at slot 8.
    QTest::addColumn<QList<Colour>>("expected"); // the nine slots, or none

    QTest::newRow("gold") << 1 << 0 << 0
                          << QList<Colour>{0xF2F6F8, 0xD3E3E9, 0xB6D7E2, 0xD7E9EF, 0xDFF4FB,
                                           0x85D5EF, 0x39A6CB, 0xBBE0ED, 0x3EA8CC};
    QTest::newRow("sky") << 8 << 0 << 0
                         << QList<Colour>{0xFEFDFA, 0xFCF3E4, 0xF9E6C7, 0xFDF7ED, 0xFFF7E1,
                                          0xFFD043, 0xE9703F, 0xF6E23F, 0xD38B17};
    QTest::newRow("green on grey")
        << 9 << 0 << 0 << QList<Colour>{0xE8F3E7, 0xE1DBE1, 0xB3BDB3, 0xE2EEE2, 0xDFFBDF,
                                        0x6CFF6C, 0x1AE41A, 0xD9F4D9, 0xBCB8BC};
    // The custom track slots add 180, 50, 0 and 80 to each channel of the second colour, capped at
    // 255. The fill slots add the same amounts to the first colour, and Border is the first
    // colour. 0x00FF00 plus 180 gives 0xB4FFB4.
    QTest::newRow("custom red fill, green track")
        << 10 << 0x0000FF << 0x00FF00
        << QList<Colour>{0xB4FFB4, 0x32FF32, 0x00FF00, 0x50FF50, 0xB4B4FF,
                         0x3232FF, 0x0000FF, 0x5050FF, 0x0000FF};
    // 0x80C8F0 plus 50 gives 0xB2, 0xFA and 0x122, which is capped to 0xFF: 0xB2FAFF. Plus 180
    // caps every channel to 0xFFFFFF.
    QTest::newRow("custom lightening caps at 255")
        << 10 << 0x80C8F0 << 0 << QList<Colour>{0xB4B4B4, 0x323232, 0,        0x505050, 0xFFFFFF,
                                                0xB2FAFF, 0x80C8F0, 0xD0FFFF, 0x80C8F0};
    QTest::newRow("11") << 11 << 0 << 0 << QList<Colour>();
    QTest::newRow("0") << 0 << 0 << 0 << QList<Colour>();
}

void ProgressBarPaintingTest::themeColours()
{
    QFETCH(int, theme);
    QFETCH(Colour, custom1);
    QFETCH(Colour, custom2);

    QList<Colour> actual;
    // No colours come back for themes outside the table. In that case actual stays empty and must
    // match the empty expected list.
    if (auto colours = BarPainting::ThemeColours(theme, custom1, custom2)) {
        for (const Colour *slot : colours->all())
            actual << *slot;
    }
    QTEST(actual, "expected");
}

void ProgressBarPaintingTest::greyColour_data()
{
    QTest::addColumn<Colour>("colour");
    QTest::addColumn<Colour>("grey");

    // The same value appears as the disabled bar's Track1Start pixel in disabledBarIsGrey.
    QTest::newRow("gold track start rounds up to 246") << 0xF2F6F8 << 0xF6F6F6;
    QTest::newRow("200 grey becomes 201") << 0xC8C8C8 << 0xC9C9C9;
    QTest::newRow("white stays white") << 0xFFFFFF << 0xFFFFFF;
    QTest::newRow("black stays black") << 0x000000 << 0x000000;
    // This is also the disabled main caption colour in captionCopies.
    QTest::newRow("pure red") << 0x0000FF << 0x555555;
    // Remainders take the sign: -131845 gives -5, -3 and -2, so the level is -3.
    QTest::newRow("negative value") << -131845 << -3 * 0x010101;
}

void ProgressBarPaintingTest::greyColour()
{
    QFETCH(Colour, colour);
    QTEST(BarPainting::GreyColour(colour), "grey");
}

void ProgressBarPaintingTest::disabledBarIsGrey()
{
    const auto bar = placedBar({295, 20});
    bar->setEnabled(false);
    // Column 294 on row 0 lies past the outline, in band 1 of the track.
    QCOMPARE(pixel(*bar, 294, 0), 0xF6F6F6);  // Track1Start, right of the outline
    QCOMPARE(pixel(*bar, 50, 10), 0x8F8F8F);  // Fill2Start
    QCOMPARE(pixel(*bar, 0, 10), 0x919191);   // Border
    QCOMPARE(pixel(*bar, 200, 10), 0xD0D0D0); // Track2Start
}

void ProgressBarPaintingTest::disablingThroughQWidgetGreys_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("grey");

    QTest::newRow("the bar's own setter") << "Enabled" << true;
    QTest::newRow("QWidget::setEnabled through a base pointer") << "QWidget" << true;
    QTest::newRow("the widget's enabled property") << "enabled" << true;
    QTest::newRow("the bar's Enabled property") << "EnabledProperty" << true;
    QTest::newRow("a disabled parent alone") << "parent" << false;
}

void ProgressBarPaintingTest::disablingThroughQWidgetGreys()
{
    QFETCH(QString, how);
    QFETCH(bool, grey);

    // The bar is given a parent, so the "parent" row can disable it through the parent alone.
    QWidget host;
    auto *bar = new ProgressBar(&host);
    bar->resize(295, 20);
    bar->InitProperties();
    bar->setTextEffect(ProgressBarEnums::TextEffect(0));
    const QImage coloured = bar->image();
    // The spy starts after setup, so it counts only the notices that disabling and enabling send.
    QSignalSpy notices(bar, &ProgressBar::PropertyChanged);

    // One lambda for every route, so each row disables and re-enables the bar the same way.
    auto setEnabled = [&](bool enabled) {
        if (how == QLatin1String("Enabled"))
            bar->setEnabled(enabled);
        else if (how == QLatin1String("QWidget"))
            static_cast<QWidget *>(bar)->setEnabled(enabled);
        else if (how == QLatin1String("enabled"))
            QVERIFY(bar->setProperty("enabled", enabled));
        else if (how == QLatin1String("EnabledProperty"))
            QVERIFY(bar->setProperty("Enabled", enabled));
        else
            host.setEnabled(enabled);
    };

    setEnabled(false);
    QVERIFY(!bar->isEnabled());
    // A disabled parent makes isEnabled false but leaves the bar's own Enabled flag set, and the
    // bar is not greyed.
    QCOMPARE(bar->Enabled(), !grey);
    if (grey) {
        QCOMPARE(pixel(*bar, 294, 0), 0xF6F6F6); // Track1Start greyed
        QCOMPARE(pixel(*bar, 50, 10), 0x8F8F8F); // Fill2Start greyed
        // One notice and one repaint, however the bar was disabled.
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Enabled"));
    } else {
        QCOMPARE(bar->image(), coloured);
        QCOMPARE(notices.count(), 0);
    }

    // Re-enabling by the same route must restore the coloured picture exactly.
    setEnabled(true);
    QVERIFY(bar->isEnabled());
    QVERIFY(bar->Enabled());
    QCOMPARE(bar->image(), coloured);
}

void ProgressBarPaintingTest::paletteAndFontChangesRepaint()
{
    // No track (orientation 0) shows the background; no caption font of its own.
    ProgressBar bar;
    bar.resize(120, 40);
    bar.setTextForeColor(0x0000FF);
    bar.setTextEffect(TextEffectPlain);
    bar.setTextAlignment(AlignTopLeft);
    bar.setText(QStringLiteral("Ombra"));
    bar.setTextStyle(TextStyleText);
    bar.setEnabled(true);

    QPalette palette = bar.palette();
    palette.setColor(QPalette::Window, QColor(0x12, 0x34, 0x56));
    bar.setPalette(palette);
    // QColor(0x12, 0x34, 0x56) reads back as 0x563412, because Colour holds red in its low byte.
    QCOMPARE(pixel(bar, 100, 30), 0x563412);

    // A caption in the widget's font follows a font change at once.
    QFont big = CaptionFont;
    big.setPixelSize(30);
    // A second bar with the large font set as its own font gives the picture the first bar should
    // match after setFont.
    ProgressBar expected;
    expected.resize(120, 40);
    expected.setPalette(palette);
    expected.setTextFont(big);
    expected.setTextForeColor(0x0000FF);
    expected.setTextEffect(TextEffectPlain);
    expected.setTextAlignment(AlignTopLeft);
    expected.setText(QStringLiteral("Ombra"));
    expected.setTextStyle(TextStyleText);
    expected.setEnabled(true);
    // This guards the comparison below: the large font must actually change the picture.
    QVERIFY(bar.image() != expected.image());
    // Changing only the widget font repaints at once, without any setter on the bar.
    bar.setFont(big);
    QCOMPARE(bar.image(), expected.image());

    // A font of the bar's own is kept whatever the widget's font becomes.
    bar.setTextFont(CaptionFont);
    const QImage ownFont = bar.image();
    bar.setFont(big);
    // Once setTextFont has given the bar a font of its own, widget font changes leave the picture
    // unchanged.
    QCOMPARE(bar.image(), ownFont);
}

void ProgressBarPaintingTest::failedRepaintInChangeEventKeepsLastPicture()
{
    const auto bar = placedBar({295, 20});
    bar->setTextAlignment(AlignBottomLeft);
    bar->setTextEffect(TextEffectPlain);
    QFont tall = CaptionFont;
    tall.setPixelSize(12000);
    // Same construction as failedRepaintKeepsLastPicture: lines × line height exceeds 2^32.
    const qint64 lines = (qint64(1) << 32) / QFontMetrics(tall).height() + 2;
    bar->setText(QStringLiteral("Ombra") + QString(lines, QLatin1Char('\n')));
    const QImage lastGood = bar->image();
    const QRegularExpression failed(QStringLiteral("^Repaint failed"));
    QTest::ignoreMessage(QtWarningMsg, failed);
    bar->setTextFont(tall); // the caption's top now lies beyond 32 bits

    // Change events reach the same repaint; nothing escapes into Qt's event dispatch.
    QTest::ignoreMessage(QtWarningMsg, failed);
    // The base-class setter reaches the bar through its change event. The Enabled flag follows
    // even though the repaint fails.
    static_cast<QWidget *>(bar.get())->setEnabled(false);
    QVERIFY(!bar->Enabled());
    QCOMPARE(bar->image(), lastGood);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, Qt::red);
    QTest::ignoreMessage(QtWarningMsg, failed);
    // A palette change also repaints from the change event, fails the same way and keeps the
    // picture.
    bar->setPalette(palette);
    QCOMPARE(bar->image(), lastGood);
}

void ProgressBarPaintingTest::captionText_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("decimalPoint");
    // Styles: 0 none, 1 value, 2 percent, 3 the given text, 4 none.
    QTest::addColumn<QString>("caption"); // "-" for none

    const QString point = QStringLiteral(".");
    QTest::newRow("none") << 0 << 5 << 10 << point << "-";
    QTest::newRow("value") << 1 << 1234 << 5000 << point << "1234";
    // The percent is written with 15 significant digits and no trailing zeros, so 50 of 100 gives
    // "50".
    QTest::newRow("1 of 3") << 2 << 1 << 3 << point << "33.3333333333333%";
    QTest::newRow("2 of 3") << 2 << 2 << 3 << point << "66.6666666666667%";
    QTest::newRow("50 of 100") << 2 << 50 << 100 << point << "50%";
    QTest::newRow("1 of 8, user's separator") << 2 << 1 << 8 << QStringLiteral(",") << "12,5%";
    QTest::newRow("0") << 2 << 0 << 7 << point << "0%";
    QTest::newRow("all") << 2 << 7 << 7 << point << "100%";
    // 1/300000000 × 100 is about 3.3e-7, written positionally with 15 significant threes instead
    // of an exponent.
    QTest::newRow("tiny, no exponent")
        << 2 << 1 << 300000000 << point << "0.000000333333333333333%";
    // Max 0 leaves the number empty, and only the sign remains.
    QTest::newRow("max 0 before any setter") << 2 << 0 << 0 << point << "%";
    QTest::newRow("text") << 3 << 5 << 10 << point << "Text";
    QTest::newRow("other") << 4 << 5 << 10 << point << "-";
}

void ProgressBarPaintingTest::captionText()
{
    QFETCH(int, style);
    QFETCH(int, value);
    QFETCH(int, max);
    QFETCH(QString, decimalPoint);

    // Percent is computed on its own and passed in, so these rows test Percent and CaptionText
    // together. The empty result for no caption shows up as "-".
    const auto caption = BarPainting::CaptionText(style, value, BarPainting::Percent(value, max),
                                                  QStringLiteral("Text"), decimalPoint);
    QTEST(caption.value_or(QStringLiteral("-")), "caption");
}

void ProgressBarPaintingTest::captionPosition_data()
{
    QTest::addColumn<int>("alignment");
    QTest::addColumn<QSize>("surface");
    QTest::addColumn<QSize>("text");
    QTest::addColumn<QPoint>("position");

    const QSize bar(295, 20);
    const QSize text(60, 13);
    // Left alignment starts at x = 1, and top at y = 0.
    QTest::newRow("top left") << 1 << bar << text << QPoint(1, 0);
    // (20 - 13) / 2 - 1 = 2.5, and the half goes to even: 2. Bottom is 20 - 13 - 1 = 6.
    QTest::newRow("middle left, 2.5 goes to 2") << 2 << bar << text << QPoint(1, 2);
    QTest::newRow("bottom left") << 3 << bar << text << QPoint(1, 6);
    QTest::newRow("top center, 115.5 goes to 116") << 4 << bar << text << QPoint(116, 0);
    QTest::newRow("middle center") << 5 << bar << text << QPoint(116, 2);
    QTest::newRow("middle center, odd text")
        << 5 << QSize(100, 21) << QSize(31, 14) << QPoint(34, 2);
    QTest::newRow("bottom center") << 6 << bar << text << QPoint(116, 6);
    // 295 - 60 - 3 = 232.
    QTest::newRow("top right keeps 3 pixels") << 7 << bar << text << QPoint(232, 0);
    QTest::newRow("middle right") << 8 << bar << text << QPoint(232, 2);
    QTest::newRow("bottom right") << 9 << bar << text << QPoint(232, 6);
    // Alignments outside 1 to 9 give the origin.
    QTest::newRow("0") << 0 << bar << text << QPoint(0, 0);
    QTest::newRow("10") << 10 << bar << text << QPoint(0, 0);
}

void ProgressBarPaintingTest::captionPosition()
{
    QFETCH(int, alignment);
    QFETCH(QSize, surface);
    QFETCH(QSize, text);
    QTEST(BarPainting::CaptionPosition(alignment, float(surface.width()), float(surface.height()),
                                       float(text.width()), float(text.height())),
          "position");
}

void ProgressBarPaintingTest::captionCopies_data()
{
    QTest::addColumn<int>("effect");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("copies");
    QTest::addColumn<Colour>("main");
    QTest::addColumn<Colour>("effectColour");

    // The default placed bar's caption colours: main 0x0000FF, effect 0x00FF00.
    QTest::newRow("plain") << 1 << 1 << true << "M0,0" << 0x0000FF << 0x00FF00;
    QTest::newRow("raised") << 2 << 1 << true << "E-1,-1 G1,1 M0,0" << 0x0000FF << 0x00FF00;
    QTest::newRow("sunken: grey straight to the left")
        << 3 << 5 << true << "E1,1 G-1,0 M0,0" << 0x0000FF << 0x00FF00;
    QTest::newRow("outline") << 4 << 9 << true << "E1,0 E-1,0 E0,-1 E0,1 M0,0" << 0x0000FF
                             << 0x00FF00;
    QTest::newRow("shadow") << 5 << 5 << true << "E1,1 M0,0" << 0x0000FF << 0x00FF00;
    // 0x0000FF greys to 0x555555 and 0xC8C8C8 greys to 0xC9C9C9, as in greyColour.
    QTest::newRow("disabled shadow greys both colours, 200 to 201")
        << 5 << 5 << false << "E1,1 M0,0" << 0x555555 << 0xC9C9C9;
    // The grey copy stays 0x808080 on a disabled bar. withCaption draws it that way whatever the
    // colours.
    QTest::newRow("disabled raised keeps its grey")
        << 2 << 5 << false << "E-1,-1 G1,1 M0,0" << 0x555555 << 0xC9C9C9;
    QTest::newRow("effect 0 draws nothing") << 0 << 5 << true << "" << 0 << 0;
    QTest::newRow("effect 6 draws nothing") << 6 << 5 << true << "" << 0 << 0;
}

// The base picture is taken with the caption off. The caption is then turned on with the effect,
// and the result must equal the copies drawn onto the base at the computed position.
void ProgressBarPaintingTest::captionCopies()
{
    QFETCH(int, effect);
    QFETCH(int, alignment);
    QFETCH(bool, enabled);
    QFETCH(QString, copies);
    QFETCH(Colour, main);
    QFETCH(Colour, effectColour);

    const QString caption = QStringLiteral("Ombra 50");
    const auto bar = placedBar({295, 20});
    bar->setEnabled(enabled);
    bar->setTextForeColor(0x0000FF);
    // Disabled rows use 0xC8C8C8, so the greyed effect colour is 0xC9C9C9.
    bar->setTextEffectColor(enabled ? 0x00FF00 : 0xC8C8C8);
    bar->setTextAlignment(ProgressBarEnums::TextAlignment(alignment));
    bar->setText(caption);
    bar->setTextStyle(TextStyleNone);
    const QImage base = bar->image();

    bar->setTextStyle(TextStyleText);
    bar->setTextEffect(ProgressBarEnums::TextEffect(effect));
    DrawingSurface measure;
    measure.setFont(CaptionFont);
    // The position comes from the same font metrics the bar uses, on the 295 x 20 surface.
    const QPoint position = BarPainting::CaptionPosition(
        alignment, 295, 20, measure.textWidth(caption), measure.textHeight(caption));
    const QImage expected =
        withCaption(base, caption, position, copiesFrom(copies), main, effectColour);
    QCOMPARE(bar->image(), expected);
    // The picture changes exactly when the effect draws at least one copy.
    QCOMPARE(bar->image() == base, copies.isEmpty());
}

// Built without InitProperties: max 0 gives "%", alignment 0 places it at (0, 0), and the bar is
// not enabled.
void ProgressBarPaintingTest::freshBarShowsPercentSignAlone()
{
    ProgressBar bar;
    bar.setTextFont(CaptionFont);
    bar.setTextEffect(TextEffectPlain);
    const QImage base = bar.image();
    bar.setTextStyle(TextStylePercent);
    // Alignment 0 puts it at (0, 0); a fresh bar is not enabled, and grey of black is black.
    QCOMPARE(bar.image(), withCaption(base, QStringLiteral("%"), {0, 0},
                                      copiesFrom(QStringLiteral("M0,0")), 0, 0));
    QVERIFY(bar.image() != base);
}

void ProgressBarPaintingTest::resizeRepaints()
{
    QWidget host;
    auto *bar = new ProgressBar(&host);
    bar->InitProperties();
    bar->setTextEffect(ProgressBarEnums::TextEffect(0));
    // The bar is shown inside a window, so its resize goes through the window system. QTRY_COMPARE
    // waits until the repaint arrives.
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    bar->resize(200, 30);
    QTRY_COMPARE(bar->image().size(), QSize(200, 30));
    // At width 200 the fill ends at 100 and band 2 starts at 30 / 2 = 15.
    QCOMPARE(pixel(*bar, 99, 15), 0x39A6CB); // fill ends at 100, band 2 starts at 15
    QCOMPARE(pixel(*bar, 100, 15), 0xB6D7E2);
    // The corner is cut from the mask, as with a non-zero rounding in roundedCorners.
    QVERIFY(!bar->mask().contains(QPoint(0, 0)));
    QVERIFY(bar->mask().contains(QPoint(199, 15)));
}

void ProgressBarPaintingTest::resizeWhileHiddenRepaints()
{
    // Qt holds a hidden widget's resize event back; the bar's image follows its size anyway.
    QWidget host;
    auto *bar = new ProgressBar(&host);
    bar->InitProperties();
    bar->setTextEffect(ProgressBarEnums::TextEffect(0));
    bar->resize(200, 30);
    // Compared at once without waiting: the repaint must happen within the resize call itself.
    QCOMPARE(bar->image().size(), QSize(200, 30));
    QCOMPARE(pixel(*bar, 99, 15), 0x39A6CB);
    QCOMPARE(pixel(*bar, 100, 15), 0xB6D7E2);
}

QTEST_MAIN(ProgressBarPaintingTest)
#include "tst_progressbar_painting.moc"
