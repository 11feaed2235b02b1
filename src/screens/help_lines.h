#pragma once

#include <iterator>
#include <string_view>

#include "base/widths.h"

// The help screen's lines after its title ("Quilmark " and the version), in order.
inline constexpr std::string_view kHelpLines[] = {
    "",
    "For more in depth help, please refer to the documentation included with",
    "Quilmark.",
    "",
    "Usage: quilmark [Command]",
    "",
    "Commands:",
    " [N]ew Message",
    " [S]etup of Quilmark",
    " [?]Help for Quilmark",
    " [V]ersion information",
    " [P]rint currently stored message",
};
static_assert(std::size(kHelpLines) == kHelpLineCount, "the check sites count the help lines");
