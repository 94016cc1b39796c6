// The terminal UI's table, as the run loop holds it, for every test of this
// program: the App's keys, the frames and the action handlers read it.
#include "console/tests/tui/held_table.h"

#include "cli/tui/loop/table.h"

namespace brindle::cli::tui::testing {

using navigation::Modules;

const Modules& test_table() {
    static const loop::HeldTable table;
    return table.table();
}

} // namespace brindle::cli::tui::testing
