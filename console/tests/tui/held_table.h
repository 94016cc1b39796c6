// The terminal UI's table, built once for every test of this program, as the
// run loop builds and holds it: the Apps the tests drive are given it.
#pragma once

#include "cli/tui/navigation/modules.h"

namespace brindle::cli::tui::testing {

const navigation::Modules& test_table();

} // namespace brindle::cli::tui::testing
