#pragma once

#include "store/catalogue_entry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace CatalogueServer::CatalogueRules {

// The largest integer a JSON reader holds exactly in a double.
inline constexpr std::int64_t MaxId = (std::int64_t(1) << 53) - 1;
inline constexpr std::size_t MaxFieldBytes = 4096;
inline constexpr std::size_t MaxDescriptionBytes = 65536;
inline constexpr std::size_t MaxDownloads = 64;

// Seconds since 0000-01-01 00:00:00 for a real "YYYY-MM-DD HH:MM:SS", else nothing.
std::optional<std::int64_t> secondsOf(std::string_view time);

// Why an entry may not be stored, or nothing when it may. An id of 0 means "not given".
std::optional<std::string> problemWith(const CatalogueEntry &entry);

std::string asciiLower(std::string_view text);

// Code points in valid UTF-8.
std::size_t characterCount(std::string_view utf8);

} // namespace CatalogueServer::CatalogueRules
