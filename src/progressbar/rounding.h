#pragma once

#include "progressbar/progress_bar_error.h"

#include <QtGlobal>

#include <cmath>

namespace Dorvane {

// Every float-to-integer conversion of the progress bar: nearest integer, an exact half to the
// even neighbour. A result outside 32 bits is an overflow.
inline qint32 nearest(double value)
{
    const double rounded = std::nearbyint(value);
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        throw ProgressBarError(ProgressBarError::Overflow);
    return static_cast<qint32>(rounded);
}

} // namespace Dorvane
