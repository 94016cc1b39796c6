// The real brindle in tmux, at 120×36 and 80×24: every provider of every app,
// imported from the live files a user keeps, opened in the edit form and
// saved with nothing changed leaves its record and every live file byte for
// byte as they were. A provider whose format needs the proxy opens showing
// it, and a save after a change of another field keeps that format.
#include <filesystem>
#include <map>

#include "console/tests/tui/pages_session.h"

using namespace pages_tmux;

namespace {

struct AppCase {
    const char* app;                    // the --app word
    const char* stored;                 // the app_type column
    std::vector<std::string> providers; // the names shown on the Providers page
};

const AppCase kApps[] = {
    {"claude", "claude", {"Claude Official", "default"}},
    {"codex", "codex", {"OpenAI Official", "default"}},
    {"gemini", "gemini", {"Google Official", "default"}},
    {"open-code", "opencode", {"Relay"}},
    {"open-claw", "openclaw", {"Claw One"}},
    {"hermes", "hermes", {"herm"}},
};

// The live files a user keeps, one set for every app: an OpenRouter Claude
// setup, a Codex relay on the chat wire API, a Gemini key, an OpenCode
// provider with a timeout and a second model, an OpenClaw and a Hermes one.
void write_live_files(const fs::path& home) {
    for (auto d : {".claude", ".codex", ".gemini", ".config/opencode", ".openclaw", ".hermes"})
        fs::create_directories(home / d);
    std::ofstream(home / ".claude" / "settings.json") << R"J({
  "env": {
    "ANTHROPIC_AUTH_TOKEN": "sk-or-abc",
    "ANTHROPIC_BASE_URL": "https://openrouter.example/api",
    "ANTHROPIC_MODEL": "anthropic/claude-sonnet-4"
  },
  "openrouter_compat_mode": true,
  "permissions": {"allow": ["Bash(ls)"]}
}
)J";
    std::ofstream(home / ".codex" / "config.toml") << R"(model_provider = "relay"
model = "qwen-max"

[model_providers.relay]
name = "relay"
base_url = "https://relay.example/v1"
wire_api = "chat"
requires_openai_auth = true
)";
    std::ofstream(home / ".codex" / "auth.json") << R"({"OPENAI_API_KEY":"sk-relay-1"})"
                                                 << "\n";
    std::ofstream(home / ".gemini" / ".env")
        << "GEMINI_API_KEY=g-key-1\nGOOGLE_GEMINI_BASE_URL=https://gem.example\nGEMINI_MODEL=gemini-2.5-pro\n";
    std::ofstream(home / ".gemini" / "settings.json") << R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})";
    std::ofstream(home / ".config" / "opencode" / "opencode.json") << R"({
  "$schema": "https://opencode.ai/config.json",
  "provider": {
    "relay": {
      "npm": "@ai-sdk/openai-compatible",
      "name": "Relay",
      "options": {"baseURL": "https://oc.example/v1", "apiKey": "sk-oc", "timeout": 60000},
      "models": {"m1": {"name": "Model One", "limit": {"context": 128000, "output": 4096}}, "m2": {"name": "Model Two"}}
    }
  }
}
)";
    std::ofstream(home / ".openclaw" / "openclaw.json") << R"({
  models: {
    mode: 'merge',
    providers: {
      claw: { baseUrl: 'https://claw.example/v1', apiKey: 'sk-claw', api: 'openai-completions', models: [{ id: 'c1', name: 'Claw One', contextWindow: 64000 }] },
    },
  },
}
)";
    std::ofstream(home / ".hermes" / "config.yaml") << R"(model:
  default: h1
  provider: custom
custom_providers:
  - name: herm
    base_url: https://herm.example/v1
    api_key: sk-herm
    api_mode: chat_completions
    models:
      - h1
)";
}

// Every regular file under the home but brindle's own folder, with its bytes.
std::map<std::string, std::string> live_files(const fs::path& home) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(home)) {
        const auto rel = fs::relative(e.path(), home).string();
        if (rel.starts_with(".brindle") || !e.is_regular_file()) continue;
        out[rel] = testing_support::read_file(e.path());
    }
    return out;
}

// A home whose providers were imported from the live files by the command line.
class ImportedHome : public tmux_test::HomeDriver {
public:
    ImportedHome() : HomeDriver("brindle-unchanged-save") {
        write_live_files(home());
        setup({"settings", "visible-apps", "set", "claude", "codex", "gemini", "open-code", "hermes", "open-claw"});
        for (const auto& a : kApps) setup({"--app", a.app, "provider", "list"});
    }
    void start(const std::string& app, int w, int h) {
        restart_server();
        start_pane(*this,
                   "env -u COLORTERM -u BRINDLE_COLOR_MODE HOME=" + quote(home().string()) + " BRINDLE_CONFIG_DIR=" +
                       quote(config().string()) + " BRINDLE_TEST_DISABLE_OPEN=1 TERM=xterm-256color NO_COLOR=1 " +
                       BRINDLE_BIN + " --app " + app + "; echo EXITED rc=$?; sleep 600",
                   w, h, work().string());
    }
    // Every column of the app's provider rows, as the database holds them.
    std::string records(const std::string& app_type) const {
        return sql("select * from providers where app_type='" + app_type + "' order by id;");
    }
    // The edit form of the provider named `name`, from anywhere on the Providers page.
    std::string open_edit_form(const std::string& name) {
        // A filter typed before is cleared first (Esc in the filter bar).
        keys("/");
        settled();
        keys("Escape");
        settled();
        keys("/");
        type(name);
        keys("Enter");
        settled();
        keys("e");
        wait_for("Edit Provider: ");
        return settled();
    }
};

using UnchangedSave = PaneSizes;

TEST_P(UnchangedSave, LeavesEveryRecordAndLiveFileAsTheyWere) {
    const auto [w, h] = GetParam();
    ImportedHome s;
    for (const auto& a : kApps) {
        SCOPED_TRACE(a.app);
        s.start(a.app, w, h);
        s.keys("Down Enter");
        s.wait_for("┌🔑 Providers");
        s.keys("Right");
        s.settled();
        for (const auto& name : a.providers) {
            SCOPED_TRACE(name);
            const std::string records = s.records(a.stored);
            const auto files = live_files(s.home());
            const std::string form = s.open_edit_form(name);
            if (std::string(a.app) == "claude" && name == "default") {
                // The OpenRouter flag is the provider's format: chat through the proxy.
                EXPECT_TRUE(has(row_holding(form, "API Format"), "OpenAI")) << form;
            }
            s.keys("C-s");
            s.toast("Provider edit flow finished.");
            s.wait_gone("Edit Provider: ");
            EXPECT_EQ(s.records(a.stored), records);
            EXPECT_EQ(live_files(s.home()), files);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, UnchangedSave, ::testing::ValuesIn(kSizes), pane_size_name);

// A change of the name alone keeps the route the proxy takes: the Codex relay
// stays on chat and the OpenRouter Claude provider on OpenAI Chat, as the
// proxy reads them after the save.
TEST(EditedSave, KeepsTheFormatTheProviderWasImportedWith) {
    ImportedHome s;
    for (const char* app : {"codex", "claude"}) {
        SCOPED_TRACE(app);
        s.start(app, 120, 36);
        s.keys("Down Enter");
        s.wait_for("┌🔑 Providers");
        s.keys("Right");
        s.settled();
        s.open_edit_form("default");
        // The Name row is first: Enter edits it, End goes past the text.
        s.keys("Enter End");
        s.type(" relay");
        s.keys("Enter");
        s.settled();
        s.keys("C-s");
        s.wait_for("Provider edit flow finished.");
        EXPECT_EQ(s.sql(std::string("select name, json_extract(meta,'$.apiFormat') from providers where app_type='") +
                        app + "' and id='default';"),
                  "default relay|openai_chat\n");
    }
    EXPECT_NE(testing_support::read_file(s.home() / ".codex" / "config.toml").find("wire_api = \"chat\""),
              std::string::npos);
}

} // namespace
