// The isolated brindle database as the desktop program keeps it: real
// databases made by the real `brindle` of this tree, read back through it.
#include "pavo_runtime/bridge/brindle_folders.h"
#include "pavo_runtime/bridge/current_provider.h"
#include "pavo_runtime/bridge/key_fingerprint.h"
#include "pavo_runtime/bridge/managed_provider.h"
#include "pavo_runtime/bridge/provider_sync.h"
#include "pavo_runtime/bridge/provider_toml.h"
#include "pavo_runtime/bridge/sign_out.h"
#include "pavo_runtime/bridge/takeover_listeners.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include "billing_client/codex_home.h"
#include "pavo_runtime/core/conversation_state.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

namespace br = pavo_runtime::bridge;
using testing_support::ChildOptions;
using testing_support::ChildProcess;

namespace {

std::string sql_text(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    std::string out;
    sqlite3_exec(
        h, sql.c_str(),
        [](void* acc, int n, char** values, char**) {
            auto& s = *static_cast<std::string*>(acc);
            for (int i = 0; i < n; ++i) s += std::string(values[i] ? values[i] : "NULL") + (i + 1 < n ? "|" : "\n");
            return 0;
        },
        &out, nullptr);
    sqlite3_close(h);
    return out;
}

void sql_exec(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    char* err = nullptr;
    const int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
    std::string message = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(h);
    if (rc != SQLITE_OK) throw std::runtime_error(message);
}

// A fresh isolated configuration folder whose brindle.db the real brindle made.
class BridgeDb : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("PAVO_BRINDLE_CONFIG_DIR", (home.home() / "bridge").string());
        env.set("PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM", std::nullopt);
        db = br::find_brindle_db(*pavo_runtime::core::process_wide_state());
        const auto out = brindle({"--app", "codex", "provider", "list"});
        ASSERT_TRUE(fs::exists(db)) << out;
    }

    std::string brindle(std::vector<std::string> args) { return brindle_at(db, std::move(args)); }

    // Runs brindle on the database `at` (by default: lists, which creates it).
    std::string brindle_at(const fs::path& at, std::vector<std::string> args = {"--app", "codex", "provider", "list"}) {
        args.insert(args.begin(), BRINDLE_EXE);
        auto r = testing_support::run_process(ChildOptions{
            .argv = args, .env = {{"HOME", home.home().string()}, {"BRINDLE_CONFIG_DIR", at.parent_path().string()}}});
        EXPECT_EQ(r.status.code, 0) << r.err;
        return r.out + r.err;
    }

    br::ProviderSyncResult sync(const std::string& key, const std::string& model,
                                const std::string& format = "openai_chat") {
        return br::sync_codex_provider(
            db, {.api_key = key, .model = model, .base_url = "https://gw.example.com/v1/", .api_format = format});
    }

    std::string settings_of(const std::string& id) {
        return sql_text(db, "SELECT settings_config FROM providers WHERE app_type='codex' AND id='" + id + "'");
    }
    std::string meta_of(const std::string& id) {
        return sql_text(db, "SELECT meta FROM providers WHERE app_type='codex' AND id='" + id + "'");
    }

    TempHome home;
    ScopedEnv env;
    fs::path db;
};

} // namespace

TEST(BrindleFolders, OverridesStateAndFingerprints) {
    TempHome home;
    ScopedEnv env;
    env.set("BRINDLE_CONFIG_DIR", "/somewhere/personal");
    env.set("PAVO_BRINDLE_CONFIG_DIR", "  ~/iso/brindle  ");
    EXPECT_EQ(br::get_pavo_brindle_config_dir(), home.home() / "iso/brindle");
    env.set("PAVO_BRINDLE_CONFIG_DIR", "   ");
    EXPECT_EQ(br::get_pavo_brindle_config_dir(), br::get_pavo_data_dir() / "brindle");

    // A conversation's own folders win over the overrides.
    env.set("PAVO_BRINDLE_CONFIG_DIR", (home.home() / "other").string());
    env.set("PAVO_CODEX_HOME", (home.home() / "other-home").string());
    // The lookup the program's start-up hands the account client.
    billing_client::set_codex_home_source(br::codex_home_source());
    auto state = pavo_runtime::core::make_state(home.home() / "conv");
    {
        EXPECT_EQ(br::brindle_config_dir(*state), home.home() / "conv" / "brindle");
        // The Codex home of the conversation whose state is active is its own,
        // whatever the window's is or the override says.
        EXPECT_EQ(br::get_pavo_codex_home(*state), home.home() / "conv" / "codex-home");
        const fs::path db = br::find_brindle_db(*state);
        EXPECT_EQ(db, home.home() / "conv" / "brindle" / "brindle.db");
        EXPECT_TRUE(fs::is_directory(db.parent_path()));
        EXPECT_FALSE(fs::exists(db));
        // The program-wide lookups, for callers without a conversation, keep
        // to the overrides whatever conversation exists.
        EXPECT_EQ(br::get_pavo_brindle_config_dir(), home.home() / "other");
        EXPECT_EQ(br::get_pavo_codex_home(), home.home() / "other-home");
        // The window's set before its folder is fixed has the program-wide
        // one; any other set without a folder of its own is refused, never
        // handed the window's database.
        EXPECT_EQ(br::brindle_config_dir(*pavo_runtime::core::process_wide_state()), br::get_pavo_brindle_config_dir());
        const pavo_runtime::core::ConversationRuntimeState bare{pavo_runtime::core::RuntimeValues{}};
        try {
            br::brindle_config_dir(bare);
            ADD_FAILURE() << "a set without a folder of its own was given one";
        } catch (const br::BrindleCredentialError& e) {
            EXPECT_EQ(e.what(), std::string(br::NO_OWN_BRINDLE_FOLDER_TEXT));
        }
        // Once the window's conversation has fixed its Codex home, that home is
        // the program-wide one, whatever the override says.
        const fs::path before = pavo_runtime::core::process_wide_state()->values().CODEX_HOME;
        pavo_runtime::core::process_wide_state()->update(
            [&](pavo_runtime::core::RuntimeValues& v) { v.CODEX_HOME = home.home() / "window-home"; });
        EXPECT_EQ(br::get_pavo_codex_home(), home.home() / "window-home");
        EXPECT_EQ(billing_client::get_pavo_codex_home(), home.home() / "window-home");
        EXPECT_EQ(br::get_pavo_codex_home(*state), home.home() / "conv" / "codex-home");
        EXPECT_EQ(br::get_pavo_codex_home(*pavo_runtime::core::process_wide_state()), home.home() / "window-home");
        pavo_runtime::core::process_wide_state()->update(
            [&](pavo_runtime::core::RuntimeValues& v) { v.CODEX_HOME = before; });
        EXPECT_EQ(br::get_pavo_codex_home(), before.empty() ? home.home() / "other-home" : before);
    }

    EXPECT_EQ(br::key_fingerprint(""), "empty");
    EXPECT_EQ(br::key_fingerprint(" \t "), "empty");
    // sha256("sk-test") begins with these twelve digits.
    EXPECT_EQ(br::key_fingerprint("  sk-test\n"), br::key_fingerprint("sk-test"));
    EXPECT_EQ(br::key_fingerprint("sk-test").size(), 12u);
    EXPECT_NE(br::key_fingerprint("sk-test"), br::key_fingerprint("sk-tesu"));
}

TEST(BrindleBaseUrl, ChecksAndNormalises) {
    ScopedEnv env;
    struct Case {
        const char* override_value;
        const char* url;
        const char* result; // nullptr: refused with `error`
        const char* error;
    };
    const char* loop =
        "Sub2API 上游地址错误地指向本机回环地址。服务器必须返回 PUBLIC_SUB2API_BASE_URL，而不是内部 SUB2API_BASE_URL。";
    const char* recursion = "Brindle 上游不能再次指向 15721";
    const Case cases[] = {
        {nullptr, "  https://gw.example.com/v1///  ", "https://gw.example.com/v1", nullptr},
        {nullptr, "HTTPS://GW.example.com/v1?x=1", "HTTPS://GW.example.com/v1?x=1", nullptr},
        {nullptr, "///", nullptr, "账户服务没有返回 Sub2API base_url"},
        {nullptr, "", nullptr, "账户服务没有返回 Sub2API base_url"},
        {nullptr, "ftp://gw.example.com", nullptr, "必须以 http:// 或 https:// 开头"},
        {nullptr, "gw.example.com/v1", nullptr, "必须以 http:// 或 https:// 开头"},
        {nullptr, "http://[::1/v1", nullptr, "不是有效 URL"},
        {nullptr, "https://[gw.example.com]/v1", nullptr, "不是有效 URL"},
        {nullptr, "https://[127.0.0.1]/v1", nullptr, "不是有效 URL"},
        {nullptr, "https://[2001:db8::1]:8443/v1", "https://[2001:db8::1]:8443/v1", nullptr},
        {nullptr, "http://127.0.0.1:15721/v1", nullptr, loop},
        {"1", "http://127.0.0.1:15721/v1", nullptr, recursion},
        {"1", "http://[::1]:15721", nullptr, recursion},
        {nullptr, "http://localhost:8080", nullptr, loop},
        {"1", "http://localhost:8080", "http://localhost:8080", nullptr},
        {"true", "http://localhost:8080", nullptr, loop},
        {"1", "http://0.0.0.0:15721", "http://0.0.0.0:15721", nullptr},
        {nullptr, "http://user@LOCALHOST/v1", nullptr, loop},
    };
    for (const auto& c : cases) {
        env.set("PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM",
                c.override_value ? std::optional<std::string>(c.override_value) : std::nullopt);
        if (c.result) {
            EXPECT_EQ(br::normalized_base_url(c.url), c.result) << c.url;
        } else {
            try {
                br::normalized_base_url(c.url);
                ADD_FAILURE() << c.url << " was accepted";
            } catch (const br::BrindleCredentialError& e) {
                if (c.error == loop) EXPECT_EQ(std::string(e.what()), loop) << c.url;
                else EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.url << ": " << e.what();
            }
        }
    }
}

TEST(BrindleProviderToml, FreshTextAndInPlaceEdits) {
    const std::string fresh = "model_provider = \"custom\"\n"
                              "model = \"kimi-k3\"\n"
                              "approval_policy = \"never\"\n"
                              "sandbox_mode = \"read-only\"\n"
                              "disable_response_storage = true\n"
                              "[model_providers.custom]\n"
                              "name = \"pavo-sub2api\"\n"
                              "base_url = \"https://a.example/v1\"\n"
                              "env_key = \"OPENAI_API_KEY\"\n"
                              "wire_api = \"responses\"\n"
                              "requires_openai_auth = false\n";
    EXPECT_EQ(br::provider_toml("", "kimi-k3", "https://a.example/v1"), fresh);
    EXPECT_EQ(br::provider_toml("model = \"x\"\n", "kimi-k3", "https://a.example/v1"), fresh);

    // Editing the fresh text changes only the model and base_url lines.
    std::string again = fresh;
    again.replace(again.find("kimi-k3"), 7, "glm-5");
    again.replace(again.find("https://a.example/v1"), 20, "https://b.example/v1");
    EXPECT_EQ(br::provider_toml(fresh, "glm-5", "https://b.example/v1"), again);

    // A user's table: comments, other lines and an existing wire_api stay.
    EXPECT_EQ(
        br::provider_toml("# mine\r\n[model_providers.x]\r\nwire_api = \"chat\"\r\nrequires_openai_auth = true\r\n",
                          "m1", "https://c.example"),
        "model = \"m1\"\n# mine\n[model_providers.x]\nwire_api = \"chat\"\nrequires_openai_auth = true\n"
        "base_url = \"https://c.example\"\nenv_key = \"OPENAI_API_KEY\"\n");
    // A model line with a trailing comment is not an assignment we replace.
    EXPECT_EQ(br::provider_toml("model = \"a\" # c\n[model_providers.x]\nbase_url = \"u\"\nenv_key = \"E\"\n", "m",
                                "https://d"),
              "model = \"m\"\nmodel = \"a\" # c\n[model_providers.x]\nbase_url = \"https://d\"\n"
              "env_key = \"OPENAI_API_KEY\"\nwire_api = \"responses\"\nrequires_openai_auth = false\n");

    // Blank lines after a replaced assignment are folded; values go in verbatim.
    EXPECT_EQ(br::replace_toml_assignment("a = \"1\"\n\n\nb = 2\n", "a", "x\\\"y"),
              std::make_pair(std::string("a = \"x\\\"y\"\nb = 2\n"), true));
    EXPECT_EQ(br::replace_toml_assignment("a.b = \"1\"\n", "a.b", "2"),
              std::make_pair(std::string("a.b = \"2\""), true));
    EXPECT_EQ(br::replace_toml_assignment("ab = \"1\"\n", "a.b", "2").second, false);

    // A stored provider's text of any size is edited: a very long value, many
    // blank lines before the assignment.
    const std::string long_value(300000, 'x');
    EXPECT_EQ(br::provider_toml(std::string(100000, '\n') + "[model_providers.x]\nbase_url = \"" + long_value +
                                    "\"\nenv_key = \"E\"\nwire_api = \"chat\"\nrequires_openai_auth = true\n",
                                "m", "https://e"),
              "model = \"m\"\n[model_providers.x]\nbase_url = \"https://e\"\nenv_key = \"OPENAI_API_KEY\"\n"
              "wire_api = \"chat\"\nrequires_openai_auth = true\n");
    // White space is Unicode's (a no-break space, an ideographic space), line
    // breaks included; only the first such line changes, in whatever table.
    EXPECT_EQ(br::replace_toml_assignment("[t]\nmodel\u00a0=\u3000\"a\"\nmodel = \"b\"\n", "model", "c"),
              std::make_pair(std::string("[t]\nmodel\u00a0=\u3000\"c\"\nmodel = \"b\"\n"), true));
    EXPECT_EQ(br::replace_toml_assignment("x = 1\nmodel =\n  \"a\"  \t\nrest\n", "model", "c"),
              std::make_pair(std::string("x = 1\nmodel =\n  \"c\"\nrest\n"), true));
    // Text after the closing quote on its line: not an assignment to replace.
    EXPECT_EQ(br::replace_toml_assignment("model = \"a\" x\nmodel_provider = \"b\"\n", "model", "c").second, false);
    // A wire_api line of any value counts, also with the "=" on the next line.
    EXPECT_EQ(br::provider_toml("[model_providers.x]\nwire_api\n= 1\n", "m", "https://e"),
              "model = \"m\"\n[model_providers.x]\nwire_api\n= 1\nbase_url = \"https://e\"\n"
              "env_key = \"OPENAI_API_KEY\"\nrequires_openai_auth = false\n");
}

TEST(BrindleReasoningContract, ByModelFamily) {
    const nlohmann::ordered_json kimi = {{"supportsThinking", false},
                                         {"supportsEffort", true},
                                         {"thinkingParam", "reasoning_effort_only"},
                                         {"effortParam", "reasoning_effort"},
                                         {"effortValueMode", "passthrough"},
                                         {"outputFormat", "reasoning_content"}};
    nlohmann::ordered_json deepseek = kimi;
    deepseek["supportsThinking"] = true;
    deepseek["thinkingParam"] = "thinking";
    const std::pair<const char*, nlohmann::ordered_json> cases[] = {
        {"  KIMI-K3 ", kimi},          {"kimi-k2.7-code", kimi},
        {"deepseek-v4-pro", deepseek}, {"DeepSeek-V4-Flash-Vision-Exp", deepseek},
        {"deepseek-flash", deepseek},  {"deepseek-flash-2", nullptr},
        {"glm-5.3-flash", nullptr},    {"", nullptr},
    };
    for (const auto& [model, expected] : cases) {
        EXPECT_EQ(br::codex_chat_reasoning_config(model), expected) << model;
        EXPECT_EQ(br::codex_chat_reasoning_config(model).dump(), expected.dump()) << model;
    }
}

TEST(BrindleManagedRows, WhoseRowsTheyAre) {
    const std::tuple<const char*, const char*, const char*, bool> cases[] = {
        {"pavo-sub2api", "", "", true},
        {"  PAVO-SUB2API ", "x", "", true},
        {"Pavo-Codex-Kimi", "", "", true},
        {"r1", "PAVO route", "uses the LOGIN SERVER", true},
        {"r2", "pavo", "", false},
        {"r3", "", "auto-managed", false},
        {"codex-official", "OpenAI Official", "", false},
    };
    for (const auto& [id, name, notes, expected] : cases)
        EXPECT_EQ(br::is_managed_provider(id, name, notes), expected) << id << "/" << name << "/" << notes;
}

TEST_F(BridgeDb, SyncWritesEveryManagedRowOnceAndBrindleReadsThem) {
    // The imported or preset row of brindle itself is not ours and stays as it was.
    const std::string foreign_before = sql_text(db, "SELECT id, settings_config FROM providers WHERE app_type='codex'");

    auto first = sync("  sk-live-123  ", "deepseek-v4-pro");
    EXPECT_EQ(first.provider_id, "pavo-sub2api");
    EXPECT_TRUE(first.changed);
    EXPECT_EQ(first.key_fingerprint, br::key_fingerprint("sk-live-123"));
    EXPECT_EQ(first.base_url, "https://gw.example.com/v1");
    EXPECT_NE(foreign_before.find("codex-official"), std::string::npos);
    EXPECT_NE(sql_text(db, "SELECT id, settings_config FROM providers WHERE app_type='codex'").find(foreign_before),
              std::string::npos);

    const std::string settings = settings_of("pavo-sub2api");
    EXPECT_NE(settings.find(R"("auth":{"auth_mode":"apikey","OPENAI_API_KEY":"sk-live-123"})"), std::string::npos)
        << settings;
    EXPECT_NE(settings.find(R"("needsLocalRouting":true)"), std::string::npos);
    EXPECT_NE(meta_of("pavo-sub2api").find(R"("codexChatReasoning":{"supportsThinking":true)"), std::string::npos);

    // Nothing to change: no write, still verified.
    EXPECT_FALSE(sync("sk-live-123", "deepseek-v4-pro").changed);

    // A model without a contract drops it; a second managed row follows along.
    sql_exec(db, "INSERT INTO providers (id, app_type, name, settings_config, meta, sort_index) VALUES "
                 "('pavo-codex-old', 'codex', 'legacy', '{\"auth\":\"text\",\"env\":{\"OTHER\":\"1\"}}', '[]', 20)");
    EXPECT_TRUE(sync("sk-live-123", "glm-5", " OPENAI_RESPONSES ").changed);
    EXPECT_EQ(meta_of("pavo-sub2api").find("codexChatReasoning"), std::string::npos);
    const std::string old = settings_of("pavo-codex-old");
    EXPECT_NE(old.find(R"("auth":{"auth_mode":"apikey","OPENAI_API_KEY":"sk-live-123"})"), std::string::npos) << old;
    EXPECT_NE(old.find(R"("env":{"OTHER":"1","OPENAI_API_KEY":"sk-live-123"})"), std::string::npos) << old;
    EXPECT_NE(old.find(R"("api_format":"openai_responses")"), std::string::npos) << old;
    EXPECT_EQ(sql_text(db, "SELECT name, notes FROM providers WHERE id='pavo-codex-old'"),
              std::string(br::MANAGED_PROVIDER_NAME) + "|" + std::string(br::MANAGED_PROVIDER_NOTES) + "\n");

    // brindle itself reads our rows and switches to them.
    EXPECT_TRUE(br::set_current_codex_provider("  pavo-sub2api ", db));
    EXPECT_FALSE(br::set_current_codex_provider("pavo-sub2api", db));
    EXPECT_EQ(br::get_current_codex_provider_id(db), "pavo-sub2api");
    const std::string listed = brindle({"--app", "codex", "provider", "list"});
    EXPECT_NE(listed.find("Pavo Compatibility Route"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Current: pavo-sub2api"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("sk-live-123"), std::string::npos) << listed;

    const auto diag = br::inspect_codex_provider(db);
    EXPECT_EQ(diag.provider_id, "pavo-sub2api");
    EXPECT_TRUE(diag.is_current);
    EXPECT_EQ(diag.model, "glm-5");
    EXPECT_EQ(diag.api_format, "openai_responses");
    EXPECT_EQ(diag.base_url, "https://gw.example.com/v1");
    EXPECT_EQ(diag.auth_key_fingerprint, br::key_fingerprint("sk-live-123"));
    EXPECT_TRUE(diag.keys_match);

    // Signing out blanks our keys only, in one transaction.
    EXPECT_EQ(br::clear_managed_codex_credentials(db), 2);
    EXPECT_EQ(br::clear_managed_codex_credentials(db), 0);
    EXPECT_EQ(sql_text(db, "SELECT count(*) FROM providers WHERE settings_config LIKE '%sk-live-123%'"), "0\n");
    EXPECT_FALSE(br::inspect_codex_provider(db).keys_match);
    EXPECT_EQ(br::inspect_codex_provider(db).auth_key_fingerprint, "empty");
}

TEST_F(BridgeDb, RefusalsLeaveTheDatabaseAsItWas) {
    sync("sk-a", "kimi-k3");
    sql_exec(db, "INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES "
                 "('pavo-codex-bad', 'codex', 'x', 'not json', '{}')");
    const std::string before = sql_text(db, "SELECT * FROM providers ORDER BY id");
    const std::pair<std::function<void()>, const char*> refusals[] = {
        {[&] { sync("   ", "m"); }, "当前登录用户没有可用的 Sub2API API Key"},
        {[&] { sync("sk-b", "m", "anthropic"); }, "Unsupported Brindle API format."},
        {[&] { sync("sk-b", "m"); }, "Brindle 当前 Provider 的 settings_config 不是有效 JSON"},
        {[&] { br::clear_managed_codex_credentials(db); }, "Brindle 当前 Provider 的 settings_config 不是有效 JSON"},
        {[&] { br::set_current_codex_provider("nope", db); }, "Brindle provider not found: nope"},
        {[&] { br::set_current_codex_provider(" ", db); }, "Brindle provider id is empty."},
        {[&] { br::set_current_codex_provider("x", db.parent_path()); }, "Brindle database not found: "},
        {[&] {
             br::sync_codex_provider(db.parent_path() / "no.db",
                                     {.api_key = "k", .model = "m", .base_url = "https://x"});
         },
         "找不到 Brindle 数据库："},
    };
    for (const auto& [call, message] : refusals) {
        try {
            call();
            ADD_FAILURE() << message << " not raised";
        } catch (const br::BrindleCredentialError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    // Signing out goes on past a database it cannot clear, and says nothing.
    env.set("PAVO_BRINDLE_CONFIG_DIR", db.parent_path().string());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    br::clear_all_bridge_credentials();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sql_text(db, "SELECT * FROM providers ORDER BY id"), before);
    EXPECT_FALSE(fs::exists(db.parent_path() / "no.db"));
    EXPECT_EQ(br::get_current_codex_provider_id(db.parent_path() / "none.db"), "");
    EXPECT_FALSE(fs::exists(db.parent_path() / "none.db"));
}

TEST(BrindleSchema, OldTablesAndIncompatibleOnes) {
    TempDir dir;
    const fs::path db = dir / "brindle.db";
    // A table without the later columns still gets our row.
    sql_exec(db,
             "CREATE TABLE providers (id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, "
             "settings_config TEXT NOT NULL, website_url TEXT, category TEXT, created_at INTEGER, sort_index "
             "INTEGER, notes TEXT, icon TEXT, icon_color TEXT, meta TEXT NOT NULL DEFAULT '{}', is_current "
             "BOOLEAN NOT NULL DEFAULT 0, in_failover_queue BOOLEAN NOT NULL DEFAULT 0, PRIMARY KEY (id, app_type))");
    EXPECT_EQ(br::sync_codex_provider(db, {.api_key = "k", .model = "", .base_url = "https://x/v1"}).model,
              "deepseek-v4-pro");
    EXPECT_EQ(sql_text(db, "SELECT id, category, sort_index, icon_color FROM providers"),
              "pavo-sub2api|custom|10|#00A67E\n");

    const fs::path bare = dir / "bare.db";
    sql_exec(bare, "CREATE TABLE providers (id TEXT, app_type TEXT, name TEXT, notes TEXT, meta TEXT, is_current INT, "
                   "sort_index INT, created_at INT)");
    try {
        br::sync_codex_provider(bare, {.api_key = "k", .model = "", .base_url = "https://x/v1"});
        ADD_FAILURE();
    } catch (const std::exception& e) {
        // settings_config is missing: the selection itself fails on the column.
        EXPECT_NE(std::string(e.what()).find("settings_config"), std::string::npos) << e.what();
    }
    EXPECT_EQ(sql_text(bare, "SELECT count(*) FROM providers"), "0\n");
}

TEST(BrindleLiveKey, BlanksTheKeyAndKeepsTheRest) {
    TempHome home;
    ScopedEnv env;
    env.set("PAVO_CODEX_HOME", (home.home() / "codex-home").string());
    const fs::path auth = home.home() / "codex-home" / "auth.json";
    // A conversation's own home is the one cleared when its state is handed;
    // a set without a home of its own clears the program-wide one.
    const auto conversation = pavo_runtime::core::make_state(home.home() / "conv");
    const fs::path own = conversation->values().CODEX_AUTH;
    const std::string key = R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk-x","名":"值"})";
    const std::string blanked = "{\n  \"auth_mode\": \"apikey\",\n  \"OPENAI_API_KEY\": \"\",\n  \"名\": \"值\"\n}";
    testing_support::write_file(auth, key);
    testing_support::write_file(own, key);
    br::clear_codex_live_key(*conversation);
    EXPECT_EQ(testing_support::read_file(own), blanked);
    EXPECT_EQ(testing_support::read_file(auth), key) << "another home is left alone";
    const pavo_runtime::core::ConversationRuntimeState bare{pavo_runtime::core::RuntimeValues{}};
    br::clear_codex_live_key(bare);
    EXPECT_EQ(testing_support::read_file(auth), blanked);
    EXPECT_EQ(fs::status(auth).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    for (const std::string other : {R"({"auth_mode":"x"})", "[1,2]", "{broken"}) {
        testing_support::write_file(auth, other);
        br::clear_codex_live_key(bare);
        EXPECT_EQ(testing_support::read_file(auth), other);
    }
}

TEST(BrindleTakeoverStop, StopsOurListenerOnlyAndNeverAForeignOne) {
    TempHome home;
    // A foreign listener: this test process, not a child of ours.
    const int foreign = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(foreign, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(foreign, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(foreign, reinterpret_cast<sockaddr*>(&addr), &len);
    const int foreign_port = ntohs(addr.sin_port);

    // Our bridge: the real brindle proxy on a free port of its own.
    const int port = pavo_base::free_loopback_port();
    ChildProcess bridge(ChildOptions{
        .argv = {BRINDLE_EXE, "proxy", "serve", "--listen-address", "127.0.0.1", "--listen-port", std::to_string(port)},
        .env = {{"HOME", home.home().string()}, {"BRINDLE_CONFIG_DIR", (home.home() / "b").string()}}});
    ASSERT_TRUE(bridge.wait_for_stdout(std::to_string(port), std::chrono::seconds(30)) ||
                bridge.wait_for_stderr(std::to_string(port), std::chrono::seconds(1)))
        << bridge.stdout_text() << bridge.stderr_text();

    const pid_t ours[] = {bridge.pid()};
    br::kill_local_takeover(foreign_port, ours); // not ours: survives
    ASSERT_TRUE(bridge.running()) << bridge.stdout_text() << bridge.stderr_text();
    ChildProcess other(ChildOptions{.argv = {"sleep", "60"}});
    const pid_t not_the_bridge[] = {other.pid()};
    br::kill_local_takeover(port, not_the_bridge); // another child of ours: the bridge survives
    EXPECT_TRUE(bridge.running()) << bridge.stdout_text() << bridge.stderr_text();
    br::kill_local_takeover(port, ours);
    EXPECT_TRUE(bridge.wait(std::chrono::seconds(10)).has_value());

    // The foreign socket still accepts connections.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(client);
    ::close(foreign);
}

TEST_F(BridgeDb, SigningOutBlanksTheBridgeKeyToo) {
    billing_client::set_codex_home_source(br::codex_home_source());
    sync("sk-signed-in", "kimi-k3");
    // A conversation's own bridge beside its Codex home, where conversations live.
    auto conversation = pavo_runtime::core::make_state(br::get_pavo_data_dir() / "runtimes" / "conversations" / "c1");
    const auto db2 = br::find_brindle_db(*conversation);
    brindle_at(db2);
    br::sync_codex_provider(db2, {.api_key = "sk-conv", .model = "kimi-k3", .base_url = "https://gw.example.com/v1"});
    billing_client::wipe_managed_codex_credentials();
    EXPECT_EQ(br::inspect_codex_provider(db).auth_key_fingerprint, "empty");
    EXPECT_EQ(br::inspect_codex_provider(db2).env_key_fingerprint, "empty");
}
