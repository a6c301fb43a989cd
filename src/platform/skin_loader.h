#pragma once

#include <QString>

namespace Platform {

// Gives the whole application the look described by a style sheet file. A missing, unreadable
// or empty file leaves the system's own look and says nothing. Returns whether a skin was
// attached.
bool attachSkin(const QString &skinFile);

} // namespace Platform
