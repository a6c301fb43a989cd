#pragma once

#include "progressbar/drawing_surface.h"

#include <QtGlobal>

#include <vector>

// The progress bar's gradient primitives: a two-colour rectangle left to the surface's gradient
// fill, and a four-corner gradient computed here and sent one 24-bit scan line at a time.
namespace Dorvane::Gradient {

// A 24-bit pixel as bitmaps store it.
struct RgbTriple
{
    quint8 blue = 0;
    quint8 green = 0;
    quint8 red = 0;

    friend bool operator==(const RgbTriple &, const RgbTriple &) = default;
};
static_assert(sizeof(RgbTriple) == 3, "ramp entries are copied byte for byte into scan lines");

// Entries 0 to Count of a colour ramp, packed like a scan line.
using ColourRamp = std::vector<RgbTriple>;

inline qint32 GetRed(Colour colour)
{
    return colour & 0xFF;
}
inline qint32 GetGreen(Colour colour)
{
    return (colour & 0xFF00) / 256;
}
inline qint32 GetBlue(Colour colour)
{
    return (colour & 0xFF0000) / 65536;
}

// numerator / denominator in single precision; 0 when either is 0.
float SafeDivide(qint32 numerator, qint32 denominator);

// Resizes `ramp` to Count + 1 entries running from `start` (entry 0) to `end` (entry Count):
// channel c of entry i is step_c * i + start.c, where step_c = SafeDivide(end.c - start.c,
// Count), computed in double precision and rounded half to even. A negative Count is a
// ProgressBarError::SubscriptOutOfRange.
void BuildColourRamp(ColourRamp &ramp, qint32 count, RgbTriple start, RgbTriple end);

// The signed 16-bit number with the low 16 bits of `value` (0..0xFFFF).
qint16 ToColour16(qint32 value);

// A gradient vertex at (x, y) with the colour's channels in the high bytes of its fields.
GradientVertex MakeVertex(qint32 x, qint32 y, Colour colour);

// Fills [Left, Width) x [Top, Height): Width and Height are the right and bottom coordinates.
// Direction GradientLeftToRight runs StartColor to EndColor from left to right,
// GradientTopToBottom from top to bottom; any other direction draws nothing.
void GradientTwoColour(DrawingSurface &surface, qint32 Direction, Colour StartColor,
                       Colour EndColor, qint32 Left, qint32 Top, qint32 Width, qint32 Height);

// Fills the Width x Height pixels at (Left, Top) with a four-corner gradient: each row is a ramp
// between the two edge ramps' entries for that row. Throws ProgressBarError: SubscriptOutOfRange
// for a negative Height or a Width of 0 or less, Overflow when Width * 3 or Top + row leaves
// 32 bits; rows drawn before the failure stay drawn.
void DrawGradientFourColour(DrawingSurface &surface, qint32 Left, qint32 Top, qint32 Width,
                            qint32 Height, Colour TopLeftColour, Colour TopRightColour,
                            Colour BottomLeftColour, Colour BottomRightColour);

} // namespace Dorvane::Gradient
