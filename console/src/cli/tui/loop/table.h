// The terminal UI's one table, built here, in the room that runs the loop,
// from every room's `add_to`: the rooms below only add to it and read it, so
// none of them reads another room to reach a page, a dialog or a save.
#pragma once

#include "cli/tui/navigation/modules.h"

namespace brindle::cli::tui::loop {

// Every room's entries, once; two entries for one key stop the program.
navigation::Modules build_table();

// The table as the run loop holds it (and a test or benchmark that drives the
// App without the loop): built once, handed to the App it runs, and kept
// while that App lives.
class HeldTable {
public:
    HeldTable();
    HeldTable(const HeldTable&) = delete;
    HeldTable& operator=(const HeldTable&) = delete;
    const navigation::Modules& table() const { return table_; }

private:
    navigation::Modules table_;
};

} // namespace brindle::cli::tui::loop
