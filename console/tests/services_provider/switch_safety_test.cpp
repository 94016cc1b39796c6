// Switches that must not lose or mix anything: a provider's key never ends up
// in another provider's row, the files hold exactly the provider switched to
// (plus the user's own keys), switching back restores the files, and a switch
// interrupted half-way is finished or dropped at the next start.
#include <gtest/gtest.h>

#include "codex_config/codex_config.h"

#include <sys/stat.h>

#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "database/database.h"
#include "json/reader.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "services/provider/import.h"
#include "services/provider/live_holder.h"
#include "services/provider/switch.h"
#include "services/provider/switch_journal.h"
#include "device_settings/settings.h"
#include "console/tests/common/no_proxy.h"
#include "provider_state.h"
#include "testing/temp_env.h"
#include "console/tests/services_provider/test_names.h"

namespace fs = std::filesystem;

namespace {

// Takes std::string so that the results of claude() and codex() can be passed straight in, where
// make_provider is given C strings.
Provider make(const std::string& id, const std::string& settings) {
    return make_provider(id.c_str(), settings.c_str());
}

std::string claude(const std::string& key, const std::string& url) {
    return R"({"env":{"ANTHROPIC_AUTH_TOKEN":")" + key + R"(","ANTHROPIC_BASE_URL":")" + url + R"("}})";
}

std::string codex(const std::string& name, const std::string& key) {
    // This TOML text ends up inside a JSON string, so it is escaped twice. The C++ source \\\"
    // becomes \" in the JSON and a plain quote once that is parsed; \\n likewise becomes a line
    // break only after parsing.
    std::string config = "model_provider = \\\"" + name + "\\\"\\nmodel = \\\"m-" + name +
                         "\\\"\\n\\n[model_providers." + name + "]\\nname = \\\"" + name +
                         "\\\"\\nbase_url = \\\"https://" + name + ".example/v1\\\"\\nwire_api = \\\"responses\\\"\\n";
    return R"({"auth":{"OPENAI_API_KEY":")" + key + R"("},"config":")" + config + R"("})";
}

// Masks off the file type bits of st_mode, so the result compares directly with an octal mode such
// as 0600.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Fixture for tests that compare the live files with what is stored. The two reading helpers go to
// the database rather than to the config in memory, so a switch that updated memory alone would
// not pass.
class SwitchSafety : public NoProxyHome {
protected:
    // The first provider is current in every store.
    brindle::app_state::AppStatePtr state_with(AppType app, std::vector<Provider> providers) {
        // The list must not be empty, because front() is read before anything else. The device
        // setting is written separately from state_in, which gets the same id for the stores it
        // fills.
        EXPECT_TRUE(brindle::device_settings::set_current_provider(app, providers.front().id));
        return state_in(home(), app, providers, providers.front().id.c_str());
    }
    // What the database stores for a provider's key and address.
    sp::LiveIdentity stored_identity(brindle::app_state::AppState& s, AppType app, const std::string& id) {
        // Reads the rows afresh on each call, so the answer shows what a switch really saved and
        // not what an earlier call saw.
        auto all = brindle::database::dao::providers::get_all_providers(*s.db, brindle::core::app_id(app));
        EXPECT_TRUE(all);
        const Provider* p = all->find(id);
        // An id without a row gives a marker identity instead of a null dereference. It equals no
        // expected key and address, so the comparison fails and prints the id that was missing.
        return p ? sp::identity_of(app, p->settings_config) : sp::LiveIdentity{{"missing", id}};
    }
    std::string current_in_db(brindle::app_state::AppState& s, AppType app) {
        auto c = brindle::database::dao::providers::get_current_provider(*s.db, brindle::core::app_id(app));
        // Two layers are unwrapped: the first test covers a failed read, the second a database
        // without a current provider. Both give an empty string, which matches none of the ids
        // used in these tests.
        return c && *c ? **c : "";
    }
};

} // namespace

// The two providers keep their key in different variables, so a merge that merely overwrote
// matching names would leave ANTHROPIC_AUTH_TOKEN from a beside ANTHROPIC_API_KEY from b.
TEST_F(SwitchSafety, SwitchingBetweenProvidersAsksNothingAndLeavesNoForeignKey) {
    // The live file holds A plus the user's own settings; B uses the other key variable.
    write_file(
        home() / ".claude" / "settings.json",
        R"({"permissions":{"allow":["Bash"]},"env":{"ANTHROPIC_AUTH_TOKEN":"sk-a","ANTHROPIC_BASE_URL":"https://a",)"
        R"("ANTHROPIC_MODEL":"model-a","DISABLE_TELEMETRY":"1"}})");
    auto state = state_with(AppType::Claude,
                            {make("a", R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-a","ANTHROPIC_BASE_URL":"https://a",)"
                                       R"("ANTHROPIC_MODEL":"model-a"}})"),
                             make("b", R"({"env":{"ANTHROPIC_API_KEY":"sk-b","ANTHROPIC_BASE_URL":"https://b"}})")});
    // Fail would report any question: there must be none.
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "b", sp::LiveConflictPolicy::fail()));
    auto live = *brindle::json::parse(read_file(home() / ".claude" / "settings.json"));
    // Comparing the whole identity, not just b's key, also proves that a's token is gone: a
    // leftover ANTHROPIC_AUTH_TOKEN would be an extra entry and break the equality.
    EXPECT_EQ(sp::identity_of(AppType::Claude, live),
              (sp::LiveIdentity{{"ANTHROPIC_API_KEY", "sk-b"}, {"ANTHROPIC_BASE_URL", "https://b"}}));
    // Nothing in b overwrites ANTHROPIC_MODEL, so it has to be removed on the ground that a's row
    // holds it. DISABLE_TELEMETRY and permissions are in neither row, which makes them the user's
    // own, and they must stay.
    EXPECT_EQ(live.find("env")->find("ANTHROPIC_MODEL"), nullptr) << "a's model stayed";
    EXPECT_NE(live.find("env")->find("DISABLE_TELEMETRY"), nullptr);
    EXPECT_NE(live.find("permissions"), nullptr);

    // The way back starts with sk-b in the file while b is the outgoing provider. Both rows are
    // read again afterwards, since either could have taken up the other's key during the two
    // switches.
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "a", sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(stored_identity(*state, AppType::Claude, "a"),
              (sp::LiveIdentity{{"ANTHROPIC_AUTH_TOKEN", "sk-a"}, {"ANTHROPIC_BASE_URL", "https://a"}}));
    EXPECT_EQ(stored_identity(*state, AppType::Claude, "b"),
              (sp::LiveIdentity{{"ANTHROPIC_API_KEY", "sk-b"}, {"ANTHROPIC_BASE_URL", "https://b"}}));
    live = *brindle::json::parse(read_file(home() / ".claude" / "settings.json"));
    EXPECT_EQ(live.find("env")->find("ANTHROPIC_API_KEY"), nullptr) << "b's key stayed";
}

TEST_F(SwitchSafety, FilesThatHoldAnotherProviderAreNeverCopiedIntoTheRecordedOne) {
    // The device still names A while the file already holds B (a switch killed
    // between the live write and the device setting, before records existed).
    write_file(home() / ".claude" / "settings.json", claude("sk-b", "https://b"));
    // The helper records a as current, so the file alone says b. Copying the file into the current
    // provider's row without a look at its contents would put sk-b into a.
    auto state =
        state_with(AppType::Claude, {make("a", claude("sk-a", "https://a")), make("b", claude("sk-b", "https://b")),
                                     make("c", claude("sk-c", "https://c"))});
    // Under fail() this success also shows that contents matching another stored provider raise no
    // question. The next switch then leaves b in the ordinary way, which covers both a mismatched
    // and a matching start.
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "b", sp::LiveConflictPolicy::fail()));
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "c", sp::LiveConflictPolicy::fail()));
    for (const char* id : {"a", "b", "c"}) {
        sp::LiveIdentity want{{"ANTHROPIC_AUTH_TOKEN", std::string("sk-") + id},
                              {"ANTHROPIC_BASE_URL", std::string("https://") + id}};
        EXPECT_EQ(stored_identity(*state, AppType::Claude, id), want) << id;
    }
    EXPECT_EQ(*sp::identity_of_live_files(AppType::Claude),
              (sp::LiveIdentity{{"ANTHROPIC_AUTH_TOKEN", "sk-c"}, {"ANTHROPIC_BASE_URL", "https://c"}}));
}

TEST_F(SwitchSafety, HandEditedKeyIsTheOnlyQuestionAndKeepingItStopsTheSwitch) {
    // The user replaced A's token by hand; the model is as A wrote it.
    const std::string live = R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-hand","ANTHROPIC_BASE_URL":"https://a"}})";
    write_file(home() / ".claude" / "settings.json", live);
    auto state =
        state_with(AppType::Claude, {make("a", claude("sk-a", "https://a")), make("b", claude("sk-b", "https://b"))});
    std::vector<sp::LiveConflict> asked;
    // The callback's answer decides the field: false keeps the local value, true takes the
    // provider's. It records each question by reference, so asked has to outlive the policy.
    auto keep = sp::LiveConflictPolicy::ask_with([&](const sp::LiveConflict& c) -> brindle::error::Result<bool> {
        asked.push_back(c);
        return false;
    });
    auto r = sp::switch_provider(*state, AppType::Claude, "b", keep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key(), "provider.switch.local_value_kept");
    // The address differs from b's too, but it equals what a stored, so it counts as a's and is
    // replaced without asking. The hand-made token matches neither provider and is the one
    // question left.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].field, "env.ANTHROPIC_AUTH_TOKEN");
    // A refusal has to come before any effect: the file is byte for byte the same, the database
    // still names a, and sk-hand has not slipped into b's row.
    EXPECT_EQ(read_file(home() / ".claude" / "settings.json"), live);
    EXPECT_EQ(current_in_db(*state, AppType::Claude), "a");
    EXPECT_EQ(stored_identity(*state, AppType::Claude, "b"),
              (sp::LiveIdentity{{"ANTHROPIC_AUTH_TOKEN", "sk-b"}, {"ANTHROPIC_BASE_URL", "https://b"}}));

    // Answering with the provider's value (the default) switches.
    auto use =
        sp::LiveConflictPolicy::ask_with([](const sp::LiveConflict&) -> brindle::error::Result<bool> { return true; });
    // The same state is used again, so this also shows that the refused switch left nothing behind
    // that blocks a second attempt.
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "b", use));
    EXPECT_EQ(*sp::identity_of_live_files(AppType::Claude),
              (sp::LiveIdentity{{"ANTHROPIC_AUTH_TOKEN", "sk-b"}, {"ANTHROPIC_BASE_URL", "https://b"}}));
    EXPECT_EQ(brindle::device_settings::get_current_provider(AppType::Claude), "b");
}

TEST_F(SwitchSafety, CodexUserConfigSurvivesAddSwitchAndSwitchBackToTheImportedDefault) {
    // Comments, a quoted table name and an MCP server table are mixed in on purpose: they are the
    // parts that a parse followed by a fresh write would lose or reorder.
    const std::string config = "# my settings\napproval_policy = \"never\"\nmodel = \"gpt-5\"\n\n"
                               "[projects.\"/home/me/work\"]\ntrust_level = \"trusted\" # mine\n\n"
                               "[mcp_servers.mine]\ncommand = \"npx\"\nargs = [\"-y\", \"mine\"]\n";
    const std::string auth = "{\n  \"OPENAI_API_KEY\": \"sk-default\"\n}";
    write_file(home() / ".codex" / "config.toml", config);
    write_file(home() / ".codex" / "auth.json", auth);
    auto db = brindle::database::Database::init_at(home() / ".brindle" / "brindle.db");
    ASSERT_TRUE(db);
    auto state = no_proxy_state(*db, MultiAppConfig{});
    // The star checks the value inside the result and not merely the absence of an error. The live
    // files have to exist before this call, as they are what it imports.
    ASSERT_TRUE(*sp::import_live_config_as_default(*state, AppType::Codex));
    // Names the imported provider as current on this device, so that the first switch below leaves
    // "default" and later has it to return to.
    ASSERT_TRUE(brindle::device_settings::set_current_provider(AppType::Codex, std::string("default")));
    // The edit changes the config in memory; the persist call after it is what gives p a row in
    // the database.
    state->edit_config([&](MultiAppConfig& c) {
        c.ensure_manager(AppType::Codex).providers.insert_or_assign("p", make("p", codex("p", "sk-p")));
    });
    ASSERT_TRUE(state->persist_config_to_db());

    ASSERT_TRUE(sp::switch_provider(*state, AppType::Codex, "p", sp::LiveConflictPolicy::fail()));
    std::string text = read_file(home() / ".codex" / "config.toml");
    // The lines are searched together with their trailing comments, so a rewrite that kept the
    // values but dropped "# mine" would be caught.
    for (const char* kept : {"# my settings", "approval_policy = \"never\"", "[projects.\"/home/me/work\"]",
                             "trust_level = \"trusted\" # mine", "[mcp_servers.mine]", "args = [\"-y\", \"mine\"]"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " lost:\n" << text;
    EXPECT_NE(text.find("model_provider = \"p\""), std::string::npos) << text;
    // The imported model is the default provider's and not a user setting: p brings "m-p" in its
    // place, and the old value may not linger elsewhere in the file.
    EXPECT_EQ(text.find("gpt-5"), std::string::npos) << text;
    // The identity is joined from two files here: the key comes from auth.json, the provider name
    // and address from config.toml. Both must belong to p.
    EXPECT_EQ(*sp::identity_of_live_files(AppType::Codex),
              (sp::LiveIdentity{{"key", "sk-p"}, {"model_provider", "p"}, {"base_url", "https://p.example/v1"}}));

    ASSERT_TRUE(sp::switch_provider(*state, AppType::Codex, "default", sp::LiveConflictPolicy::fail()));
    // Compared as bytes, so blank lines, comments and the order of tables have to come back as
    // well as the values.
    EXPECT_EQ(read_file(home() / ".codex" / "config.toml"), config);
    EXPECT_EQ(read_file(home() / ".codex" / "auth.json"), auth);
    // And once more: the round trip is stable.
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Codex, "p", sp::LiveConflictPolicy::fail()));
    // A second round trip catches drift that one trip can hide, such as a default row altered
    // while it was being left or a blank line gained on each pass.
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Codex, "default", sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(read_file(home() / ".codex" / "config.toml"), config);
    EXPECT_EQ(read_file(home() / ".codex" / "auth.json"), auth);
}

// A provider brindle made writes its reasoning effort and response storage
// beside its own keys: switched to and back to the imported default, those go
// with it, and the user's own settings stay throughout.
TEST_F(SwitchSafety, CodexTemplateKeysLeaveWithTheProviderThatBroughtThem) {
    const std::string config = "# my settings\napproval_policy = \"never\"\nmodel = \"gpt-5\"\n";
    write_file(home() / ".codex" / "config.toml", config);
    write_file(home() / ".codex" / "auth.json", "{\n  \"OPENAI_API_KEY\": \"sk-default\"\n}");
    auto db = brindle::database::Database::init_at(home() / ".brindle" / "brindle.db");
    ASSERT_TRUE(db);
    auto state = no_proxy_state(*db, MultiAppConfig{});
    ASSERT_TRUE(*sp::import_live_config_as_default(*state, AppType::Codex));
    ASSERT_TRUE(brindle::device_settings::set_current_provider(AppType::Codex, std::string("default")));
    // The config text comes from build_provider_config_text and not from the codex() helper,
    // because the helper's text has no model_reasoning_effort and would leave this test nothing to
    // look for.
    brindle::json::Value settings = brindle::json::Value::object(
        {{"auth", brindle::json::Value::object({{"OPENAI_API_KEY", brindle::json::Value("sk-t")}})},
         {"config", brindle::json::Value(brindle::codex_config::build_provider_config_text(
                        "t", "m-t", "https://t.example/v1", "responses"))}});
    // The empty object is replaced on the next line. Assigning a built JSON value spares the
    // generated TOML from being escaped by hand.
    Provider t = make("t", "{}");
    t.settings_config = settings;
    state->edit_config([&](MultiAppConfig& c) { c.ensure_manager(AppType::Codex).providers.insert_or_assign("t", t); });
    ASSERT_TRUE(state->persist_config_to_db());

    ASSERT_TRUE(sp::switch_provider(*state, AppType::Codex, "t", sp::LiveConflictPolicy::fail()));
    std::string text = read_file(home() / ".codex" / "config.toml");
    // Makes the final check meaningful: the template's key must first be in the file before its
    // absence after the return says anything.
    EXPECT_NE(text.find("model_reasoning_effort = \"high\""), std::string::npos) << text;
    EXPECT_NE(text.find("approval_policy = \"never\""), std::string::npos) << text;
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Codex, "default", sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(read_file(home() / ".codex" / "config.toml"), config);
}

TEST_F(SwitchSafety, CodexSignInKeptInAuthJsonWhileTheKeyTravelsAsBearerToken) {
    // With the ChatGPT sign-in preserved, auth.json stays as it is (here with a
    // key of its own) and the provider's key goes into config.toml.
    ASSERT_TRUE(brindle::device_settings::locked_update(
        [](brindle::core::AppSettings& s) { s.preserve_codex_official_auth_on_switch = true; }));
    // The key in this file differs from both sk-p and sk-q, so the later checks can tell which of
    // the two files an identity was read from.
    const std::string auth = R"({"OPENAI_API_KEY":"sk-from-login","tokens":{"access_token":"at"}})";
    write_file(home() / ".codex" / "auth.json", auth);
    write_file(home() / ".codex" / "config.toml", "# mine\n");
    auto state =
        state_with(AppType::Codex, {make("a", "{}"), make("p", codex("p", "sk-p")), make("q", codex("q", "sk-q"))});
    auto r = sp::switch_provider(*state, AppType::Codex, "p", sp::LiveConflictPolicy::fail());
    ASSERT_TRUE(r) << r.error().to_string();
    // Leaving p is the delicate step: its live key sits in config.toml, while auth.json holds a
    // key that is not p's and must not be saved as such.
    r = sp::switch_provider(*state, AppType::Codex, "q", sp::LiveConflictPolicy::fail());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(read_file(home() / ".codex" / "auth.json"), auth);
    // The expected key is sk-q although auth.json still says sk-from-login, so the token in
    // config.toml has to win when the live identity is read.
    EXPECT_EQ(*sp::identity_of_live_files(AppType::Codex),
              (sp::LiveIdentity{{"key", "sk-q"}, {"model_provider", "q"}, {"base_url", "https://q.example/v1"}}));
    // p's row still holds its own key after p was left, and the last check makes sure that its
    // token did not stay behind in config.toml.
    EXPECT_EQ(stored_identity(*state, AppType::Codex, "p"),
              (sp::LiveIdentity{{"key", "sk-p"}, {"model_provider", "p"}, {"base_url", "https://p.example/v1"}}));
    EXPECT_EQ(read_file(home() / ".codex" / "config.toml").find("sk-p"), std::string::npos);
}

TEST_F(SwitchSafety, SwitchingBackToTheImportedClaudeDefaultRestoresTheFile) {
    const std::string original = "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash\"\n    ]\n  },\n"
                                 "  \"env\": {\n    \"ANTHROPIC_AUTH_TOKEN\": \"sk-default\",\n"
                                 "    \"ANTHROPIC_BASE_URL\": \"https://default\",\n    \"KEEP\": \"1\"\n  }\n}";
    write_file(home() / ".claude" / "settings.json", original);
    auto db = brindle::database::Database::init_at(home() / ".brindle" / "brindle.db");
    ASSERT_TRUE(db);
    auto state = no_proxy_state(*db, MultiAppConfig{});
    ASSERT_TRUE(*sp::import_live_config_as_default(*state, AppType::Claude));
    ASSERT_TRUE(brindle::device_settings::set_current_provider(AppType::Claude, std::string("default")));
    state->edit_config([&](MultiAppConfig& c) {
        // b uses the other key variable and adds a model, so restoring the file takes two
        // removals, ANTHROPIC_API_KEY and ANTHROPIC_MODEL, besides the return of the token and
        // address.
        c.ensure_manager(AppType::Claude)
            .providers.insert_or_assign("b", make("b", R"({"env":{"ANTHROPIC_API_KEY":"sk-b","ANTHROPIC_BASE_URL":)"
                                                       R"("https://b","ANTHROPIC_MODEL":"m-b"}})"));
    });
    ASSERT_TRUE(state->persist_config_to_db());
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "b", sp::LiveConflictPolicy::fail()));
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "default", sp::LiveConflictPolicy::fail()));
    auto back = *brindle::json::parse(read_file(home() / ".claude" / "settings.json"));
    // Compared as parsed JSON: the layout of the file may differ after the two switches, its
    // values may not.
    EXPECT_TRUE(back == *brindle::json::parse(original)) << read_file(home() / ".claude" / "settings.json");
    EXPECT_EQ(stored_identity(*state, AppType::Claude, "default"),
              (sp::LiveIdentity{{"ANTHROPIC_AUTH_TOKEN", "sk-default"}, {"ANTHROPIC_BASE_URL", "https://default"}}));
}

TEST_F(SwitchSafety, GeminiProviderVariablesOfTheOutgoingProviderLeaveTheEnvFile) {
    write_file(home() / ".gemini" / ".env", "GEMINI_API_KEY=ka\nGEMINI_MODEL=model-a\nOTHER=1\n");
    // Starts the file readable by others, so that the 0600 found at the end can be put down to the
    // switch.
    fs::permissions(home() / ".gemini" / ".env", fs::perms(0644));
    auto state = state_with(AppType::Gemini, {make("a", R"({"env":{"GEMINI_API_KEY":"ka","GEMINI_MODEL":"model-a"}})"),
                                              make("b", R"({"env":{"GEMINI_API_KEY":"kb"}})")});
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Gemini, "b", sp::LiveConflictPolicy::fail()));
    // Each line shows one case: the key changes from ka to kb where it stood, GEMINI_MODEL goes
    // because a has it and b does not, and OTHER stays because it is in neither row.
    EXPECT_EQ(read_file(home() / ".gemini" / ".env"), "GEMINI_API_KEY=kb\nOTHER=1\n");
    // A file that receives a key is the user's alone.
    EXPECT_EQ(mode_of(home() / ".gemini" / ".env"), 0600u);
}

TEST_F(SwitchSafety, GeminiSignInTypeFollowsTheProviderWithoutAQuestion) {
    // Neither provider's settings mention this sign-in type. Were it taken for a local edit,
    // fail() would turn the first switch into an error.
    write_file(home() / ".gemini" / "settings.json", R"({"security":{"auth":{"selectedType":"oauth-personal"}}})");
    auto state = state_with(AppType::Gemini, {make("google", "{}"), make("b", R"({"env":{"GEMINI_API_KEY":"kb"}})")});
    // The settings of this provider are empty, so they name no sign-in type. It is given its name
    // before being stored, and the return to it below expects "oauth-personal" again.
    state->edit_config(
        [](MultiAppConfig& c) { c.find_manager(AppType::Gemini)->providers.find("google")->name = "Google"; });
    ASSERT_TRUE(state->persist_config_to_db());
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Gemini, "b", sp::LiveConflictPolicy::fail()));
    auto doc = *brindle::json::parse(read_file(home() / ".gemini" / "settings.json"));
    EXPECT_EQ(doc.find("security")->find("auth")->find("selectedType")->as_string(), "gemini-api-key");
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Gemini, "google", sp::LiveConflictPolicy::fail()));
    doc = *brindle::json::parse(read_file(home() / ".gemini" / "settings.json"));
    EXPECT_EQ(doc.find("security")->find("auth")->find("selectedType")->as_string(), "oauth-personal");
    // Returning to the sign-in also has to take b's key out of the env file, not just change the
    // selected type.
    EXPECT_EQ(read_file(home() / ".gemini" / ".env").find("GEMINI_API_KEY"), std::string::npos);
}

TEST_F(SwitchSafety, ClaudeSettingsThatReceiveAKeyLoseGroupAndOtherAccess) {
    write_file(home() / ".claude" / "settings.json", R"({"theme":"dark"})");
    // The wider mode is set after the file is written and before the switch, which must narrow it
    // to the owner as it puts a key in.
    fs::permissions(home() / ".claude" / "settings.json", fs::perms(0644));
    auto state = state_with(AppType::Claude, {make("a", "{}"), make("b", claude("sk-b", "https://b"))});
    ASSERT_TRUE(sp::switch_provider(*state, AppType::Claude, "b", sp::LiveConflictPolicy::fail()));
    EXPECT_EQ(mode_of(home() / ".claude" / "settings.json"), 0600u);
}

TEST_F(SwitchSafety, AFailedWriteThatChangedNothingSaysSo) {
    write_file(home() / ".codex" / "config.toml", "model = \"x\"\n");
    auto state = state_with(AppType::Codex,
                            {make("a", R"({"auth":{},"config":"model = \"x\"\n"})"), make("p", codex("p", "sk-p"))});
    // Every write into ~/.codex fails, as in a read-only folder.
    brindle::live_common::set_write_failure_for_tests(
        [&](const fs::path& p) { return p.parent_path() == home() / ".codex"; });
    auto r = sp::switch_provider(*state, AppType::Codex, "p", sp::LiveConflictPolicy::fail());
    ASSERT_FALSE(r);
    const std::string text = r.error().to_string();
    EXPECT_NE(text.find("nothing was changed"), std::string::npos) << text;
    // Since no file was changed, there is nothing to put back, and the message must not report a
    // failed rollback even though a write back into this folder would fail as well.
    EXPECT_EQ(text.find("rollback failed"), std::string::npos) << text;
    EXPECT_EQ(current_in_db(*state, AppType::Codex), "a");
    // A record left here would make the next start treat this cleanly failed switch as an
    // interrupted one.
    EXPECT_FALSE(*sp::pending_switch(*state->db, AppType::Codex));
}

// The stores as a switch killed at each point leaves them, and the repair.
TEST_F(SwitchSafety, AnInterruptedSwitchIsFinishedOrDroppedAtTheNextStart) {
    struct Case {
        const char* name;
        const char* db_current; // what the database holds after the kill
        const char* live;       // whose values the file holds
    };
    // The switch under test goes from a to b. In the middle case the database and the file
    // disagree, so recovery has to change one of them; in the last only the device setting lags
    // behind.
    const Case cases[] = {
        {"killed before the database commit", "a", "a"},
        {"killed after the commit, before the live write", "b", "a"},
        {"killed after the live write, before the device setting", "b", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass begins with no database and no device settings. The folder is removed first
        // and the settings held in the process are reset after it, so nothing of the previous case
        // carries over.
        fs::remove_all(home() / ".brindle");
        brindle::device_settings::reset_for_tests();
        write_file(home() / ".claude" / "settings.json", R"({"theme":"dark","env":{"ANTHROPIC_AUTH_TOKEN":"sk-)" +
                                                             std::string(c.live) +
                                                             R"(","ANTHROPIC_BASE_URL":"https://)" + c.live + R"("}})");
        // A half-written temporary file beside the real one, as a kill during a write leaves it.
        // Recovery must delete it, which is checked at the end.
        write_file(home() / ".claude" / ("settings.json.tmp.999999999.1"), "half");
        auto state = state_with(AppType::Claude,
                                {make("a", claude("sk-a", "https://a")), make("b", claude("sk-b", "https://b"))});
        // The helper has made a current everywhere; this moves the database alone. The device
        // setting therefore stays at a in the three cases, as a kill before that last step leaves
        // it.
        ASSERT_TRUE(brindle::database::dao::providers::set_current_provider(*state->db, "claude", c.db_current));
        ASSERT_TRUE(state->reload_from_db()); // as the next start loads it
        // The record names the provider being switched to first and the one being left second.
        ASSERT_TRUE(sp::record_pending_switch(*state->db, AppType::Claude, {"b", "a"}));

        sp::recover_interrupted_switches(*state);

        // Whether the switch was finished or dropped is left open. What counts is that the device
        // setting and the live file agree with whichever provider the database names afterwards.
        const std::string now = current_in_db(*state, AppType::Claude);
        EXPECT_EQ(brindle::device_settings::get_current_provider(AppType::Claude), now);
        EXPECT_EQ(*sp::identity_of_live_files(AppType::Claude), stored_identity(*state, AppType::Claude, now));
        // Both rows are checked whatever the outcome, since repairing from a file that holds the
        // other provider could mix their keys.
        EXPECT_EQ(stored_identity(*state, AppType::Claude, "a"),
                  (sp::LiveIdentity{{"ANTHROPIC_AUTH_TOKEN", "sk-a"}, {"ANTHROPIC_BASE_URL", "https://a"}}));
        EXPECT_EQ(stored_identity(*state, AppType::Claude, "b"),
                  (sp::LiveIdentity{{"ANTHROPIC_AUTH_TOKEN", "sk-b"}, {"ANTHROPIC_BASE_URL", "https://b"}}));
        EXPECT_FALSE(*sp::pending_switch(*state->db, AppType::Claude));
        EXPECT_FALSE(fs::exists(home() / ".claude" / "settings.json.tmp.999999999.1"));
        // The user's own setting has to survive recovery too, so the file may not simply be
        // replaced by the provider's settings.
        EXPECT_NE(brindle::json::parse(read_file(home() / ".claude" / "settings.json"))->find("theme"), nullptr);
    }
}
