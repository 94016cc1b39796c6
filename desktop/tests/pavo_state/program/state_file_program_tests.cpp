// The real `pavo` program, started under Xvfb in a fresh home with a stored
// login, writes the account's state file (the default document and the two
// demo conversations); the codec reads that file and writes it back byte for
// byte, and a second start, which reads it through the codec, leaves it so.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_base/json.h"
#include "pavo_base/loopback.h"
#include "pavo_data/data_paths.h"
#include "pavo_state/codec.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;

namespace {

testing_support::XvfbDisplay& display() {
    static testing_support::XvfbDisplay d;
    return d;
}

// Starts the program, which closes itself through its smoke-test timer.
void run_pavo_once(const fs::path& home) {
    testing_support::ChildProcess pavo(
        {.argv = {std::string(PAVO_BIN_DIR) + "/pavo"},
         .env = {{"DISPLAY", display().display()}, {"HOME", home.string()}, {"PAVO_GUI_SMOKE_TEST_MS", "2500"}}});
    auto status = pavo.wait(std::chrono::seconds(120));
    ASSERT_TRUE(status) << "pavo did not close by itself";
    EXPECT_EQ(status->code, 0) << pavo.stderr_text();
}

} // namespace

TEST(StateFileOfTheProgram, IsReadAndWrittenBackByteForByteAndASecondStartKeepsIt) {
    testing_support::TempHome home;
    billing_client::reload_data_paths();
    billing_client::save_auth(Dict{{"access_token", "token"}, {"user", Dict{{"id", 42}}}});
    auto paths = pavo_data::PavoDataPaths::defaults();
    // Offline: the account service of this home refuses every connection.
    testing_support::write_file(
        paths.settings / "billing_settings.json",
        fmt::format(R"({{"billing_api_url": "http://127.0.0.1:{}"}})", pavo_base::free_loopback_port()));
    pavo_app::window_state::StatePaths sp{paths.data, paths.settings, home.home() / "program", paths.projects};
    const fs::path file = *pavo_app::window_state::account_state_file(
        sp, pavo_app::window_state::account_key(Value(billing_client::load_auth())));

    run_pavo_once(home.home());
    ASSERT_TRUE(fs::exists(file));
    const std::string written = testing_support::read_file(file);
    auto state = pavo_state::read_text(written);
    ASSERT_TRUE(state);
    EXPECT_EQ(pavo_state::write_text(*state), written);
    ASSERT_TRUE(state->sessions);
    std::vector<std::string> ids;
    for (const auto& s : *state->sessions) ids.push_back(s.id.value_or(""));
    EXPECT_NE(std::find(ids.begin(), ids.end(), "pavo-media-display-demo-v1"), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "pavo-event-stream-demo-v1"), ids.end());
    EXPECT_EQ(state->media_display_demo_v1_created, true);
    // The default document's keys first, in its order; those added later after them.
    const auto tree = pavo_base::parse_json(written);
    ASSERT_TRUE(tree && tree->is_dict());
    std::vector<std::string> keys;
    for (const auto& [key, value] : tree->as_dict()) keys.push_back(key);
    const std::vector<std::string> first = {"workspace_name", "workspace_path", "active_session_id",
                                            "active_model",   "active_agent",   "selected_skills",
                                            "files",          "sessions"};
    ASSERT_GE(keys.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(first.size())), first)
        << ::testing::PrintToString(keys);

    run_pavo_once(home.home());
    EXPECT_EQ(testing_support::read_file(file), written) << "nothing changed, nothing rewritten differently";
}
