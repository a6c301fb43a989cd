#pragma once

#include <QObject>

// Named values of the progress bar's enumerated properties. The properties store any 32-bit
// value; values outside these lists paint as ProgressBar documents.
namespace ProgressBarEnums {
Q_NAMESPACE

enum Theme : qint32
{
    PBSGold = 1,
    PBSLime = 2,
    PBSGreen = 3,
    PBSTeal = 4,
    PBSBlue = 5,
    PBSMagenta = 6,
    PBSRed = 7,
    PBSSky = 8,
    PBSGreenOnGrey = 9,
    PBSCustom = 10
};
Q_ENUM_NS(Theme)

enum TextStyle : qint32
{
    TextStyleNone = 0,
    TextStyleValue = 1,
    TextStylePercent = 2,
    TextStyleText = 3
};
Q_ENUM_NS(TextStyle)

enum Orientations : qint32
{
    OrientationHorizontal = 1,
    OrientationVertical = 2
};
Q_ENUM_NS(Orientations)

enum TextAlignment : qint32
{
    AlignTopLeft = 1,
    AlignMiddleLeft = 2,
    AlignBottomLeft = 3,
    AlignTopCenter = 4,
    AlignMiddleCenter = 5,
    AlignBottomCenter = 6,
    AlignTopRight = 7,
    AlignMiddleRight = 8,
    AlignBottomRight = 9
};
Q_ENUM_NS(TextAlignment)

enum TextEffect : qint32
{
    TextEffectPlain = 1,
    TextEffectRaised = 2,
    TextEffectSunken = 3,
    TextEffectOutline = 4,
    TextEffectShadow = 5
};
Q_ENUM_NS(TextEffect)

} // namespace ProgressBarEnums
