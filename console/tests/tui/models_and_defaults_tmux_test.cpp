// The real brindle in tmux at a wide and a small pane: the model list asked
// for while its worker could not start, and the default model of an OpenClaw
// provider, which the provider service chooses.
#include <fstream>

#include "pages_session.h"
#include "screen_text.h"
#include "testing/temp_env.h"

using namespace pages_tmux;

namespace {

using ModelsAndDefaults = PaneSizes;

} // namespace

// Without the model-fetch worker, Enter on a model field says so in a
// Warning and opens no picker: nothing would ever fill it.
TEST_P(ModelsAndDefaults, ModelFieldWithoutTheFetchWorkerWarnsAndOpensNoPicker) {
    PagesSession s;
    s.extra_env = "BRINDLE_TUI_TEST_FAIL_SPAWN=brindle-modelfetch ";
    s.start(w(), h());
    s.keys("]");
    // Codex is shown once the header leaves Claude's current provider.
    s.wait_gone("Provider: PackyCode");
    open_custom_add_form(s);
    // Codex rows from Name (0): the base URL is row 3, the model row 4.
    s.open_row(3);
    s.wait_for("Editing");
    s.type("http://127.0.0.1:9/v1");
    s.keys("Enter");
    s.wait_gone("Editing");
    s.keys("Down");
    s.settled();
    s.keys("Enter");
    // The toast's mark for a warning is "!".
    ASSERT_TRUE(s.eventually([&] {
        return brindle::cli::tui::testing::box_shows(s.capture(), "",
                                                     "! Model fetch worker is disabled for this session.");
    })) << s.capture();
    const std::string screen = s.settled();
    EXPECT_TRUE(hides(screen, {"Select Model", "Model Search"}));
    // The form is still there to go on with.
    EXPECT_NE(screen.find("Add Provider"), std::string::npos) << screen;
}

// Enter on the Codex model field with no endpoint still opens the picker: it
// says what is missing, and a model name typed there fills the field.
TEST_P(ModelsAndDefaults, ModelFieldWithoutAnEndpointOpensThePickerForATypedName) {
    PagesSession s;
    s.start(w(), h());
    s.keys("]");
    s.wait_gone("Provider: PackyCode");
    open_custom_add_form(s);
    // Codex rows from Name (0): the base URL is row 3 (left empty), the model row 4.
    s.press("Down", 4);
    s.settled();
    s.keys("Enter");
    s.wait_for("Model Search");
    std::string screen = s.settled();
    EXPECT_TRUE(brindle::cli::tui::testing::box_shows(screen, "Select Model",
                                                      "Fill in the API endpoint to list its models, or type a model "
                                                      "name here."))
        << screen;
    EXPECT_EQ(screen.find("Please fill in API endpoint first"), std::string::npos) << screen;
    s.type("my-model-7");
    s.keys("Enter");
    s.wait_gone("Model Search");
    screen = s.settled();
    EXPECT_NE(row_holding(screen, "Model").find("my-model-7"), std::string::npos) << screen;
}

// x on an OpenClaw provider makes it the default: the provider service takes
// the first model the tool's own file lists for it, the others become the
// fallbacks, and the toast names what was written.
TEST_P(ModelsAndDefaults, SetDefaultOnOpenClawWritesTheModelTheServiceChose) {
    PagesSession s;
    const fs::path file = s.home() / ".openclaw" / "openclaw.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"({
  "models": {
    "mode": "merge",
    "providers": {
      "relay": {
        "baseUrl": "https://relay.example/v1",
        "apiKey": "sk-relay",
        "api": "openai-completions",
        "models": [{"id": "m-one", "name": "One"}, {"id": "m-two", "name": "Two"}]
      }
    }
  }
}
)";
    s.start(w(), h());
    s.keys("["); // OpenClaw
    s.wait_for("Workspace Files");
    s.open_page(1, "relay");
    s.settled();
    s.keys("x");
    ASSERT_TRUE(s.eventually([&] {
        return brindle::cli::tui::testing::box_shows(s.capture(), "", "Set default model: relay/m-one");
    })) << s.capture();
    const std::string json = testing_support::read_file(file);
    EXPECT_TRUE(shows(json, {"\"primary\": \"relay/m-one\"", "\"relay/m-two\""}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ModelsAndDefaults, ::testing::ValuesIn(kSizes), pane_size_name);
