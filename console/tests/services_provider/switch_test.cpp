/*
 * Runs switching, deleting, removing from the live config and syncing against files in a test home
 * and a real database, then compares the places that must agree: live files, database, config in
 * memory and device settings. A test usually writes the live files, builds a state with its first
 * provider current, acts and reads the results back. Failures are injected by a hook that makes
 * chosen file writes fail or by SQLite triggers that abort row writes, and afterwards things must
 * read as before. The switches use a policy that turns a conflict into an error, so a success also
 * means that no question arose.
 */
#include <gtest/gtest.h>

#include "database/dao/provider_store.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "hermes_config/hermes_config.h"
#include "services/provider/delete.h"
#include "services/provider/switch.h"
#include "services/provider/sync.h"
#include "device_settings/settings.h"
#include "console/tests/common/no_proxy.h"
#include "testing/temp_env.h"
#include "console/tests/services_provider/provider_state.h"
#include "console/tests/services_provider/test_names.h"
#include "console/tests/common/json_text.h"

namespace {

// A pointer to the function, so settings held in a std::string have to be passed with c_str().
constexpr auto make = make_provider;

// The state built here leaves the device setting alone: it has no current provider until a switch
// or the test itself sets one, and the test of a failed live write relies on that.
class Switch : public NoProxyHome {
protected:
    // A state whose database and memory hold the providers, `current` first.
    brindle::app_state::AppStatePtr state_with(AppType app, std::vector<Provider> providers) {
        auto db = brindle::database::Database::init_at(home() / ".brindle" / "brindle.db");
        // The streamed message is evaluated only when the check fails, so error() is not called on
        // a good result.
        EXPECT_TRUE(db) << db.error().to_string();
        MultiAppConfig config;
        auto& m = config.ensure_manager(app);
        for (auto& p : providers) m.providers.insert_or_assign(p.id, p);
        // The list must hold at least one provider, as front() has no answer for an empty one.
        m.current = providers.front().id;
        // Starting from an empty config makes each provider a change to be written, so the
        // database and the config handed to the state begin equal.
        EXPECT_TRUE(brindle::database::dao::provider_store::write_changes(**db, {}, config));
        return no_proxy_state(*db, config);
    }

    // Asks the database and not the config in memory, so a test can tell when the two have parted.
    // A failed read and a missing current provider both give an empty string.
    std::string current_in_db(brindle::app_state::AppState& s, AppType app) {
        auto c = brindle::database::dao::providers::get_current_provider(*s.db, brindle::core::app_id(app));
        return c && *c ? **c : "";
    }
};

} // namespace

TEST_F(Switch, ClaudeSwitchMergesIntoSettingsAndKeepsUnknownKeys) {
    write_file(home() / ".claude" / "settings.json",
               R"({"permissions":{"allow":["Bash"]},"env":{"ANTHROPIC_BASE_URL":"https://a","KEEP":"1"}})");
    // b repeats a's address and adds a token and a model. The expected text thus shows where new
    // keys go: the token after KEEP at the end of env, the model at the end of the document.
    auto state = state_with(
        AppType::Claude,
        {make("a", R"({"env":{"ANTHROPIC_BASE_URL":"https://a"}})"),
         make("b", R"({"env":{"ANTHROPIC_BASE_URL":"https://a","ANTHROPIC_AUTH_TOKEN":"sk-b"},"model":"opus"})")});
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "b", sp::LiveConflictPolicy::fail()));
    // The file keeps the one-line form its user gave it.
    EXPECT_EQ(read_file(home() / ".claude" / "settings.json"),
              R"({"permissions":{"allow":["Bash"]},"env":{"ANTHROPIC_BASE_URL":"https://a","KEEP":"1",)"
              R"("ANTHROPIC_AUTH_TOKEN":"sk-b"},"model":"opus"})");
    // Memory, database and device setting each hold the current provider on their own, so each is
    // checked.
    EXPECT_EQ(state->config().find_manager(AppType::Claude)->current, "b");
    EXPECT_EQ(current_in_db(*state, AppType::Claude), "b");
    EXPECT_EQ(brindle::device_settings::get_current_provider(AppType::Claude), "b");
}

TEST_F(Switch, ConflictingLocalEditFailsBeforeAnythingChanges) {
    // a's row is empty, so this address belongs to no stored provider. As b wants another value
    // for the same field, it can only be a local edit, and the policy turns it into an error.
    const std::string live = R"({"env":{"ANTHROPIC_BASE_URL":"https://hand-edited"}})";
    write_file(home() / ".claude" / "settings.json", live);
    auto state =
        state_with(AppType::Claude, {make("a", "{}"), make("b", R"({"env":{"ANTHROPIC_BASE_URL":"https://b"}})")});
    auto r = sp::switch_provider(*state, AppType::Claude, "b", sp::LiveConflictPolicy::fail());
    ASSERT_FALSE(r);
    // Pins the whole message: a heading, then a line with the tool, file, dotted field and both
    // values.
    EXPECT_EQ(r.error().to_english_string(),
              "Live configuration has conflicting local changes:\n"
              "- claude settings.json env.ANTHROPIC_BASE_URL (local: https://hand-edited, brindle: https://b)");
    EXPECT_EQ(read_file(home() / ".claude" / "settings.json"), live);
    EXPECT_EQ(current_in_db(*state, AppType::Claude), "a");
    EXPECT_EQ(state->config().find_manager(AppType::Claude)->current, "a");
}

TEST_F(Switch, CodexSwitchEditsConfigInPlaceAndWritesAuth) {
    write_file(home() / ".codex" / "config.toml",
               "# my codex\nmodel_reasoning_effort = \"high\"\n\n[mcp_servers.ctx]\ncommand = \"npx\" # keep\n");
    // In this raw string \n and \" are JSON escapes; they become line breaks and quotes when the
    // settings are parsed.
    std::string settings =
        R"({"auth":{"OPENAI_API_KEY":"sk-p"},"config":"model_provider = \"p\"\nmodel = \"m\"\n\n[model_providers.p]\nname = \"p\"\nbase_url = \"https://p/v1\"\n"})";
    auto state = state_with(AppType::Codex, {make("a", R"({"auth":{},"config":""})"), make("p", settings.c_str())});
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Codex, "p", sp::LiveConflictPolicy::fail()));
    // The outgoing provider's live file held more than its own keys: that part
    // became the Codex common snippet, attached to both providers, and stays in
    // the file with its comments.
    EXPECT_EQ(state->config().common_config_snippets.codex,
              "# my codex\nmodel_reasoning_effort = \"high\"\n\n[mcp_servers.ctx]\ncommand = \"npx\" # keep");
    // The new top-level keys must stand before the first table header, because in TOML a key after
    // [mcp_servers.ctx] would belong to that table. The provider's own table can go at the end.
    EXPECT_EQ(read_file(home() / ".codex" / "config.toml"),
              "# my codex\nmodel_reasoning_effort = \"high\"\nmodel_provider = \"p\"\nmodel = \"m\"\n\n"
              "[mcp_servers.ctx]\ncommand = \"npx\" # keep\n\n[model_providers.p]\nname = \"p\"\nbase_url = "
              "\"https://p/v1\"\n");
    EXPECT_EQ(read_file(home() / ".codex" / "auth.json"), "{\n  \"OPENAI_API_KEY\": \"sk-p\"\n}");
}

TEST_F(Switch, GeminiSwitchWritesEnvSettingsAndAuthType) {
    write_file(home() / ".gemini" / "settings.json", R"({"mcpServers":{"x":{"command":"c"}}})");
    write_file(home() / ".gemini" / ".env", "# old\nOTHER=1\n");
    auto state = state_with(
        AppType::Gemini, {make("a", "{}"), make("g", R"({"env":{"GEMINI_API_KEY":"k","GEMINI_MODEL":"gemini-pro"}})")});
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Gemini, "g", sp::LiveConflictPolicy::fail()));
    // The user's comment and lines stay; the new variables come after them.
    EXPECT_EQ(read_file(home() / ".gemini" / ".env"), "# old\nOTHER=1\nGEMINI_API_KEY=k\nGEMINI_MODEL=gemini-pro\n");
    // The sign-in type is not in the provider's settings: it follows from the API key and is added
    // beside the user's mcpServers.
    EXPECT_EQ(read_file(home() / ".gemini" / "settings.json"),
              R"({"mcpServers":{"x":{"command":"c"}},"security":{"auth":{"selectedType":"gemini-api-key"}}})");
    auto s = brindle::device_settings::get_settings();
    // Asserted and not just expected, since the next line dereferences both levels. The chosen
    // type is kept in the device settings as well as in Gemini's file.
    ASSERT_TRUE(s.security && s.security->auth);
    EXPECT_EQ(s.security->auth->selected_type, "gemini-api-key");
}

TEST_F(Switch, FailedLiveWriteRestoresFilesDatabaseAndMemory) {
    const std::string config = "# mine\nmodel = \"old\"\n";
    // The space after the colon is deliberate: a file rebuilt from parsed JSON could lose it, and
    // the byte comparison below would show that.
    const std::string auth = "{\"OPENAI_API_KEY\": \"sk-old\"}";
    write_file(home() / ".codex" / "config.toml", config);
    write_file(home() / ".codex" / "auth.json", auth);
    std::string settings = R"({"auth":{"OPENAI_API_KEY":"sk-new"},"config":"model_provider = \"p\"\n"})";
    auto state = state_with(AppType::Codex, {make("a", "{}"), make("p", settings.c_str())});
    // Only config.toml fails, so auth.json can be written. Whichever file the switch takes first,
    // both must end with their old text.
    brindle::live_common::set_write_failure_for_tests([](const auto& p) { return p.filename() == "config.toml"; });
    auto r = sp::switch_provider(*state, AppType::Codex, "p", sp::LiveConflictPolicy::fail());
    ASSERT_FALSE(r);
    EXPECT_EQ(read_file(home() / ".codex" / "config.toml"), config);
    EXPECT_EQ(read_file(home() / ".codex" / "auth.json"), auth);
    EXPECT_EQ(current_in_db(*state, AppType::Codex), "a");
    EXPECT_EQ(state->config().find_manager(AppType::Codex)->current, "a");
    // Nothing set this before the switch, so a failed one must leave it empty and not name either
    // provider.
    EXPECT_EQ(brindle::device_settings::get_current_provider(AppType::Codex), std::nullopt);
}

TEST_F(Switch, FailedDatabaseSaveLeavesLiveFilesAndRestoresMemory) {
    const std::string live = R"({"env":{"KEEP":"1"}})";
    write_file(home() / ".claude" / "settings.json", live);
    auto state = state_with(AppType::Claude, {make("a", "{}"), make("b", R"({"env":{"X":"1"}})")});
    {
        // The lock is held just for this block and released before the switch, which has to use
        // the same database.
        auto guard = state->db->lock();
        ASSERT_TRUE(guard);
        // Every provider row write fails from now on.
        ASSERT_TRUE(guard->conn().exec(
            "CREATE TRIGGER injected_failure BEFORE UPDATE ON providers BEGIN SELECT RAISE(ABORT, 'injected'); END;"));
        // With updates and inserts both aborted, the save fails whichever way the row is written.
        ASSERT_TRUE(guard->conn().exec(
            "CREATE TRIGGER injected_failure2 BEFORE INSERT ON providers BEGIN SELECT RAISE(ABORT, 'injected'); END;"));
    }
    auto r = sp::switch_provider(*state, AppType::Claude, "b", sp::LiveConflictPolicy::fail());
    ASSERT_FALSE(r);
    // The trigger's own text in the error proves that the injected failure stopped the switch, and
    // not some earlier check.
    EXPECT_NE(r.error().to_string().find("injected"), std::string::npos);
    EXPECT_EQ(read_file(home() / ".claude" / "settings.json"), live);
    EXPECT_EQ(state->config().find_manager(AppType::Claude)->current, "a");
    EXPECT_EQ(current_in_db(*state, AppType::Claude), "a");
}

TEST_F(Switch, UnknownProviderAndProxyTakeover) {
    // The folder exists, so a missing settings.json at the end means that it was not written, not
    // that there was no place for it.
    std::filesystem::create_directories(home() / ".claude");
    auto state = state_with(AppType::Claude, {make("a", "{}"), make("b", "{}")});
    EXPECT_EQ(sp::switch_provider(*state, AppType::Claude, "zz", sp::LiveConflictPolicy::fail()).error().key(),
              "provider.not_found");

    std::string switched;
    auto proxy = std::make_shared<FakeProxy>();
    // While the proxy holds the live files, a switch is handed to its hot switch callback. The new
    // id must reach it and memory must follow, but settings.json must not appear.
    proxy->holds_files = true;
    proxy->on_hot_switch = [&](AppType, const std::string& id) -> brindle::error::Status {
        switched = id;
        return {};
    };
    state->proxy_service = proxy;
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "b", sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(switched, "b");
    EXPECT_EQ(state->config().find_manager(AppType::Claude)->current, "b");
    EXPECT_FALSE(std::filesystem::exists(home() / ".claude" / "settings.json"));
}

TEST_F(Switch, WithoutTheProxysAnswerASwitchStopsBeforeTouchingTheFiles) {
    const std::string live = R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-a"}})";
    write_file(home() / ".claude" / "settings.json", live);
    auto state =
        state_with(AppType::Claude, {make("a", live.c_str()), make("b", R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-b"}})")});
    // Without the service there is no telling whether a proxy holds the live files, so the switch
    // has to stop instead of assuming that none does.
    state->proxy_service = nullptr;
    auto r = sp::switch_provider(*state, AppType::Claude, "b", sp::LiveConflictPolicy::fail());
    ASSERT_FALSE(r);
    // The expected text says that the proxy service is not installed.
    EXPECT_NE(r.error().to_string().find("代理服务未安装"), std::string::npos) << r.error().to_string();
    EXPECT_EQ(read_file(home() / ".claude" / "settings.json"), live);
    EXPECT_EQ(state->config().find_manager(AppType::Claude)->current, "a");
    EXPECT_EQ(current_in_db(*state, AppType::Claude), "a");
}

TEST_F(Switch, DeleteRemovesFromLiveFileAndRestoresItWhenTheSaveFails) {
    const std::string live = R"({"provider":{"a":{"npm":"x"},"b":{"npm":"y"}},"theme":"t"})";
    write_file(home() / ".config" / "opencode" / "opencode.json", live);
    // OpenCode's file lists its providers side by side, so deleting b means editing the live file
    // as well as the row. a comes first and is current, which leaves b free to be deleted.
    auto state = state_with(AppType::OpenCode, {make("a", R"({"npm":"x"})"), make("b", R"({"npm":"y"})")});
    {
        auto guard = state->db->lock();
        ASSERT_TRUE(guard);
        // Aborts row deletions, so the delete fails in the database, and the file must then hold
        // its old text with b still in memory.
        ASSERT_TRUE(guard->conn().exec(
            "CREATE TRIGGER injected_failure BEFORE DELETE ON providers BEGIN SELECT RAISE(ABORT, 'injected'); END;"));
    }
    auto r = sp::delete_provider(*state, AppType::OpenCode, "b");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("injected"), std::string::npos);
    EXPECT_EQ(read_file(home() / ".config" / "opencode" / "opencode.json"), live);
    EXPECT_TRUE(state->config().find_manager(AppType::OpenCode)->providers.contains("b"));
    {
        auto guard = state->db->lock();
        // With the trigger gone the same delete is tried again, which also shows that the failed
        // attempt left the state usable.
        ASSERT_TRUE(guard->conn().exec("DROP TRIGGER injected_failure;"));
    }
    ASSERT_TRUE(sp::delete_provider(*state, AppType::OpenCode, "b"));
    auto doc = *brindle::json::parse(read_file(home() / ".config" / "opencode" / "opencode.json"));
    EXPECT_EQ(doc.find("provider")->find("b"), nullptr);
    EXPECT_FALSE(state->config().find_manager(AppType::OpenCode)->providers.contains("b"));
}

TEST_F(Switch, DeletingTheCurrentProviderIsRefused) {
    std::filesystem::create_directories(home() / ".claude");
    auto state = state_with(AppType::Claude, {make("a", "{}"), make("b", "{}")});
    // The refusal is recognised by its key and not its wording. Deleting b afterwards shows that
    // it concerns the current provider and not this tool as a whole.
    EXPECT_EQ(sp::delete_provider(*state, AppType::Claude, "a").error().key(), "provider.delete.current");
    ASSERT_TRUE(sp::delete_provider(*state, AppType::Claude, "b"));
    EXPECT_EQ(current_in_db(*state, AppType::Claude), "a");
}

TEST_F(Switch, SyncWritesEveryToolOrPutsAllFilesBack) {
    const std::string claude = R"({"env":{"KEEP":"1"}})";
    write_file(home() / ".claude" / "settings.json", claude);
    const std::string opencode = R"({"provider":{}})";
    write_file(home() / ".config" / "opencode" / "opencode.json", opencode);
    auto state = state_with(AppType::Claude, {make("a", R"({"env":{"X":"1"}})")});
    // No persist call follows, so o exists in memory alone; the sync that writes it below
    // therefore works from that config.
    state->edit_config([](MultiAppConfig& c) {
        c.ensure_manager(AppType::OpenCode).providers.insert_or_assign("o", make("o", R"({"npm":"x"})"));
    });
    // state_with does not set this, so the device's choice for Claude is made here before the
    // sync.
    ASSERT_TRUE(brindle::device_settings::set_current_provider(AppType::Claude, std::string("a")));

    // The OpenCode write fails after Claude's file was written: both come back.
    brindle::live_common::set_write_failure_for_tests([](const auto& p) { return p.filename() == "opencode.json"; });
    ASSERT_FALSE(sp::sync_current_to_live(*state));
    EXPECT_EQ(read_file(home() / ".claude" / "settings.json"), claude);
    EXPECT_EQ(read_file(home() / ".config" / "opencode" / "opencode.json"), opencode);

    // The hook stays in force until it is replaced; without this reset the second sync would fail
    // like the first.
    brindle::live_common::set_write_failure_for_tests(nullptr);
    ASSERT_TRUE(sp::sync_current_to_live(*state));
    EXPECT_NE(read_file(home() / ".claude" / "settings.json").find("\"X\":\"1\""), std::string::npos);
    EXPECT_NE(read_file(home() / ".config" / "opencode" / "opencode.json").find("\"o\""), std::string::npos);
}

TEST_F(Switch, HermesSwitchAddsTheProviderAndPointsTheModelSection) {
    // Kept apart because this text, comment included, must still open the file unchanged after the
    // switch.
    const std::string head = "# hermes\nterminal:\n  backend: local\n";
    write_file(home() / ".hermes" / "config.yaml", head + "model:\n  default: old\n  provider: x\n");
    // The only provider is also the current one, so this shows that switching to the provider
    // already in use still writes the file.
    auto state = state_with(AppType::Hermes, {make("h", R"({"base_url":"http://h/v1","models":[{"id":"m1"}]})")});
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Hermes, "h", sp::LiveConflictPolicy::fail()));
    auto text = read_file(home() / ".hermes" / "config.yaml");
    // rfind with position 0 equals 0 only if the text starts with the given string. The default
    // model becomes m1, the id of the provider's listed model, and the provider changes from x to
    // h.
    EXPECT_EQ(text.rfind(head + "model:\n  default: m1\n  provider: h\n", 0), 0u) << text;
    EXPECT_NE(text.find("custom_providers:\n  - base_url: http://h/v1\n"), std::string::npos) << text;
    EXPECT_EQ(*brindle::hermes_config::read_live_settings(), "h");
    // The named copy keeps the reference taken on the next line valid to the end of the test.
    const MultiAppConfig config = state->config();
    const auto& stored = *config.find_manager(AppType::Hermes)->providers.find("h");
    ASSERT_TRUE(stored.meta);
    EXPECT_EQ(stored.meta->live_config_managed, true);
}

TEST_F(Switch, RemovingFromLiveConfigKeepsTheProviderStored) {
    // Written with a comment, unquoted keys, single quotes and trailing commas, so the file has to
    // be read as JSON5 and edited in place.
    write_file(home() / ".openclaw" / "openclaw.json",
               "{\n  // mine\n  models: { mode: 'merge', providers: { p: { baseUrl: 'u', models: [{ id: 'm' }] } } },\n"
               "  agents: { defaults: { model: { primary: 'p/m' } } },\n}\n");
    auto state = state_with(AppType::OpenClaw, {make("p", R"({"baseUrl":"u","models":[{"id":"m"}]})")});
    // The default agent's primary model is 'p/m', which belongs to p; removing p would leave that
    // setting pointing at nothing, so it is refused.
    EXPECT_EQ(sp::remove_from_live_config(*state, AppType::OpenClaw, "p").error().key(),
              "provider.remove_from_config.openclaw_default");
    // Claude is turned down as a tool before the id matters: this state holds no provider p for
    // it.
    EXPECT_EQ(sp::remove_from_live_config(*state, AppType::Claude, "p").error().key(),
              "provider.remove_from_live_config.unsupported");
    // The same file without the agents section, so p is no longer in use and may go.
    write_file(
        home() / ".openclaw" / "openclaw.json",
        "{\n  // mine\n  models: { mode: 'merge', providers: { p: { baseUrl: 'u', models: [{ id: 'm' }] } } },\n}\n");
    ASSERT_TRUE(sp::remove_from_live_config(*state, AppType::OpenClaw, "p"));
    auto text = read_file(home() / ".openclaw" / "openclaw.json");
    EXPECT_NE(text.find("// mine"), std::string::npos);
    EXPECT_EQ(text.find("baseUrl"), std::string::npos) << text;
    const MultiAppConfig config = state->config();
    const auto& stored = *config.find_manager(AppType::OpenClaw)->providers.find("p");
    // The provider is still stored, but marked as no longer being in the live file; a successful
    // switch sets the same mark to true for Hermes.
    EXPECT_EQ(stored.meta->live_config_managed, false);
}
