// The terminal UI's table, as the run loop holds it, for every test of this
// program: the App's keys, the frames and the action handlers read it.
#include <gtest/gtest.h>

#include <memory>

#include "cli/tui/loop/table.h"

namespace {

class HeldTableEnvironment : public ::testing::Environment {
public:
    void SetUp() override { table_ = std::make_unique<brindle::cli::tui::HeldTable>(); }
    void TearDown() override { table_.reset(); }

private:
    std::unique_ptr<brindle::cli::tui::HeldTable> table_;
};

[[maybe_unused]] const auto* const held_table = ::testing::AddGlobalTestEnvironment(new HeldTableEnvironment);

} // namespace
