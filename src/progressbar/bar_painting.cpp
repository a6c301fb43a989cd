/*
 * Turns the bar's stored settings into what gets drawn. Theme numbers become nine-colour sets,
 * either from a fixed table or derived from two custom colours. Value and maximum become a
 * percentage and then caption text, and the alignment and measured sizes become a caption corner.
 * The effect number becomes a list of offset copies to draw. Every function is pure and keeps no
 * state, so they can be called in any order.
 */
#include "progressbar/bar_painting.h"

#include "progressbar/progress_bar_enums.h"
#include "progressbar/rounding.h"

#include <algorithm>

namespace Dorvane::BarPainting {

namespace {

// Packs channels in the 0x00BBGGRR layout of Colour; callers pass 0 to 255.
constexpr Colour rgb(int red, int green, int blue)
{
    return red | (green << 8) | (blue << 16);
}

// Themes 1 to 9, in slot order: Track1Start, Track1End, Track2Start, Track2End, Fill1Start,
// Fill1End, Fill2Start, Fill2End, Border.
constexpr std::array<StyleColours, 9> FixedThemes = {{
    {rgb(248, 246, 242), rgb(233, 227, 211), rgb(226, 215, 182), rgb(239, 233, 215),
     rgb(251, 244, 223), rgb(239, 213, 133), rgb(203, 166, 57), rgb(237, 224, 187),
     rgb(204, 168, 62)},
    {rgb(247, 248, 242), rgb(231, 233, 211), rgb(222, 226, 182), rgb(237, 239, 215),
     rgb(249, 251, 223), rgb(230, 239, 133), rgb(190, 203, 57), rgb(233, 237, 187),
     rgb(192, 204, 62)},
    {rgb(242, 248, 243), rgb(211, 233, 213), rgb(182, 226, 186), rgb(215, 239, 217),
     rgb(223, 251, 225), rgb(133, 239, 142), rgb(57, 203, 70), rgb(187, 237, 191),
     rgb(62, 204, 74)},
    {rgb(242, 248, 247), rgb(211, 233, 231), rgb(182, 226, 222), rgb(215, 239, 237),
     rgb(223, 251, 249), rgb(133, 239, 230), rgb(57, 203, 190), rgb(187, 237, 233),
     rgb(62, 204, 192)},
    {rgb(243, 242, 248), rgb(213, 211, 233), rgb(186, 182, 226), rgb(217, 215, 239),
     rgb(225, 223, 251), rgb(142, 133, 239), rgb(70, 57, 203), rgb(191, 187, 237),
     rgb(74, 62, 204)},
    {rgb(248, 242, 247), rgb(233, 211, 231), rgb(226, 182, 222), rgb(239, 215, 237),
     rgb(251, 223, 249), rgb(239, 133, 230), rgb(203, 57, 190), rgb(237, 187, 233),
     rgb(204, 62, 192)},
    {rgb(248, 242, 242), rgb(233, 211, 211), rgb(226, 182, 182), rgb(239, 215, 215),
     rgb(251, 223, 223), rgb(239, 133, 133), rgb(203, 57, 57), rgb(237, 187, 187),
     rgb(204, 62, 62)},
    {rgb(250, 253, 254), rgb(228, 243, 252), rgb(199, 230, 249), rgb(237, 247, 253),
     rgb(225, 247, 255), rgb(67, 208, 255), rgb(63, 112, 233), rgb(63, 226, 246),
     rgb(23, 139, 211)},
    {rgb(231, 243, 232), rgb(225, 219, 225), rgb(179, 189, 179), rgb(226, 238, 226),
     rgb(223, 251, 223), rgb(108, 255, 108), rgb(26, 228, 26), rgb(217, 244, 217),
     rgb(188, 184, 188)},
}};

using Copy = CaptionCopy;
constexpr Copy PlainCopies[] = {{Copy::Main, 0, 0}};
// The effect copy sits up-left and the grey copy down-right; Main comes last so it is drawn over
// both.
constexpr Copy RaisedCopies[] = {{Copy::Effect, -1, -1}, {Copy::Grey, 1, 1}, {Copy::Main, 0, 0}};
// The grey copy sits straight to the left, not up-left.
constexpr Copy SunkenCopies[] = {{Copy::Effect, 1, 1}, {Copy::Grey, -1, 0}, {Copy::Main, 0, 0}};
// Only the four side neighbours, no diagonals, so the outline is one pixel wide along each axis.
constexpr Copy OutlineCopies[] = {{Copy::Effect, 1, 0},
                                  {Copy::Effect, -1, 0},
                                  {Copy::Effect, 0, -1},
                                  {Copy::Effect, 0, 1},
                                  {Copy::Main, 0, 0}};
constexpr Copy ShadowCopies[] = {{Copy::Effect, 1, 1}, {Copy::Main, 0, 0}};

} // namespace

std::optional<StyleColours> ThemeColours(qint32 theme, Colour custom1, Colour custom2)
{
    // These values are themes 1 to 9, so theme - 1 is the table row.
    if (theme >= ProgressBarEnums::PBSGold && theme <= ProgressBarEnums::PBSGreenOnGrey)
        return FixedThemes[size_t(theme - 1)];
    if (theme != ProgressBarEnums::PBSCustom)
        return std::nullopt;
    // Worked example with custom2 = rgb(100, 150, 200): Track1Start clamps to rgb(255, 255, 255),
    // Track1End is rgb(150, 200, 250), Track2End rgb(180, 230, 255) and Track2Start stays rgb(100,
    // 150, 200).
    StyleColours colours;
    colours.Track1Start = LightenColour(custom2, 180);
    colours.Track1End = LightenColour(custom2, 50);
    colours.Track2Start = custom2;
    colours.Track2End = LightenColour(custom2, 80);
    colours.Fill1Start = LightenColour(custom1, 180);
    colours.Fill1End = LightenColour(custom1, 50);
    colours.Fill2Start = custom1;
    colours.Fill2End = LightenColour(custom1, 80);
    colours.Border = custom1;
    return colours;
}

Colour LightenColour(Colour colour, qint32 amount)
{
    // Adding in 64 bits and clamping to 0..255 means a negative amount darkens down to 0 and a
    // huge one cannot overflow.
    auto lighten = [amount](qint32 channel) {
        return int(std::clamp<qint64>(qint64(channel) + amount, 0, 255));
    };
    // Only the low three bytes are read, so the top byte never reaches the result.
    const auto bits = static_cast<quint32>(colour);
    return rgb(lighten(bits & 0xFF), lighten((bits >> 8) & 0xFF), lighten((bits >> 16) & 0xFF));
}

// Worked example for rgb(254, 128, 0), stored as 33022: red is 254, green rounds 128.99 to 129 and
// blue rounds 0.504 to 1, so the level is 384 / 3 = 128 rather than the true average of 127.
Colour GreyColour(Colour colour)
{
    const qint32 red = colour % 256;
    const qint32 green = nearest(double(colour % 65536) / 256.0);
    const qint32 blue = nearest(double(colour) / 65536.0);
    const qint32 level = std::min(nearest(double(red + green + blue) / 3.0), 255);
    // Multiplying by 0x010101 copies the level into all three channels.
    return level * 0x010101;
}

std::optional<double> Percent(qint32 value, qint32 max)
{
    // No clamping: a value above max gives more than 100, and a negative value gives a negative
    // percentage.
    if (max == 0)
        return std::nullopt;
    return 100.0 * double(value) / double(max);
}

QString PercentText(double percent, QStringView decimalPoint)
{
    // Also catches -0.0, which compares equal to 0.0, so no "-0" is produced.
    if (percent == 0.0)
        return QStringLiteral("0");
    // d.dddddddddddddde±x: the 15 significant digits and where the point goes.
    const QString scientific = QString::number(std::abs(percent), 'e', 14);
    const qsizetype e = scientific.indexOf(QLatin1Char('e'));
    QString digits = scientific.left(e);
    // Drops the decimal point, leaving 15 plain digits; the exponent says where the point goes
    // back.
    digits.remove(1, 1);
    const int exponent = scientific.mid(e + 1).toInt();

    QString whole;
    QString fraction;
    if (exponent >= 0) {
        // When the exponent needs more whole digits than the 15 given, zeros are appended: 1e20
        // pads to 21 digits and has no fraction.
        if (digits.size() <= exponent + 1)
            digits += QString(exponent + 1 - digits.size(), QLatin1Char('0'));
        // Worked example for 37.5: digits "375000000000000", exponent 1, whole "37", fraction "5"
        // after trimming, text "37.5".
        whole = digits.left(exponent + 1);
        fraction = digits.mid(exponent + 1);
    } else {
        whole = QStringLiteral("0");
        // Worked example for 0.05: exponent -2 puts one zero before the digits, giving "0" and
        // "05", text "0.05".
        fraction = QString(-exponent - 1, QLatin1Char('0')) + digits;
    }
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);

    // The sign is added back here because the digits came from the absolute value.
    QString text = percent < 0 ? QStringLiteral("-") + whole : whole;
    if (!fraction.isEmpty())
        text += decimalPoint + fraction;
    return text;
}

std::optional<QString> CaptionText(qint32 textStyle, qint32 value, std::optional<double> percent,
                                   const QString &text, QStringView decimalPoint)
{
    switch (textStyle) {
    case ProgressBarEnums::TextStyleValue:
        // QString::number applies no locale, so the value has no grouping separators.
        return QString::number(value);
    case ProgressBarEnums::TextStylePercent:
        return (percent ? PercentText(*percent, decimalPoint) : QString()) + QLatin1Char('%');
    case ProgressBarEnums::TextStyleText:
        return text;
    default:
        return std::nullopt;
    }
}

QPoint CaptionPosition(qint32 alignment, float sw, float sh, float tw, float th)
{
    if (alignment < ProgressBarEnums::AlignTopLeft ||
        alignment > ProgressBarEnums::AlignBottomRight)
        return {0, 0};
    // Consecutive alignment values run down one column before moving to the next column on the
    // right.
    const int column = (alignment - 1) / 3; // left, centre, right
    const int row = (alignment - 1) % 3;    // top, middle, bottom
    // Worked example with a 30 x 12 caption on a 200 x 20 surface: the middle centre gives (84, 3)
    // and the bottom right gives (167, 7).
    const double x = column == 0   ? 1.0
                     : column == 1 ? double(sw) / 2 - double(tw) / 2 - 1
                                   : double(sw) - double(tw) - 3; // 3 pixels off the right edge
    const double y = row == 0   ? 0.0
                     : row == 1 ? double(sh) / 2 - double(th) / 2 - 1
                                : double(sh) - double(th) - 1;
    return {nearest(x), nearest(y)};
}

std::span<const CaptionCopy> CaptionCopies(qint32 effect)
{
    // The spans point into static arrays, so they stay valid after the call.
    switch (effect) {
    case ProgressBarEnums::TextEffectPlain:
        return PlainCopies;
    case ProgressBarEnums::TextEffectRaised:
        return RaisedCopies;
    case ProgressBarEnums::TextEffectSunken:
        return SunkenCopies;
    case ProgressBarEnums::TextEffectOutline:
        return OutlineCopies;
    case ProgressBarEnums::TextEffectShadow:
        return ShadowCopies;
    default:
        return {};
    }
}

} // namespace Dorvane::BarPainting
