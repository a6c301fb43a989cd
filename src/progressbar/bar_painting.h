#pragma once

#include "progressbar/drawing_surface.h"

#include <QPoint>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <span>

// The progress bar's painting rules as plain functions: theme colours, greying, the caption's
// text, position and effect copies.
namespace BarPainting {

// The nine painting colours of a theme.
struct StyleColours
{
    ColorRef Track1Start = 0;
    ColorRef Track1End = 0;
    ColorRef Track2Start = 0;
    ColorRef Track2End = 0;
    ColorRef Fill1Start = 0;
    ColorRef Fill1End = 0;
    ColorRef Fill2Start = 0;
    ColorRef Fill2End = 0;
    ColorRef Border = 0;

    std::array<ColorRef *, 9> all()
    {
        return {&Track1Start, &Track1End,  &Track2Start, &Track2End, &Fill1Start,
                &Fill1End,    &Fill2Start, &Fill2End,    &Border};
    }

    friend bool operator==(const StyleColours &, const StyleColours &) = default;
};

// The colours of themes 1 to 10; no value for any other theme. Theme 10 derives its colours
// from custom1 (fill and border) and custom2 (track).
std::optional<StyleColours> ThemeColours(qint32 theme, ColorRef custom1, ColorRef custom2);

// Each channel raised by `amount`, capped at 255.
ColorRef LightenColour(ColorRef colour, qint32 amount);

// The grey of a colour, computed on the signed 32-bit value: remainders take its sign and the
// green and blue quotients are rounded, so a level may come out one step above the average.
ColorRef GreyColour(ColorRef colour);

// 100 * value / max, or nothing when max is 0.
std::optional<double> Percent(qint32 value, qint32 max);

// A percentage rounded to 15 significant digits, without grouping, exponent or trailing zeros,
// with the given decimal separator.
QString PercentText(double percent, QStringView decimalPoint);

// The caption of a caption style (ProgressBarEnums::TextStyle), or nothing for no caption.
// An absent percentage shows as "%" alone.
std::optional<QString> CaptionText(qint32 textStyle, qint32 value, std::optional<double> percent,
                                   const QString &text, QStringView decimalPoint);

// Top-left corner of a caption of size tw x th on a surface of sw x sh for an alignment
// (ProgressBarEnums::TextAlignment); (0, 0) for any other alignment.
QPoint CaptionPosition(qint32 alignment, float sw, float sh, float tw, float th);

// One copy of the caption that an effect draws, at an offset from the caption's position.
struct CaptionCopy
{
    enum Colour
    {
        Main,
        Effect,
        Grey
    };
    Colour colour;
    int dx;
    int dy;
};

// The copies of an effect (ProgressBarEnums::TextEffect) in drawing order; none for any
// other effect, which draws no caption.
std::span<const CaptionCopy> CaptionCopies(qint32 effect);

// The grey of the third-dimension copies, the same whether the bar is enabled or not.
inline constexpr ColorRef CaptionGrey = 0x808080;

} // namespace BarPainting
