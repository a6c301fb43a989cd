#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QRegion>
#include <QSize>
#include <QString>

#include <span>

// Colours are COLORREF values, 0x00BBGGRR. Only the low three bytes are drawn.
using ColorRef = qint32;

QRgb colorRefToRgb(ColorRef colour);
ColorRef rgbToColorRef(QRgb rgb);

// One corner of a gradient rectangle. Channels hold the 8-bit value in their high byte; they
// are read as unsigned 16-bit, whatever sign the caller's type gives them.
struct TriVertex
{
    qint32 x = 0;
    qint32 y = 0;
    qint16 Red = 0;
    qint16 Green = 0;
    qint16 Blue = 0;
    qint16 Alpha = 0;
};

// Indexes of the two vertices that span one gradient rectangle.
struct GradientRect
{
    quint32 UpperLeft = 0;
    quint32 LowerRight = 1;
};

inline constexpr quint32 GRADIENT_FILL_RECT_H = 0;
inline constexpr quint32 GRADIENT_FILL_RECT_V = 1;

// Header of a device-independent bitmap. Only 24-bit BI_RGB bitmaps are drawn.
struct BitmapInfoHeader
{
    quint32 biSize = 40;
    qint32 biWidth = 0;
    qint32 biHeight = 0;
    quint16 biPlanes = 1;
    quint16 biBitCount = 24;
    quint32 biCompression = 0;
    quint32 biSizeImage = 0;
    qint32 biXPelsPerMeter = 0;
    qint32 biYPelsPerMeter = 0;
    quint32 biClrUsed = 0;
    quint32 biClrImportant = 0;
};

// The pixel surface of a self-drawn widget: an image that keeps its content between repaints,
// with the few GDI-like primitives the widget draws with. All coordinates are pixels; rectangles
// are half-open (right and bottom exclusive); drawing outside the image is clipped.
class DrawingSurface
{
public:
    explicit DrawingSurface(QSize size = {});

    // A new size starts a new image, cleared to the background colour.
    void Resize(QSize size);
    QSize size() const { return m_image.size(); }
    // Starts from a copy of a picture; the surface takes its size.
    void setImage(const QImage &image);
    const QImage &image() const { return m_image; }

    ColorRef BackColor() const { return m_backColor; }
    void setBackColor(ColorRef colour) { m_backColor = colour; }
    // Pen colour of outlines and colour of text.
    ColorRef ForeColor() const { return m_foreColor; }
    void setForeColor(ColorRef colour) { m_foreColor = colour; }
    QFont Font() const { return m_font; }
    void setFont(const QFont &font) { m_font = font; }

    // Where Print puts the top-left corner of its text.
    float CurrentX = 0.0f;
    float CurrentY = 0.0f;

    // Fills the whole image with the background colour.
    void Cls();

    // Each rectangle spans two vertices; with GRADIENT_FILL_RECT_H the colour runs from the left
    // edge to the right edge, with GRADIENT_FILL_RECT_V from the top edge to the bottom edge.
    // Column x of [left, right) takes c = cLeft + (cRight - cLeft) * (x - left) / (right - left),
    // computed on the 16-bit channels with the quotient truncated toward zero, and shows its high
    // byte (rows likewise). Returns false, drawing nothing, for an unknown mode or a vertex index
    // out of range; an empty rectangle draws nothing.
    bool GradientFill(std::span<const TriVertex> vertices, std::span<const GradientRect> rects,
                      quint32 mode);

    // Draws scan lines of a 24-bit bottom-up bitmap. `bits` holds `scanLines` lines, starting at
    // line `startScan` counted from the bottom; each line is biWidth blue-green-red triples
    // padded to a multiple of 4 bytes. The source rectangle starts at column xSrc and at line
    // ySrc counted from the bottom. Returns the number of lines supplied, or 0 when the bitmap
    // is not one this surface draws.
    int SetDIBitsToDevice(int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                          int startScan, int scanLines, const uchar *bits,
                          const BitmapInfoHeader &header);

    // One-pixel outline in the fore colour of the rounded rectangle [left, right) x [top, bottom),
    // nothing filled. The outline runs through the outermost pixels of the rectangle and touches
    // all four of its edges; corners follow quarter ellipses of the given width and height (at
    // most the rectangle's); an ellipse under 2 pixels gives square corners.
    bool RoundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);

    // The pixels of the same rounded rectangle, outline included, as a window region. Its middle
    // row and column are always whole. With an ellipse that fits both, the shape of a rectangle
    // lies inside the shape of any rectangle that contains it from the same top-left corner.
    static QRegion CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth,
                                      int ellipseHeight);

    // Draws text with its top-left corner at (CurrentX, CurrentY) in the surface font and the
    // fore colour, background left as it is. Lines after a line break start at the same x.
    void Print(const QString &text);
    // Size in pixels of text in the surface font: the widest line, and the height of all lines.
    float TextWidth(const QString &text) const;
    float TextHeight(const QString &text) const;

private:
    QFontMetrics fontMetrics() const;

    QImage m_image;
    ColorRef m_backColor = 0xFFFFFF;
    ColorRef m_foreColor = 0;
    QFont m_font;
};
