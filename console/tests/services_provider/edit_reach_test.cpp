// An edit writes only what it changed into a tool's files: read back by each
// tool's own reader (JSON, tomllib, python-dotenv, json5, PyYAML), a file
// holds after the edit what it held before with the one changed value, and
// an edit that changes nothing the files hold leaves them byte for byte.
#include <gtest/gtest.h>

#include "console/tests/common/dotenv_read.h"
#include "console/tests/common/node_json5.h"
#include "console/tests/common/pyyaml.h"
#include "console/tests/common/tool_reader.h"
#include "console/tests/services_provider/provider_state.h"
#include "console/tests/services_provider/test_names.h"
#include "device_settings/settings.h"
#include "services/provider/edit.h"

namespace {

namespace fs = std::filesystem;

std::string python_read(const fs::path& file, const char* how) {
    return test_common::tool_reader_output("/usr/bin/python3", "-c",
                                           std::string("import sys, json, tomllib\n"
                                                       "d = ") +
                                               how + "\nprint(repr(d))\n",
                                           {file.string()});
}

std::string json_read(const fs::path& file) {
    return python_read(file, "json.load(open(sys.argv[1], encoding='utf-8'))");
}

std::string toml_read(const fs::path& file) {
    return python_read(file, "tomllib.load(open(sys.argv[1], 'rb'))");
}

struct LiveFile {
    const char* path; // under the home
    const char* text; // as the user left it: comments, layout and values of their own
    std::string (*read)(const fs::path&);
};

std::string read_json5(const fs::path& f) {
    return test_common::json5_read(f);
}
std::string read_yaml(const fs::path& f) {
    return test_common::pyyaml_read(f);
}
std::string read_env(const fs::path& f) {
    return test_common::dotenv_read(f);
}

struct Case {
    AppType app;
    const char* settings; // the provider as stored (its URL is `url`)
    std::vector<LiveFile> files;
    const char* url;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const Case kCases[] = {
    {AppType::Claude,
     R"({"env":{"ANTHROPIC_BASE_URL":"https://p.example","ANTHROPIC_AUTH_TOKEN":"sk-p","ANTHROPIC_MODEL":"m1"}})",
     {{".claude/settings.json",
       "{\n    \"theme\": \"dark\",\n    \"env\": {\n        \"ANTHROPIC_MODEL\": \"mine\",\n"
       "        \"ANTHROPIC_AUTH_TOKEN\": \"sk-p\",\n        \"ANTHROPIC_BASE_URL\": \"https://p.example\",\n"
       "        \"MY_OWN\": \"1\"\n    },\n    \"permissions\": {\"allow\": [\"Bash(ls)\"]}\n}\n",
       json_read}},
     "https://p.example"},
    {AppType::Codex,
     R"({"auth":{"OPENAI_API_KEY":"sk-p"},"config":"model_provider = \"p\"\nmodel = \"m1\"\n\n[model_providers.p]\nname = \"p\"\nbase_url = \"https://p.example/v1\"\nwire_api = \"responses\"\n"})",
     {{".codex/config.toml",
       "# mine\nmodel_provider = \"p\"\nmodel = \"mine\"   # chosen by hand\napproval_policy = \"never\"\n\n"
       "[model_providers.p]\nname = \"p\"\nbase_url = \"https://p.example/v1\"\nwire_api = \"responses\"\n\n"
       "[projects.\"/work\"]\ntrust_level = \"trusted\"\n",
       toml_read},
      {".codex/auth.json", "{\"OPENAI_API_KEY\":   \"sk-p\"}\n", json_read}},
     "https://p.example/v1"},
    {AppType::Gemini,
     R"({"env":{"GEMINI_API_KEY":"k1","GOOGLE_GEMINI_BASE_URL":"https://g.example","GEMINI_MODEL":"gemini-2.5-pro"},"config":{}})",
     {{".gemini/.env",
       "# mine\nGEMINI_API_KEY=k1\nGOOGLE_GEMINI_BASE_URL=https://g.example\nGEMINI_MODEL=mine\nOTHER=1\n", read_env},
      {".gemini/settings.json",
       "{\n  \"theme\": \"Dark\",\n  \"security\": {\"auth\": {\"selectedType\": \"gemini-api-key\"}}\n}\n",
       json_read}},
     "https://g.example"},
    {AppType::OpenCode,
     R"({"npm":"@ai-sdk/openai-compatible","name":"P","options":{"baseURL":"https://o.example/v1","apiKey":"k"},"models":{"m1":{"name":"M1"}}})",
     {{".config/opencode/opencode.json",
       "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"theme\": \"x\",\n  \"provider\": {\n"
       "    \"p\": {\"npm\": \"@ai-sdk/openai-compatible\", \"name\": \"P\",\n"
       "      \"options\": {\"baseURL\": \"https://o.example/v1\", \"apiKey\": \"k\"},\n"
       "      \"models\": {\"m1\": {\"name\": \"Mine\"}}}\n  }\n}\n",
       json_read}},
     "https://o.example/v1"},
    {AppType::OpenClaw,
     R"({"baseUrl":"https://c.example/v1","apiKey":"k","api":"openai-completions","models":[{"id":"m1","name":"M1","contextWindow":128000}]})",
     {{".openclaw/openclaw.json",
       "{\n  // mine\n  agents: {defaults: {model: {primary: 'p/m1'}}},\n  models: {\n    mode: 'merge',\n"
       "    providers: {\n      p: {baseUrl: 'https://c.example/v1', apiKey: 'k', api: 'openai-completions',\n"
       "          models: [{id: 'm1', name: 'Mine', contextWindow: 128000}]},\n    },\n  },\n}\n",
       read_json5}},
     "https://c.example/v1"},
    {AppType::Hermes,
     R"({"base_url":"https://h.example/v1","api_key":"k","models":{"m1":{}}})",
     {{".hermes/config.yaml",
       "# mine\nmodel:\n  default: m1\n  provider: custom\ncustom_providers:\n- name: p\n"
       "  base_url: https://h.example/v1   # endpoint\n  api_key: k\n  model: m1\n  models:\n    m1: {}\n"
       "  rate_limit_delay: 3  # by hand\n",
       read_yaml}},
     "https://h.example/v1"},
};

class EditReach : public NoProxyHome {
protected:
    brindle::app_state::AppStatePtr start(const Case& c) {
        for (const auto& f : c.files) {
            fs::create_directories((home() / f.path).parent_path());
            write_file(home() / f.path, f.text);
        }
        const bool switched = c.app == AppType::Claude || c.app == AppType::Codex || c.app == AppType::Gemini;
        auto state = state_in(home(), c.app, {make_provider("p", c.settings)}, switched ? "p" : "");
        if (switched) {
            EXPECT_TRUE(brindle::device_settings::set_current_provider(c.app, "p"));
        }
        return state;
    }
    Provider stored(brindle::app_state::AppState& state, AppType app) {
        return *state.config().find_manager(app)->providers.find("p");
    }
};

const auto kFail = sp::LiveConflictPolicy::fail();

} // namespace

// Saving the provider as it stands, or with only a new name or note, writes
// no file: every one stays byte for byte, its comments and layout too.
TEST_F(EditReach, AnEditThatChangesNothingTheFilesHoldLeavesThemByteForByte) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(brindle::core::app_id(c.app));
        auto state = start(c);
        for (int variant = 0; variant < 3; ++variant) {
            Provider p = stored(*state, c.app);
            if (variant == 1) p.name = "Renamed";
            if (variant == 2) p.notes = "a note";
            auto saved = sp::update_provider(*state, c.app, p, kFail);
            ASSERT_TRUE(saved) << variant << ": " << saved.error().to_string();
            for (const auto& f : c.files) EXPECT_EQ(read_file(home() / f.path), f.text) << variant << " " << f.path;
        }
        EXPECT_EQ(stored(*state, c.app).notes, "a note");
    }
}

// A new address reaches the files as that one value: the tool reads back
// everything else as it was, the values the user changed by hand there included.
TEST_F(EditReach, AChangedAddressReachesOnlyItsOwnKey) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(brindle::core::app_id(c.app));
        auto state = start(c);
        std::vector<std::string> before;
        for (const auto& f : c.files) before.push_back(f.read(home() / f.path));
        Provider p = stored(*state, c.app);
        const std::string moved = "https://moved.example/v9";
        p.settings_config = *brindle::json::parse(replaced(c.settings, c.url, moved));
        auto saved = sp::update_provider(*state, c.app, p, kFail);
        ASSERT_TRUE(saved) << saved.error().to_string();
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const auto& f = c.files[i];
            EXPECT_EQ(f.read(home() / f.path), replaced(before[i], c.url, moved)) << f.path;
        }
    }
}
