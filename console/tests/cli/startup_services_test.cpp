// The program opens every application state with all of its services: none
// of the steps a state's creation runs is left out.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app_state/services.h"
#include "cli/entry/entry.h"
#include "cli/startup/startup_services.h"
#include "testing/temp_env.h"

namespace {

TEST(StartupServices, TheProgramOpensItsStatesWithEverySlotFilled) {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    env.set("BRINDLE_CONFIG_DIR", (home.home() / ".brindle").string());
    env.set("BRINDLE_LOG", std::nullopt);
    env.set("NO_COLOR", "1");
    EXPECT_EQ(brindle::app_state::unfilled_services(brindle::cli::startup::state_services()),
              std::vector<std::string_view>{});

    std::string arg0 = "brindle", arg1 = "provider", arg2 = "list";
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    ASSERT_EQ(brindle::cli::entry::run_main(3, argv), 0);

    auto state = brindle::cli::startup::open_state();
    ASSERT_TRUE(state) << state.error().to_string();
    EXPECT_NE((*state)->proxy_service, nullptr);
    EXPECT_EQ(brindle::app_state::unfilled_services((*state)->services()), std::vector<std::string_view>{});
}

} // namespace
