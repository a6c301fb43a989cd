#include "progressbar/drawing_surface.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace Dorvane {

namespace {

struct Span
{
    int first = 0;
    int last = -1; // inclusive; last < first means an empty row
};

// Pixel rows of a rounded rectangle [left, right) x [top, bottom). Corners follow quarter
// ellipses through the centres of the outermost pixels. Rows and columns are rounded alike, which
// keeps the shape symmetric under swapping x and y. The column through the ellipse's top end and
// the row through its left end always belong to it, so a thin or even-sized ellipse still reaches
// every edge and no corner cuts into the middle of the shape.
//
// The insets depend on the ellipse alone, never on the rectangle, and grow towards the corner:
// two rectangles with the same ellipse and the same top-left corner nest as their sizes do.
class RoundedBox
{
public:
    RoundedBox(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
    {
        if (left > right)
            std::swap(left, right);
        if (top > bottom)
            std::swap(top, bottom);
        m_left = left;
        m_top = top;
        const qint64 width = qint64(right) - left;
        const qint64 height = qint64(bottom) - top;
        if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() ||
            height > std::numeric_limits<int>::max())
            return;
        m_width = int(width);
        m_height = int(height);
        const qint64 ew = std::min<qint64>(std::abs(qint64(ellipseWidth)), m_width);
        const qint64 eh = std::min<qint64>(std::abs(qint64(ellipseHeight)), m_height);
        if (ew < 2 || eh < 2)
            return;
        m_cornerInset = cornerInsets(int(ew), int(eh));
    }

    bool isEmpty() const { return m_width == 0; }
    int top() const { return m_top; }
    int height() const { return m_height; }

    // Absolute x range of row index j (0 = top row); never empty.
    Span row(int j) const
    {
        const int fromEdge = std::min(j, m_height - 1 - j);
        const int inset =
            fromEdge < int(m_cornerInset.size()) ? m_cornerInset[size_t(fromEdge)] : 0;
        return {m_left + inset, m_left + m_width - 1 - inset};
    }

private:
    // Left inset of the top-left corner's rows, from the top row down to the row through the
    // ellipse's left end (inset 0).
    static std::vector<int> cornerInsets(int ellipseWidth, int ellipseHeight)
    {
        if (ellipseHeight <= ellipseWidth)
            return wideCornerInsets(ellipseWidth, ellipseHeight);
        // A tall corner is a wide one mirrored across its diagonal, and cheaper worked out so:
        // the wide corner's rows are this corner's columns, each giving the row it starts in.
        const std::vector<int> columnStart = wideCornerInsets(ellipseHeight, ellipseWidth);
        std::vector<int> result(size_t((ellipseHeight - 1) / 2) + 1);
        size_t column = columnStart.size();
        for (size_t j = 0; j < result.size(); ++j) {
            while (column > 0 && size_t(columnStart[column - 1]) <= j)
                --column;
            result[j] = int(column);
        }
        return result;
    }

    // The same for an ellipse at least as wide as it is tall. Radii are measured between pixel
    // centres; a crossing exactly half-way between two pixels goes inwards.
    //
    // A pixel belongs when it lies inside both the row-wise and the column-wise rounding of the
    // curve, which turns small corners on a clean diagonal. On its own that would cut a flat
    // stretch down to the tip, since the top row's centre meets the curve only there; so a
    // pixel also belongs when the curve enters its column from the outer side already within
    // its row or above it. Those pixels make the run an ellipse shows at its top, and with rows
    // and columns swapped, the run at its side.
    static std::vector<int> wideCornerInsets(int ellipseWidth, int ellipseHeight)
    {
        const double rx = double(ellipseWidth - 1) / 2.0;
        const double ry = double(ellipseHeight - 1) / 2.0;
        const int tipColumn = int(std::floor(rx));
        const int sideRow = int(std::floor(ry));
        // Inset of the curve where it crosses the line at `position` (a pixel centre, or the
        // line's outer edge), rounded to a pixel.
        auto inset = [](double radius, double otherRadius, double position) {
            const double e = (std::max(position, 0.0) - otherRadius) / otherRadius;
            const double half = radius * std::sqrt(std::max(0.0, 1.0 - e * e));
            return int(std::floor(radius - half + 0.5));
        };
        auto centre = [](int line) { return double(line); };
        auto outerEdge = [](int line) { return double(line) - 0.5; };

        // For each row, the first column from which on every column up to the tip reaches it,
        // the columns measured at `at`. Column insets shrink towards the tip, so that column
        // only moves left as the rows go down. A move of more than one column, as along a flat
        // stretch, jumps close by from the inverted curve and is corrected against the insets
        // themselves, so a wide ellipse is spared working out every column.
        auto firstColumnsReaching = [&](auto at) {
            std::vector<int> columnInset(size_t(tipColumn) + 1, -1); // -1: not worked out yet
            auto reaches = [&](int i, int j) {
                int &known = columnInset[size_t(i)];
                if (known < 0)
                    known = inset(ry, rx, at(i));
                return known <= j;
            };
            std::vector<int> first(size_t(sideRow) + 1);
            int column = tipColumn + 1;
            for (int j = 0; j <= sideRow; ++j) {
                if (column > 0 && reaches(column - 1, j)) {
                    --column;
                    if (column > 0 && reaches(column - 1, j)) {
                        const double t = (ry - (double(j) + 0.5)) / ry;
                        const double estimate = t > 0.0 ? rx - rx * std::sqrt(1.0 - t * t) : 0.0;
                        column = std::min(column - 1, int(std::max(std::ceil(estimate), 0.0)));
                        while (!reaches(column, j))
                            ++column;
                        while (column > 0 && reaches(column - 1, j))
                            --column;
                    }
                }
                first[size_t(j)] = column;
            }
            return first;
        };
        const std::vector<int> byColumnCentre = firstColumnsReaching(centre);
        const std::vector<int> byColumnEdge = firstColumnsReaching(outerEdge);

        std::vector<int> result(size_t(sideRow) + 1);
        for (int j = 0; j < sideRow; ++j) {
            const int turning = std::max(inset(rx, ry, centre(j)), byColumnCentre[size_t(j)]);
            const int runs = std::min(inset(rx, ry, outerEdge(j)), byColumnEdge[size_t(j)]);
            result[size_t(j)] = std::min({turning, runs, tipColumn});
        }
        result[size_t(sideRow)] = 0;
        return result;
    }

    int m_left = 0;
    int m_top = 0;
    int m_width = 0;
    int m_height = 0;
    std::vector<int> m_cornerInset;
};

QRgb *scanLine(QImage &image, int y)
{
    return reinterpret_cast<QRgb *>(image.scanLine(y));
}

} // namespace

DrawingSurface::DrawingSurface(QSize size)
{
    resize(size);
}

void DrawingSurface::resize(QSize size)
{
    size = size.expandedTo(QSize(0, 0));
    if (!m_image.isNull() && m_image.size() == size)
        return;
    m_image = QImage(size, QImage::Format_RGB32);
    clear();
}

void DrawingSurface::setImage(const QImage &image)
{
    m_image = image.convertToFormat(QImage::Format_RGB32);
}

void DrawingSurface::clear()
{
    m_image.fill(colourToRgb(m_backColour));
}

bool DrawingSurface::gradientFill(std::span<const GradientVertex> vertices,
                                  std::span<const GradientRect> rects, quint32 mode)
{
    if (mode != GradientLeftToRight && mode != GradientTopToBottom)
        return false;
    for (const GradientRect &rect : rects) {
        if (rect.upperLeft >= vertices.size() || rect.lowerRight >= vertices.size())
            return false;
    }
    const bool horizontal = mode == GradientLeftToRight;
    for (const GradientRect &rect : rects) {
        GradientVertex a = vertices[rect.upperLeft];
        GradientVertex b = vertices[rect.lowerRight];
        // The colour belongs to the vertex; the edges are taken in order.
        if ((horizontal && a.x > b.x) || (!horizontal && a.y > b.y))
            std::swap(a, b);
        const qint64 left = std::min(a.x, b.x);
        const qint64 right = std::max(a.x, b.x);
        const qint64 top = std::min(a.y, b.y);
        const qint64 bottom = std::max(a.y, b.y);
        if (left >= right || top >= bottom)
            continue;
        const qint64 x0 = std::max<qint64>(left, 0);
        const qint64 x1 = std::min<qint64>(right, m_image.width());
        const qint64 y0 = std::max<qint64>(top, 0);
        const qint64 y1 = std::min<qint64>(bottom, m_image.height());
        if (x0 >= x1 || y0 >= y1)
            continue;

        const qint64 start[3] = {quint16(a.red), quint16(a.green), quint16(a.blue)};
        const qint64 delta[3] = {quint16(b.red) - start[0], quint16(b.green) - start[1],
                                 quint16(b.blue) - start[2]};
        const qint64 from = horizontal ? left : top;
        const qint64 extent = horizontal ? right - left : bottom - top;
        auto colourAt = [&](qint64 position) {
            const qint64 offset = position - from;
            int channel[3];
            for (int c = 0; c < 3; ++c)
                channel[c] = int((start[c] + delta[c] * offset / extent) >> 8);
            return qRgb(channel[0], channel[1], channel[2]);
        };

        if (horizontal) {
            std::vector<QRgb> line;
            line.reserve(size_t(x1 - x0));
            for (qint64 x = x0; x < x1; ++x)
                line.push_back(colourAt(x));
            for (qint64 y = y0; y < y1; ++y)
                std::copy(line.begin(), line.end(), scanLine(m_image, int(y)) + x0);
        } else {
            for (qint64 y = y0; y < y1; ++y) {
                QRgb *row = scanLine(m_image, int(y));
                std::fill(row + x0, row + x1, colourAt(y));
            }
        }
    }
    return true;
}

int DrawingSurface::drawScanLines(int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                                  int startScan, int scanLines, const uchar *bits,
                                  const BitmapHeader &header)
{
    if (!bits || header.bitCount != 24 || header.compression != 0 || header.planes != 1 ||
        header.width <= 0 || header.height <= 0 || scanLines <= 0 || width <= 0 || height <= 0)
        return 0;
    const qint64 stride = (qint64(header.width) * 3 + 3) & ~qint64(3);

    // Clip the destination to the image and to the source bitmap's columns.
    const qint64 firstColumn = std::max<qint64>({0, -qint64(xDest), -qint64(xSrc)});
    const qint64 endColumn = std::min<qint64>(
        {qint64(width), qint64(m_image.width()) - xDest, qint64(header.width) - xSrc});
    for (qint64 row = 0; row < height; ++row) {
        const qint64 y = qint64(yDest) + row;
        if (y < 0 || y >= m_image.height())
            continue;
        // Destination rows run downwards while bottom-up lines run upwards.
        const qint64 line = qint64(ySrc) + (height - 1 - row);
        if (line < startScan || line >= qint64(startScan) + scanLines || line >= header.height)
            continue;
        const uchar *source = bits + (line - startScan) * stride + (qint64(xSrc) + firstColumn) * 3;
        QRgb *target = scanLine(m_image, int(y)) + xDest + firstColumn;
        // Blue, green, red bytes read as a little-endian number are already 0x..RRGGBB; the
        // last pixel is read byte by byte so as not to read past the line.
        qint64 column = firstColumn;
        for (; column + 1 < endColumn; ++column, source += 3) {
            quint32 bgr;
            std::memcpy(&bgr, source, sizeof bgr);
            *target++ = 0xFF000000u | qFromLittleEndian(bgr);
        }
        for (; column < endColumn; ++column, source += 3)
            *target++ = qRgb(source[2], source[1], source[0]);
    }
    return scanLines;
}

bool DrawingSurface::outlineRoundedRect(int left, int top, int right, int bottom, int ellipseWidth,
                                        int ellipseHeight)
{
    const RoundedBox box(left, top, right, bottom, ellipseWidth, ellipseHeight);
    if (box.isEmpty())
        return true;
    const QRgb pen = colourToRgb(m_foreColour);
    auto plot = [&](int y, qint64 from, qint64 to) {
        if (y < 0 || y >= m_image.height())
            return;
        from = std::max<qint64>(from, 0);
        to = std::min<qint64>(to, qint64(m_image.width()) - 1);
        if (from > to)
            return;
        QRgb *line = scanLine(m_image, y);
        std::fill(line + from, line + to + 1, pen);
    };

    // The outline is every pixel of the shape with a side neighbour outside it.
    Span above;
    Span current = box.row(0);
    for (int j = 0; j < box.height(); ++j) {
        const Span below = j + 1 < box.height() ? box.row(j + 1) : Span{};
        const int y = box.top() + j;
        if (above.last < above.first || below.last < below.first) {
            plot(y, current.first, current.last);
        } else {
            const qint64 innerFirst = std::max(above.first, below.first);
            const qint64 innerLast = std::min(above.last, below.last);
            plot(y, current.first, std::max<qint64>(current.first, innerFirst - 1));
            plot(y, std::min<qint64>(current.last, innerLast + 1), current.last);
        }
        above = current;
        current = below;
    }
    return true;
}

QRegion DrawingSurface::roundedRectRegion(int left, int top, int right, int bottom,
                                          int ellipseWidth, int ellipseHeight)
{
    const RoundedBox box(left, top, right, bottom, ellipseWidth, ellipseHeight);
    QRegion region;
    if (box.isEmpty())
        return region;
    // Rows with the same span go in as one rectangle.
    int runStart = 0;
    Span run = box.row(0);
    for (int j = 1; j <= box.height(); ++j) {
        const Span next = j < box.height() ? box.row(j) : Span{};
        if (j < box.height() && next.first == run.first && next.last == run.last)
            continue;
        if (run.last >= run.first)
            region +=
                QRect(run.first, box.top() + runStart, run.last - run.first + 1, j - runStart);
        runStart = j;
        run = next;
    }
    return region;
}

QFontMetrics DrawingSurface::fontMetrics() const
{
    // Measured for the resolution text is drawn at, which an empty image has too.
    if (m_image.isNull()) {
        const QImage probe(1, 1, QImage::Format_RGB32);
        return QFontMetrics(m_font, &probe);
    }
    return QFontMetrics(m_font, &m_image);
}

void DrawingSurface::print(const QString &text)
{
    if (text.isEmpty() || m_image.isNull())
        return;
    QPainter painter(&m_image);
    painter.setFont(m_font);
    painter.setPen(QColor(colourToRgb(m_foreColour)));
    const QFontMetrics metrics = fontMetrics();
    qreal y = qreal(currentY) + metrics.ascent();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        painter.drawText(QPointF(qreal(currentX), y), line);
        y += metrics.height();
    }
}

float DrawingSurface::textWidth(const QString &text) const
{
    const QFontMetrics metrics = fontMetrics();
    int widest = 0;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    return float(widest);
}

float DrawingSurface::textHeight(const QString &text) const
{
    const QFontMetrics metrics = fontMetrics();
    return float(metrics.height() * (text.count(QLatin1Char('\n')) + 1));
}

} // namespace Dorvane
