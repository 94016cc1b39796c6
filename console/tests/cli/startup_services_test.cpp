// The program's own entry, run in this process, leaves no service slot empty
// that a command reaches.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/entry.h"
#include "app_state/services.h"
#include "testing/temp_env.h"

namespace {

TEST(StartupServices, TheProgramEntryFillsEverySlot) {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    env.set("BRINDLE_CONFIG_DIR", (home.home() / ".brindle").string());
    env.set("BRINDLE_LOG", std::nullopt);
    env.set("NO_COLOR", "1");
    // Before the entry runs nothing is installed, so the check below sees the
    // entry's work and not a fixture's.
    EXPECT_FALSE(brindle::app_state::unfilled_services(brindle::app_state::services()).empty());

    std::string arg0 = "brindle", arg1 = "provider", arg2 = "list";
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    ASSERT_EQ(brindle::cli::run_main(3, argv), 0);

    EXPECT_EQ(brindle::app_state::unfilled_services(brindle::app_state::services()), std::vector<std::string_view>{});
}

} // namespace
