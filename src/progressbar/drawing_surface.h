#pragma once

#include "progressbar/colour.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QRegion>
#include <QSize>
#include <QString>

#include <span>

namespace Dorvane {

// One corner of a gradient rectangle. Channels hold the 8-bit value in their high byte; they
// are read as unsigned 16-bit, whatever sign the caller's type gives them.
struct GradientVertex
{
    qint32 x = 0;
    qint32 y = 0;
    qint16 red = 0;
    qint16 green = 0;
    qint16 blue = 0;
    qint16 alpha = 0;
};

// Indexes of the two vertices that span one gradient rectangle.
struct GradientRect
{
    quint32 upperLeft = 0;
    quint32 lowerRight = 1;
};

// Which way a gradient rectangle's colour runs.
enum GradientDirection : quint32
{
    GradientLeftToRight = 0,
    GradientTopToBottom = 1
};

// Header of a bottom-up bitmap. Only uncompressed 24-bit bitmaps are drawn.
struct BitmapHeader
{
    quint32 headerSize = 40;
    qint32 width = 0;
    qint32 height = 0;
    quint16 planes = 1;
    quint16 bitCount = 24;
    quint32 compression = 0;
    quint32 imageSize = 0;
    qint32 xPixelsPerMetre = 0;
    qint32 yPixelsPerMetre = 0;
    quint32 coloursUsed = 0;
    quint32 coloursImportant = 0;
};

// The pixel surface of a self-drawn widget: an image that keeps its content between repaints,
// with the few primitives the widget draws with. All coordinates are pixels; rectangles
// are half-open (right and bottom exclusive); drawing outside the image is clipped.
class DrawingSurface
{
public:
    explicit DrawingSurface(QSize size = {});

    // A new size starts a new image, cleared to the background colour.
    void resize(QSize size);
    QSize size() const { return m_image.size(); }
    // Starts from a copy of a picture; the surface takes its size.
    void setImage(const QImage &image);
    const QImage &image() const { return m_image; }

    Colour backColour() const { return m_backColour; }
    void setBackColour(Colour colour) { m_backColour = colour; }
    // Pen colour of outlines and colour of text.
    Colour foreColour() const { return m_foreColour; }
    void setForeColour(Colour colour) { m_foreColour = colour; }
    QFont font() const { return m_font; }
    void setFont(const QFont &font) { m_font = font; }

    // Where Print puts the top-left corner of its text.
    float currentX = 0.0f;
    float currentY = 0.0f;

    // Fills the whole image with the background colour.
    void clear();

    // Each rectangle spans two vertices; with GradientLeftToRight the colour runs from the left
    // edge to the right edge, with GradientTopToBottom from the top edge to the bottom edge.
    // Column x of [left, right) takes c = cLeft + (cRight - cLeft) * (x - left) / (right - left),
    // computed on the 16-bit channels with the quotient truncated toward zero, and shows its high
    // byte (rows likewise). Returns false, drawing nothing, for an unknown mode or a vertex index
    // out of range; an empty rectangle draws nothing.
    bool gradientFill(std::span<const GradientVertex> vertices, std::span<const GradientRect> rects,
                      quint32 mode);

    // Draws scan lines of a 24-bit bottom-up bitmap. `bits` holds `scanLines` lines, starting at
    // line `startScan` counted from the bottom; each line is width blue-green-red triples
    // padded to a multiple of 4 bytes. The source rectangle starts at column xSrc and at line
    // ySrc counted from the bottom. Returns the number of lines supplied, or 0 when the bitmap
    // is not one this surface draws.
    int drawScanLines(int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                      int startScan, int scanLines, const uchar *bits, const BitmapHeader &header);

    // One-pixel outline in the fore colour of the rounded rectangle [left, right) x [top, bottom),
    // nothing filled. The outline runs through the outermost pixels of the rectangle and touches
    // all four of its edges; corners follow quarter ellipses of the given width and height (at
    // most the rectangle's); an ellipse under 2 pixels gives square corners.
    bool outlineRoundedRect(int left, int top, int right, int bottom, int ellipseWidth,
                            int ellipseHeight);

    // The pixels of the same rounded rectangle, outline included, as a window region. Its middle
    // row and column are always whole. With an ellipse that fits both, the shape of a rectangle
    // lies inside the shape of any rectangle that contains it from the same top-left corner.
    static QRegion roundedRectRegion(int left, int top, int right, int bottom, int ellipseWidth,
                                     int ellipseHeight);

    // Draws text with its top-left corner at (currentX, currentY) in the surface font and the
    // fore colour, background left as it is. Lines after a line break start at the same x.
    void print(const QString &text);
    // Size in pixels of text in the surface font: the widest line, and the height of all lines.
    float textWidth(const QString &text) const;
    float textHeight(const QString &text) const;

private:
    QFontMetrics fontMetrics() const;

    QImage m_image;
    Colour m_backColour = 0xFFFFFF;
    Colour m_foreColour = 0;
    QFont m_font;
};

} // namespace Dorvane
