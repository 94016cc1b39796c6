// Colour roles of console output. Whether escape sequences are written is
// decided once per process: CLICOLOR_FORCE (not "0") forces colour, else
// NO_COLOR suppresses it, else colour when standard output is a terminal and
// CLICOLOR is not "0".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"

namespace brindle::cli::ui {

bool colors_enabled();

namespace colors {
std::string info(std::string_view text);
std::string error(std::string_view text);
std::string success(std::string_view text);
std::string warning(std::string_view text);
std::string highlight(std::string_view text);
} // namespace colors

// "codex, claude": the lower-case ids in the order given.
std::string join_app_names(const std::vector<core::AppType>& apps);
} // namespace brindle::cli::ui
