#pragma once

#include <string_view>

#include "base/widths.h"

// The program's version and its release date, as the screens show them.
inline constexpr std::string_view VersionText = "1.0";
inline constexpr std::string_view ReleaseDate = "January 1992";
static_assert(VersionText.size() <= kTextCapacity && ReleaseDate.size() <= kTextCapacity);
