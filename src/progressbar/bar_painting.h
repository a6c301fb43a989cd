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
namespace Dorvane::BarPainting {

// The nine painting colours of a theme.
struct StyleColours
{
    Colour Track1Start = 0;
    Colour Track1End = 0;
    Colour Track2Start = 0;
    Colour Track2End = 0;
    Colour Fill1Start = 0;
    Colour Fill1End = 0;
    Colour Fill2Start = 0;
    Colour Fill2End = 0;
    Colour Border = 0;

    std::array<Colour *, 9> all()
    {
        return {&Track1Start, &Track1End,  &Track2Start, &Track2End, &Fill1Start,
                &Fill1End,    &Fill2Start, &Fill2End,    &Border};
    }

    friend bool operator==(const StyleColours &, const StyleColours &) = default;
};

// The colours of themes 1 to 10; no value for any other theme. Theme 10 derives its colours
// from custom1 (fill and border) and custom2 (track).
std::optional<StyleColours> ThemeColours(qint32 theme, Colour custom1, Colour custom2);

// Each channel raised by `amount`, capped at 255.
Colour LightenColour(Colour colour, qint32 amount);

// The grey of a colour, computed on the signed 32-bit value: remainders take its sign and the
// green and blue quotients are rounded, so a level may come out one step above the average.
Colour GreyColour(Colour colour);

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
inline constexpr Colour CaptionGrey = 0x808080;

} // namespace Dorvane::BarPainting
