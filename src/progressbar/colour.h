#pragma once

#include <QColor>
#include <QtGlobal>

namespace Dorvane {

// A colour as the progress bar stores it: 0x00BBGGRR, red in the low byte. Only the low three
// bytes are drawn; the top byte is ignored.
using Colour = qint32;

inline QRgb colourToRgb(Colour colour)
{
    const auto bits = static_cast<quint32>(colour);
    return qRgb(int(bits & 0xFF), int((bits >> 8) & 0xFF), int((bits >> 16) & 0xFF));
}

inline Colour rgbToColour(QRgb rgb)
{
    return static_cast<Colour>(qRed(rgb) | (qGreen(rgb) << 8) | (qBlue(rgb) << 16));
}

} // namespace Dorvane
