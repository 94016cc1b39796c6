// A sandbox with three providers per switch-mode tool (each with its own key
// and address), the tools' live files holding provider "a" next to the user's
// own settings, and readers of every store to check that they agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "database/database.h"
#include "json/reader.h"
#include "pty_driver.h"
#include "run_brindle.h"
#include "services/provider/live_holder.h"
#include "testing/temp_env.h"

namespace switch_test {

namespace fs = std::filesystem;
using brindle::core::AppType;
using brindle::services::provider::LiveIdentity;

// Seeds a private home and config folder in which the database, the device settings and the tools'
// live files start out on provider "a", then lets tests run programs there and read the stores
// back. The text builders derive a provider's settings from its id alone, so the function that
// seeds a store also gives the value expected of it later. A Stores object has to exist before the
// live files are read, since its constructor sets the environment this process reads them through.
// The id "a" must stay in this list, as the constructor makes it current.
inline const std::vector<std::string> kIds = {"a", "b", "c"};

// `argv` (brindle, or a program that runs it) on a pseudo-terminal with the
// sandbox's environment.
inline std::unique_ptr<cli_test::PtyProcess> start_in_terminal(const cli_test::Sandbox& box,
                                                               std::vector<std::string> argv) {
    return std::make_unique<cli_test::PtyProcess>(
        argv,
        cli_test::PtyProcess::Env{{"HOME", box.home().string()},
                                  {"BRINDLE_CONFIG_DIR", box.config().string()},
                                  {"BRINDLE_LOG", std::nullopt},
                                  {"NO_COLOR", "1"},
                                  {"TERM", "xterm"}},
        box.dir.path());
}

inline std::string claude_settings(const std::string& id) {
    return R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-claude-)" + id + R"(","ANTHROPIC_BASE_URL":"https://)" + id +
           R"(.claude.example"}})";
}
// The id also becomes a bare key in the table header, as in [model_providers.b], so a dot in it
// would name a nested table. The two top-level keys come before that header because TOML gives
// keys after a header to its table.
inline std::string codex_config(const std::string& id) {
    return "model_provider = \"" + id + "\"\nmodel = \"m-" + id + "\"\n\n[model_providers." + id + "]\nname = \"" + id +
           "\"\nbase_url = \"https://" + id + ".codex.example/v1\"\nwire_api = \"responses\"\n";
}
// The TOML travels as a JSON string, so its quotes and line ends are escaped: model = "m-b"
// becomes model = \"m-b\" followed by \n. No other character is escaped, which is enough for plain
// ids.
inline std::string codex_settings(const std::string& id) {
    std::string text = codex_config(id), escaped;
    for (char c : text) {
        if (c == '"') escaped += "\\\"";
        else if (c == '\n') escaped += "\\n";
        else escaped += c;
    }
    return R"({"auth":{"OPENAI_API_KEY":"sk-codex-)" + id + R"("},"config":")" + escaped + R"("})";
}
inline std::string gemini_settings(const std::string& id) {
    return R"({"env":{"GEMINI_API_KEY":"gk-)" + id + R"(","GOOGLE_GEMINI_BASE_URL":"https://)" + id +
           R"(.gemini.example"}})";
}

// Whatever is neither Claude nor Codex gets Gemini's settings, so a new app needs its own branch
// here.
inline std::string settings_of(AppType app, const std::string& id) {
    return app == AppType::Claude  ? claude_settings(id)
           : app == AppType::Codex ? codex_settings(id)
                                   : gemini_settings(id);
}

// What each provider's key and address must stay.
inline LiveIdentity expected_identity(AppType app, const std::string& id) {
    // Takes the same identity_of path as the stored settings in expect_consistent, so both sides
    // of that comparison are extracted alike.
    return brindle::services::provider::identity_of(app, *brindle::json::parse(settings_of(app, id)));
}

// The Sandbox base is built before env and the constructor body, so home() and config() can be
// used there, and env is destroyed before the base.
struct Stores : cli_test::Sandbox {
    testing_support::ScopedEnv env;

    Stores() {
        // The readers of this process look at the sandbox's files.
        env.set("HOME", home().string());
        env.set("BRINDLE_CONFIG_DIR", config().string());
        // With a value here, a tool's folder could lie outside the sandbox's home, where the files
        // written below would not be found.
        env.set("CODEX_HOME", std::nullopt);
        env.set("CLAUDE_CONFIG_DIR", std::nullopt);
        for (auto d : {".claude", ".codex", ".gemini"}) fs::create_directories(home() / d);
        fs::create_directories(config());
        {
            // The handle lives only in this block, so the constructor keeps none when a test
            // starts brindle. The checks are EXPECT because gtest's ASSERT macros cannot be used
            // in a constructor.
            auto db = brindle::database::Database::init_at(config() / "brindle.db");
            EXPECT_TRUE(db) << db.error().to_string();
            for (AppType app : {AppType::Claude, AppType::Codex, AppType::Gemini}) {
                // The ids repeat under each app, giving nine providers, so a row is told apart by
                // app and id together.
                for (const auto& id : kIds) {
                    brindle::core::Provider p;
                    p.id = id;
                    p.name = "Provider " + id;
                    p.settings_config = *brindle::json::parse(settings_of(app, id));
                    EXPECT_TRUE(brindle::database::dao::providers::save_provider(**db, brindle::core::app_id(app), p));
                }
                EXPECT_TRUE(
                    brindle::database::dao::providers::set_current_provider(**db, brindle::core::app_id(app), "a"));
            }
        }
        // The env part equals claude_settings("a"); "theme" belongs to no provider and is what
        // expect_user_settings_kept looks for.
        testing_support::write_file(
            home() / ".claude" / "settings.json",
            R"({"theme":"dark","env":{"ANTHROPIC_AUTH_TOKEN":"sk-claude-a","ANTHROPIC_BASE_URL":"https://a.claude.example"}})");
        // approval_policy has to precede codex_config, or it would fall into the
        // [model_providers.a] table.
        testing_support::write_file(home() / ".codex" / "config.toml",
                                    "# the user's own\napproval_policy = \"never\"\n" + codex_config("a") +
                                        "\n[projects.\"/work\"]\ntrust_level = \"trusted\"\n");
        testing_support::write_file(home() / ".codex" / "auth.json", R"({"OPENAI_API_KEY":"sk-codex-a"})");
        testing_support::write_file(home() / ".gemini" / ".env",
                                    "GEMINI_API_KEY=gk-a\nGOOGLE_GEMINI_BASE_URL=https://a.gemini.example\nOTHER=1\n");
        // Must name the same provider as set_current_provider above, or expect_consistent fails
        // before any switch.
        testing_support::write_file(
            config() / "settings.json",
            R"({"currentProviderClaude":"a","currentProviderCodex":"a","currentProviderGemini":"a"})");
    }

    // A program other than brindle (strace running it) with the sandbox's environment.
    testing_support::ProcessResult run_argv(std::vector<std::string> argv) const {
        testing_support::ChildOptions o;
        o.argv = std::move(argv);
        o.env = {{"HOME", home().string()},
                 {"BRINDLE_CONFIG_DIR", config().string()},
                 {"BRINDLE_LOG", std::nullopt},
                 {"NO_COLOR", "1"}};
        o.cwd = dir.path();
        return testing_support::run_process(std::move(o), {});
    }

    // Opens the database on each call, so it sees what a child process has written. A failed read,
    // no current provider and an empty id all give "".
    std::string db_current(AppType app) const {
        auto db = brindle::database::Database::init_at(config() / "brindle.db");
        auto c = brindle::database::dao::providers::get_current_provider(**db, brindle::core::app_id(app));
        return c && *c ? **c : "";
    }

    std::string device_current(AppType app) const {
        auto doc = brindle::json::parse(testing_support::read_file(config() / "settings.json"));
        const char* key = app == AppType::Claude  ? "currentProviderClaude"
                          : app == AppType::Codex ? "currentProviderCodex"
                                                  : "currentProviderGemini";
        // A file that does not parse, a missing key and a value that is not a string all end as
        // "", so a comparison with an id fails without a crash.
        const brindle::json::Value* v = doc && doc->is_object() ? doc->find(key) : nullptr;
        return v && v->is_string() ? v->as_string() : "";
    }

    // Every store agrees and nothing was mixed; failures name the app.
    void expect_consistent(AppType app, const std::string& context) const {
        SCOPED_TRACE(context + " (" + std::string(brindle::core::app_id(app)) + ")");
        auto db = brindle::database::Database::init_at(config() / "brindle.db");
        // An ASSERT leaves only this method; the calling test goes on.
        ASSERT_TRUE(db);
        auto all = brindle::database::dao::providers::get_all_providers(**db, brindle::core::app_id(app));
        ASSERT_TRUE(all);
        // Checks the other providers as well as the current one, which shows a key saved into the
        // wrong provider. After a test stores a hand-edited key, such as sk-by-hand-0001 in "a",
        // this check no longer fits.
        for (const auto& id : kIds) {
            const brindle::core::Provider* p = all->find(id);
            ASSERT_NE(p, nullptr) << id;
            EXPECT_EQ(brindle::services::provider::identity_of(app, p->settings_config), expected_identity(app, id))
                << "provider " << id << " lost its own key or address";
        }
        auto current = brindle::database::dao::providers::get_current_provider(**db, brindle::core::app_id(app));
        ASSERT_TRUE(current && *current);
        EXPECT_EQ(device_current(app), **current) << "device settings and database disagree";
        auto live = brindle::services::provider::identity_of_live_files(app);
        ASSERT_TRUE(live);
        // The identity holds key and address together, so b's key beside a's address fails here
        // even when both current ids say "b".
        EXPECT_EQ(*live, expected_identity(app, **current)) << "the live files do not hold the current provider";
        auto record = brindle::database::dao::settings::get_setting(**db, "pending_live_switch_" +
                                                                              std::string(brindle::core::app_id(app)));
        // Separates a failed read from an absent record: the outer result must succeed and the
        // inner value be empty.
        ASSERT_TRUE(record);
        EXPECT_FALSE(*record) << "a switch record was left";
    }

    // Searches the text for entries the constructor wrote. For Claude only the key "theme" is
    // sought, not its value, while the Codex lines must keep their exact spacing.
    void expect_user_settings_kept() const {
        EXPECT_NE(testing_support::read_file(home() / ".claude" / "settings.json").find("\"theme\""),
                  std::string::npos);
        const std::string toml = testing_support::read_file(home() / ".codex" / "config.toml");
        EXPECT_NE(toml.find("approval_policy = \"never\""), std::string::npos) << toml;
        EXPECT_NE(toml.find("[projects.\"/work\"]"), std::string::npos) << toml;
        EXPECT_NE(testing_support::read_file(home() / ".gemini" / ".env").find("OTHER=1"), std::string::npos);
    }

    std::vector<std::string> temp_files() const {
        std::vector<std::string> found;
        for (const fs::path& folder : {home() / ".claude", home() / ".codex", home() / ".gemini", config()}) {
            // A folder that cannot be opened sets ec instead of throwing and adds nothing.
            // Subfolders are not searched.
            std::error_code ec;
            for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it)
                if (it->path().filename().string().find(".tmp.") != std::string::npos)
                    found.push_back(it->path().string());
        }
        return found;
    }
};

} // namespace switch_test
