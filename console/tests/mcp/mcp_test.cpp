/*
 * Runs the MCP code on config files under the fixture's home folder and compares what it writes or
 * imports, in many places to the exact byte. Data moves two ways: a sync reshapes a server's JSON
 * spec into a tool's own entry format, and an import reads such entries back into one shared
 * server list that records which tools use each server. Syncs into a tool that is not set up
 * succeed without writing, so tests that expect a write create the tool's folder first. The user's
 * own content, such as comments, unrelated keys and a file that does not parse, has to survive.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <sstream>

#include "database/dao/provider_store.h"
#include "codex_config/codex_config.h"
#include "json/reader.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "database/database.h"
#include "mcp/mcp.h"
#include "mcp/state.h"
#include "device_settings/settings.h"
#include "console/tests/common/live_home.h"
#include "testing/temp_env.h"
#include "console/tests/common/json_text.h"

using brindle::core::AppType;
using brindle::core::McpServer;
using brindle::json::Value;
using testing_support::read_file;
using testing_support::write_file;
namespace mcp = brindle::mcp;

namespace {

// The id doubles as the name and the app flags keep their defaults, so a test that depends on
// which tools use the server must set `apps` itself.
McpServer server(const char* id, const char* spec) {
    McpServer s;
    s.id = id;
    s.name = id;
    s.server = J(spec);
    return s;
}

class McpLive : public LiveHome {
protected:
    // The folder stands for an installed tool. Without it a sync still returns success but writes
    // nothing, so a test that forgets this call fails on the file's content, not on the sync.
    void install(const char* folder) { std::filesystem::create_directories(home() / folder); }
};

} // namespace

// The cases pin how the checks build on each other: the spec must be an object, a `type` must be
// text and match a known name in exact case, and then the transport decides the required field. A
// missing `type` means stdio, so {"url":"u"} fails for lack of a command, not of a type. A blank
// command counts as missing, but leading white space before real text passes.
TEST(McpSpec, ChecksFollowTheTransport) {
    struct Case {
        const char* spec;
        const char* error; // nullptr: valid
    } cases[] = {
        {R"({"command":"npx"})", nullptr},
        {R"({"type":"http","url":"u"})", nullptr},
        {R"([])", "MCP 服务器连接定义必须为 JSON 对象"},
        {R"({"type":1})", "MCP 服务器 type 必须是字符串"},
        {R"({"type":"HTTP","url":"u"})", "MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）"},
        {R"({"command":"  "})", "stdio 类型的 MCP 服务器缺少 command 字段"},
        // Unicode white space is blank too: an ideographic and a no-break space.
        {"{\"command\":\"\u3000\u00a0\"}", "stdio 类型的 MCP 服务器缺少 command 字段"},
        {"{\"type\":\"http\",\"url\":\"\u3000\"}", "http 类型的 MCP 服务器缺少 url 字段"},
        {"{\"command\":\"\u3000npx\"}", nullptr},
        {R"({"url":"u"})", "stdio 类型的 MCP 服务器缺少 command 字段"},
        {R"({"type":"sse"})", "sse 类型的 MCP 服务器缺少 url 字段"},
    };
    for (const auto& c : cases) {
        auto r = mcp::check_server_spec(J(c.spec));
        if (!c.error) {
            EXPECT_TRUE(r) << c.spec;
        } else {
            // ASSERT rather than EXPECT, because r.error() on the next step may be read only when
            // the check failed.
            ASSERT_FALSE(r) << c.spec;
            EXPECT_EQ(r.error().to_string(), std::string("MCP 校验失败: ") + c.error);
        }
    }
}

TEST_F(McpLive, AbsentToolsAreSkippedAndOpenClawIsNeverTouched) {
    // No folder is installed here, so both calls must report success for each app while doing
    // nothing.
    for (AppType app : brindle::core::kAllApps) {
        EXPECT_TRUE(mcp::sync_server_to_app(server("s", R"({"command":"x"})"), app));
        EXPECT_TRUE(mcp::remove_server_from_app("s", app));
    }
    // This file lies beside the .claude folder, directly in the home folder, which exists. Its
    // absence therefore shows that the sync chose to skip, not that a missing parent folder
    // stopped it.
    EXPECT_FALSE(std::filesystem::exists(home() / ".claude.json"));
    EXPECT_FALSE(std::filesystem::exists(home() / ".codex"));
}

TEST_F(McpLive, CodexTablesAreWrittenInPlaceKeepingComments) {
    install(".codex");
    // The file starts with a table under the misspelt path mcp.servers and a proper one under
    // mcp_servers. The sync drops the misspelt one and leaves the other with its trailing comment.
    write_file(home() / ".codex" / "config.toml", "# my settings\nmodel = \"m\"\n\n[mcp.servers.a]\ncommand = "
                                                  "\"old\"\n\n[mcp_servers.b]\ncommand = \"b\" # keep\n");
    // The spec mixes values that can and cannot be carried over: the number in `args`, the number
    // in `env`, the null and the empty list are left out, while `timeout` stays and the implied
    // type is written as "stdio".
    ASSERT_TRUE(mcp::sync_server_to_app(
        server("c", R"({"command":"npx","args":["-y",1],"env":{"A":"1","B":2},"timeout":30,"x":null,"tags":[]})"),
        AppType::Codex));
    EXPECT_EQ(read_file(home() / ".codex" / "config.toml"),
              "# my settings\nmodel = \"m\"\n\n[mcp_servers.b]\ncommand = \"b\" # keep\n\n[mcp_servers.c]\n"
              "type = \"stdio\"\ncommand = \"npx\"\nargs = [\"-y\"]\ntimeout = 30\n\n[mcp_servers.c.env]\nA = \"1\"\n");
    // Removal takes the nested env table and the blank line before the entry as well, so the text
    // ends just as it did before "c" was added.
    ASSERT_TRUE(mcp::remove_server_from_app("c", AppType::Codex));
    EXPECT_EQ(read_file(home() / ".codex" / "config.toml"),
              "# my settings\nmodel = \"m\"\n\n[mcp_servers.b]\ncommand = \"b\" # keep\n");
}

// What a carried-over extra field says in the log: its value, unless that value
// may be a secret (a proxy with its credentials, a field the tools do not define).
TEST_F(McpLive, ExtraFieldsAreLoggedWithTheirValuesButNeverASecret) {
    std::ostringstream out;
    auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
    logger->set_level(spdlog::level::debug);
    // Just the message and a line end, so a search for a field name followed by a newline proves
    // that no value was printed after it.
    logger->set_pattern("%v");
    // The default logger is global to the process and the new one writes to a local stream, so the
    // old one must be put back before this test returns.
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(logger);
    install(".codex");
    // The outcome is stored and checked later: a failing ASSERT here would return early and leave
    // the global logger pointing at the dead stream.
    const bool written = static_cast<bool>(mcp::write_server_to_codex(
        "s", J(R"({"command":"x","timeout":30,"proxy":"http://u:hidden1@h:1","apiKey":"hidden2"})")));
    // Replaces the file just written, so the import meets fields in table "t" alone and its log
    // lines cannot be confused with those of the write.
    write_file(home() / ".codex" / "config.toml",
               "[mcp_servers.t]\ncommand = \"y\"\nretry_count = 2\ntoken = \"hidden3\"\n");
    brindle::core::MultiAppConfig config;
    const auto imported = mcp::collect_from_codex(config);
    spdlog::set_default_logger(previous);
    EXPECT_TRUE(written);
    EXPECT_TRUE(imported);
    const std::string log = out.str();
    EXPECT_NE(log.find("已转换扩展字段 'timeout' = 30"), std::string::npos) << log;
    EXPECT_NE(log.find("已转换扩展字段 'proxy'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("已转换自定义字段 'apiKey'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("导入扩展字段 'retry_count' = 2"), std::string::npos) << log;
    EXPECT_NE(log.find("导入扩展字段 'token'\n"), std::string::npos) << log;
    // The three planted secrets all start with "hidden", so one search covers both the write and
    // the import.
    EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
}

TEST_F(McpLive, CodexHttpEntryAndNewFile) {
    install(".codex");
    // With no config.toml yet, the write creates it, including the parent table's header. The
    // spec's `headers` become `http_headers`, the key used in the Codex file.
    ASSERT_TRUE(mcp::write_server_to_codex("h", J(R"({"type":"http","url":"u","headers":{"X-Env":"dev"}})")));
    EXPECT_EQ(read_file(home() / ".codex" / "config.toml"), "[mcp_servers]\n\n[mcp_servers.h]\ntype = \"http\"\nurl = "
                                                            "\"u\"\n\n[mcp_servers.h.http_headers]\nX-Env = \"dev\"\n");
}

TEST_F(McpLive, UnparseableCodexConfigIsNeverReplaced) {
    install(".codex");
    write_file(home() / ".codex" / "config.toml", "model = \n# precious\n");
    auto r = mcp::write_server_to_codex("s", J(R"({"command":"x"})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), brindle::core::CoreError::Kind::Toml);
    // Unlike the write, a removal from a file that does not parse counts as success: it is skipped
    // and the text stays untouched.
    EXPECT_TRUE(mcp::drop_server_from_codex("s"));
    EXPECT_EQ(read_file(home() / ".codex" / "config.toml"), "model = \n# precious\n");

    // A file that cannot be read at all is an error naming what stands there,
    // not a skipped removal.
    std::filesystem::remove(home() / ".codex" / "config.toml");
    std::filesystem::create_directory(home() / ".codex" / "config.toml");
    auto unreadable = mcp::drop_server_from_codex("s");
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().to_string().find("config.toml is a folder, not a regular file"), std::string::npos)
        << unreadable.error().to_string();
}

TEST_F(McpLive, ClaudeAndGeminiFilesGetTheirOwnEntryShapes) {
    install(".claude");
    // The old entry wraps its spec in a `server` object. Syncing another server also flattens this
    // one to the bare spec, and `enabled` is left out of the new entry.
    write_file(home() / ".claude.json",
               R"({"numStartups":3,"mcpServers":{"old":{"server":{"command":"x"},"name":"n"}}})");
    ASSERT_TRUE(
        mcp::sync_server_to_app(server("new", R"({"type":"stdio","command":"npx","enabled":true})"), AppType::Claude));
    // The one-line file stays on one line.
    EXPECT_EQ(read_file(home() / ".claude.json"),
              R"({"numStartups":3,"mcpServers":{"old":{"command":"x"},"new":{"type":"stdio","command":"npx"}}})");

    install(".gemini");
    // The three specs differ in transport and timeout. An http address moves to `httpUrl` while
    // sse keeps `url`, and `type` is dropped. `timeout` is in milliseconds: 60000 when nothing is
    // given, 90 seconds give 90000, and the last spec, with 1.5 seconds and 5 ms, still ends at
    // 60000.
    ASSERT_TRUE(mcp::write_server_to_gemini("h", J(R"({"type":"http","url":"u"})")));
    ASSERT_TRUE(mcp::write_server_to_gemini("s", J(R"({"type":"sse","url":"u","startup_timeout_sec":90})")));
    ASSERT_TRUE(
        mcp::write_server_to_gemini("c", J(R"({"command":"c","startup_timeout_sec":1.5,"startup_timeout_ms":5})")));
    auto settings = J(read_file(home() / ".gemini" / "settings.json").c_str());
    EXPECT_EQ(brindle::json::to_string(*settings.find("mcpServers")),
              R"({"h":{"timeout":60000,"httpUrl":"u"},"s":{"timeout":90000,"url":"u"},)"
              R"("c":{"command":"c","startup_timeout_ms":5,"timeout":60000}})");
}

TEST_F(McpLive, OpenCodeAndHermesEntries) {
    install(".config/opencode");
    // This spec has no command and is still accepted: OpenCode joins command and arguments in one
    // list, so its first item is an empty string. The number 3 stays here, though Codex drops such
    // arguments, and the empty `env` is left out.
    ASSERT_TRUE(mcp::sync_server_to_app(server("s", R"({"args":["-y",3],"env":{}})"), AppType::OpenCode));
    auto doc = J(read_file(home() / ".config" / "opencode" / "opencode.json").c_str());
    EXPECT_EQ(
        brindle::json::to_string(doc),
        R"({"$schema":"https://opencode.ai/config.json","mcp":{"s":{"type":"local","command":["","-y",3],"enabled":true}}})");

    install(".hermes");
    write_file(home() / ".hermes" / "config.yaml", "# hermes\nmcp_servers:\n  s:\n    command: a\n    enabled: false\n "
                                                   "   timeout: 30\n    note: x\nmodel:\n  default: m\n");
    // An existing Hermes entry is merged, not replaced: `command` changes and `args` is added,
    // while `enabled: false`, `timeout` and `note`, which the spec does not mention, keep the
    // user's values.
    ASSERT_TRUE(mcp::sync_server_to_app(server("s", R"({"command":"b","args":[1]})"), AppType::Hermes));
    EXPECT_EQ(read_file(home() / ".hermes" / "config.yaml"),
              "# hermes\nmcp_servers:\n  s:\n    enabled: false\n    timeout: 30\n    command: b\n    args:\n      - "
              "1\n    note: x\nmodel:\n  default: m\n");
    auto bad = mcp::sync_server_to_app(server("s", R"({"type":"ws"})"), AppType::Hermes);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "MCP 校验失败: 未知的 MCP 类型: ws");
}

TEST_F(McpLive, ImportMergesEveryToolAndCountsOnlyChanges) {
    install(".claude");
    install(".codex");
    // "shared" is also defined for Codex below with another command, to show which definition
    // wins. "bad" lacks the url that sse needs and must be left out without failing the import.
    write_file(home() / ".claude.json", R"({"mcpServers":{"shared":{"command":"from-claude"},"bad":{"type":"sse"}}})");
    write_file(home() / ".codex" / "config.toml",
               "[mcp_servers.shared]\ncommand = \"from-codex\"\n[mcp_servers.web]\nurl = "
               "\"http://x\"\nstartup_timeout_sec = 30\nenabled = false\n[mcp_servers.blank]\nurl = \"  \"\n");
    write_file(
        home() / ".config" / "opencode" / "opencode.json",
        R"({"mcp":{"r":{"type":"remote","url":"u"},"l":{"type":"local","command":["npx","-y","pkg"]},"e":{"command":[]}}})");
    write_file(home() / ".hermes" / "config.yaml", "mcp_servers:\n  h:\n    url: http://h\n");

    brindle::core::MultiAppConfig config;
    auto n = mcp::import_servers_from_apps(config);
    ASSERT_TRUE(n) << n.error().to_string();
    // A server counts once when it is added and again when a further tool is switched on for it,
    // so "shared" gives 2 and the other four give 1 each.
    EXPECT_EQ(*n, 6u); // shared (claude, codex), web, r, l, h
    const auto& servers = *config.mcp.servers;
    // The first definition found stays, here Claude's. Codex merely turns its flag on and does not
    // overwrite the command.
    EXPECT_EQ(brindle::json::to_string(servers.find("shared")->server), R"({"command":"from-claude"})");
    EXPECT_TRUE(servers.find("shared")->apps.codex);
    // An entry with a url and no type is read by its tool's own rule: http for Codex, but sse for
    // Hermes further down.
    EXPECT_EQ(brindle::json::to_string(servers.find("web")->server),
              R"({"type":"http","url":"http://x","enabled":false,"startup_timeout_sec":30})");
    EXPECT_EQ(brindle::json::to_string(servers.find("r")->server), R"({"type":"sse","url":"u"})");
    EXPECT_EQ(brindle::json::to_string(servers.find("l")->server),
              R"({"type":"stdio","command":"npx","args":["-y","pkg"]})");
    EXPECT_EQ(brindle::json::to_string(servers.find("h")->server), R"({"type":"sse","url":"http://h"})");
    EXPECT_FALSE(servers.contains("bad"));
    EXPECT_FALSE(servers.contains("blank"));
    EXPECT_FALSE(servers.contains("e"));
    // The same files against the filled config change nothing, so a repeated import reports zero.
    EXPECT_EQ(*mcp::import_servers_from_apps(config), 0u);

    write_file(home() / ".claude.json", "{not json");
    auto broken = mcp::import_servers_from_apps(config);
    ASSERT_FALSE(broken);
    // The user's file by its whole path, in each language.
    const std::string file = (home() / ".claude.json").string();
    EXPECT_NE(broken.error().to_chinese_string().find("解析 " + file + " 失败: "), std::string::npos);
    EXPECT_NE(broken.error().to_english_string().find("Failed to parse " + file + ": "), std::string::npos);
}

TEST_F(McpLive, HermesImportTakesOnlyServersNamedByText) {
    // YAML gives unquoted 123, true and ~ a type other than text, and [a] is a list, so those keys
    // are skipped. Quotes or the !!str tag make a number-like key text. "neither" has a text name
    // but no command or url, which leaves four servers.
    write_file(home() / ".hermes" / "config.yaml",
               "mcp_servers:\n  123: {command: num}\n  true: {command: flag}\n  ~: {command: none}\n"
               "  [a]: {command: list}\n  \"456\": {command: quoted}\n  !!str 789: {command: tagged}\n"
               "  name: {command: plain}\n  url-only: {url: http://h}\n  neither: {enabled: true}\n");
    brindle::core::MultiAppConfig config;
    auto n = mcp::collect_from_hermes(config);
    ASSERT_TRUE(n) << n.error().to_string();
    EXPECT_EQ(*n, 4u);
    std::vector<std::string> ids;
    for (const auto& [id, server] : *config.mcp.servers) ids.push_back(id);
    // Sorted so that the comparison does not depend on the order in which the config holds its
    // servers.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"456", "789", "name", "url-only"}));

    write_file(home() / ".hermes" / "config.yaml",
               "model:\n  default: a\n  default: b\nmcp_servers:\n  s: {command: x}\n");
    // The repeated key stands under `model`, outside the servers, yet the whole file is refused.
    auto repeated = mcp::collect_from_hermes(config);
    ASSERT_FALSE(repeated);
    EXPECT_NE(repeated.error().to_string().find("duplicate key `default` at line 3"), std::string::npos)
        << repeated.error().to_string();

    write_file(home() / ".hermes" / "config.yaml", "mcp_servers:\n  a: [1\n");
    auto broken = mcp::collect_from_hermes(config);
    ASSERT_FALSE(broken);
    // rfind with position 0 matches at the very start or not at all, so this checks a prefix and
    // leaves the parser's own wording after it open.
    EXPECT_EQ(broken.error().to_string().rfind("配置错误: 无法将 Hermes 配置解析为 YAML: ", 0), 0u)
        << broken.error().to_string();
}

TEST_F(McpLive, ChangingAServersAppsSavesAndUpdatesOnlyTheChangedTools) {
    install(".claude");
    install(".codex");
    auto db = brindle::database::Database::init_at(home() / ".brindle" / "brindle.db");
    ASSERT_TRUE(db);
    brindle::core::MultiAppConfig config;
    auto s = server("s", R"({"command":"npx"})");
    s.apps.claude = true;
    config.mcp.servers.emplace();
    config.mcp.servers->insert_or_assign("s", s);
    // The server is stored with Claude on before the state is built, so the database and the state
    // begin with the same content.
    ASSERT_TRUE(brindle::database::dao::provider_store::write_changes(**db, {}, config));
    brindle::app_state::AppState state(*db, config);
    brindle::core::McpApps apps;
    apps.codex = true; // claude off, codex on
    auto r = mcp::set_server_apps(state, "s", apps);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(*r);
    EXPECT_NE(read_file(home() / ".codex" / "config.toml").find("[mcp_servers.s]"), std::string::npos);
    // The test never wrote this file: switching Claude off creates it with an empty server map,
    // indented because there was no earlier layout to follow.
    EXPECT_EQ(read_file(home() / ".claude.json"), "{\n  \"mcpServers\": {}\n}");
    // An unknown id is reported as a plain false value, not as an error.
    EXPECT_FALSE(*mcp::set_server_apps(state, "unknown", apps));
}
