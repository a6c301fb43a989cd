#include "progressbar/gradient_fill.h"

#include "progressbar/progress_bar_error.h"

#include <array>
#include <cstring>
#include <limits>

namespace Dorvane::Gradient {

namespace {

// Rounds half to even without a library call: adding 1.5 * 2^52 leaves no fraction bits, so
// the addition itself rounds (to nearest, ties to even). Exact for |x| < 2^51.
inline double roundHalfEven(double x)
{
    constexpr double shift = 6755399441055744.0;
    return (x + shift) - shift;
}

// Writes one channel of ramp entries 0..count, every third byte from `channel`.
void fillChannel(quint8 *channel, qint32 count, float step, int start)
{
    const double s = step;
    const double c = start;
    for (qint64 i = 0; i <= count; ++i)
        channel[i * 3] = static_cast<quint8>(static_cast<int>(roundHalfEven(s * double(i) + c)));
}

qint32 checkedAdd(qint32 a, qint32 b)
{
    qint32 sum = 0;
    if (qAddOverflow(a, b, &sum))
        throw ProgressBarError(ProgressBarError::Overflow);
    return sum;
}

qint32 checkedMultiply(qint32 a, qint32 b)
{
    qint32 product = 0;
    if (qMulOverflow(a, b, &product))
        throw ProgressBarError(ProgressBarError::Overflow);
    return product;
}

RgbTriple tripleOf(Colour colour)
{
    return RgbTriple{quint8(GetBlue(colour)), quint8(GetGreen(colour)), quint8(GetRed(colour))};
}

} // namespace

float SafeDivide(qint32 numerator, qint32 denominator)
{
    if (numerator == 0 || denominator == 0)
        return 0.0f;
    return static_cast<float>(double(numerator) / double(denominator));
}

void BuildColourRamp(ColourRamp &ramp, qint32 count, RgbTriple start, RgbTriple end)
{
    if (count < 0)
        throw ProgressBarError(ProgressBarError::SubscriptOutOfRange);
    ramp.resize(size_t(count) + 1);
    auto *bytes = reinterpret_cast<quint8 *>(ramp.data());
    fillChannel(bytes + offsetof(RgbTriple, blue), count, SafeDivide(end.blue - start.blue, count),
                start.blue);
    fillChannel(bytes + offsetof(RgbTriple, green), count,
                SafeDivide(end.green - start.green, count), start.green);
    fillChannel(bytes + offsetof(RgbTriple, red), count, SafeDivide(end.red - start.red, count),
                start.red);
}

qint16 ToColour16(qint32 value)
{
    return static_cast<qint16>(value < 0x8000 ? value : value - 0x10000);
}

GradientVertex MakeVertex(qint32 x, qint32 y, Colour colour)
{
    GradientVertex vertex;
    vertex.x = x;
    vertex.y = y;
    vertex.red = ToColour16(GetRed(colour) * 256);
    vertex.green = ToColour16(GetGreen(colour) * 256);
    vertex.blue = ToColour16(GetBlue(colour) * 256);
    vertex.alpha = 0;
    return vertex;
}

void GradientTwoColour(DrawingSurface &surface, qint32 Direction, Colour StartColor,
                       Colour EndColor, qint32 Left, qint32 Top, qint32 Width, qint32 Height)
{
    const std::array<GradientVertex, 2> vertices = {MakeVertex(Left, Top, StartColor),
                                                    MakeVertex(Width, Height, EndColor)};
    const std::array<GradientRect, 1> rects = {GradientRect{0, 1}};
    // An unknown direction is refused by the surface and draws nothing.
    surface.gradientFill(vertices, rects, quint32(Direction));
}

void DrawGradientFourColour(DrawingSurface &surface, qint32 Left, qint32 Top, qint32 Width,
                            qint32 Height, Colour TopLeftColour, Colour TopRightColour,
                            Colour BottomLeftColour, Colour BottomRightColour)
{
    ColourRamp leftEdge;
    ColourRamp rightEdge;
    BuildColourRamp(leftEdge, Height, tripleOf(TopLeftColour), tripleOf(BottomLeftColour));
    BuildColourRamp(rightEdge, Height, tripleOf(TopRightColour), tripleOf(BottomRightColour));

    BitmapHeader header;
    header.width = Width;
    header.height = 1;
    const qint32 lineBytes = checkedMultiply(Width, 3);
    const qint32 stride = checkedAdd(lineBytes, 3) & ~3;
    if (Width <= 0)
        throw ProgressBarError(ProgressBarError::SubscriptOutOfRange);
    std::vector<uchar> line(size_t(stride), 0);

    // A row's ramp between its two edge entries. Each channel of it depends only on that
    // channel's pair of edge values, so a channel is recomputed only when its pair changes
    // from the row above; the bytes are those of a ramp built afresh.
    ColourRamp row(size_t(Width) + 1);
    auto *rowBytes = reinterpret_cast<quint8 *>(row.data());
    constexpr size_t channelOffsets[3] = {offsetof(RgbTriple, blue), offsetof(RgbTriple, green),
                                          offsetof(RgbTriple, red)};
    int previousPair[3] = {-1, -1, -1};
    for (qint32 i = 0; i < Height; ++i) {
        const auto *left = reinterpret_cast<const quint8 *>(&leftEdge[size_t(i)]);
        const auto *right = reinterpret_cast<const quint8 *>(&rightEdge[size_t(i)]);
        for (int c = 0; c < 3; ++c) {
            const int from = left[channelOffsets[c]];
            const int to = right[channelOffsets[c]];
            const int pair = from << 8 | to;
            if (pair == previousPair[c])
                continue;
            previousPair[c] = pair;
            fillChannel(rowBytes + channelOffsets[c], Width, SafeDivide(to - from, Width), from);
        }
        // Entry Width is the right edge itself and stays off the surface.
        std::memcpy(line.data(), row.data(), size_t(lineBytes));
        surface.drawScanLines(Left, checkedAdd(Top, i), Width, 1, 0, 0, 0, 1, line.data(), header);
    }
}

} // namespace Dorvane::Gradient
