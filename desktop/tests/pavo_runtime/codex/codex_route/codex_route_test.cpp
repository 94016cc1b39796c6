// The Codex route of one conversation: its scrubbed child environments, its
// configuration files as the agent reads them, and its real brindle bridge.
#include "pavo_runtime/codex_route/codex_route.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "billing_client/settings.h"
#include "pavo_runtime/bridge/brindle_folders.h"
#include "pavo_runtime/bridge/current_provider.h"
#include "pavo_runtime/bridge/key_fingerprint.h"
#include "pavo_runtime/codex_route/codex_route_schedule.h"
#include "pavo_runtime/codex_route/operator_gateway.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_runtime/installs/tools/blender_runtime.h"
#include "pavo_runtime/installs/tools/install.h"
#include "pavo_version/pavo_version.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

namespace cr = pavo_runtime::codex_route;

namespace {

// The route of `request` with the build's brindle as the bridge.
cr::PreparedRoute prepare(pavo_runtime::core::ConversationRuntimeState& runtime, cr::RouteRequest request) {
    // The request is taken by value, so this write stays in the copy and a test can pass the same
    // const request again. It replaces any program the caller set, so a test that needs another
    // bridge program has to call prepare_codex_route itself.
    request.brindle_program = BRINDLE_EXE;
    return cr::prepare_codex_route(runtime, request);
}

// Returns the value of the first entry that starts with "NAME=". The match is case-sensitive, so
// NO_PROXY and no_proxy are looked up separately, and a variable set to nothing gives "" while an
// absent one gives "<unset>". A second entry of the same name would go unseen here.
std::string env_value(const std::vector<std::string>& env, const std::string& name) {
    for (const auto& e : env)
        if (e.starts_with(name + "=")) return e.substr(name.size() + 1);
    return "<unset>";
}

// A conversation of its own in a temporary home; its runtime state is handed
// to what the test calls.
struct Conversation {
    // The state is built in the initializer list, so it exists before the body sets any variable;
    // the home is declared before it and can already give its path.
    Conversation() : state(pavo_runtime::core::make_state(home.home() / "conv")) {
        env.set("PAVO_MEDIA_MCP_ROOT", (home.home() / "media").string());
        // An absent optional removes the variable, so a value inherited from the shell cannot
        // reach the test. The expected task database path, media root plus /media-tasks.sqlite3,
        // depends on this.
        env.set("PAVO_MEDIA_TASK_DB", std::nullopt);
        env.set("PAVO_BRINDLE_SUB2API_BASE_URL", std::nullopt);
        env.set("PAVO_SUB2API_SWITCH_URL", ""); // the operator's gateway is not there in tests
        // Has to follow the settings above, because routes use the gateway as it was last loaded
        // and not the current environment. A test that sets other gateway variables loads it
        // again.
        cr::load_operator_gateway();            // as a process started with these reads them
    }
    // The destructor body runs before the members are destroyed, so the bridge is stopped while
    // its state, the environment and the temporary folders still exist.
    ~Conversation() { cr::stop_codex_takeover(*state); }
    // Gives a copy of the values as they are now. A copy kept from before a preparation does not
    // show the port, process or key that the preparation set, which is why the tests call this
    // again after each step.
    pavo_runtime::core::RuntimeValues values() const { return state->values(); }

    // The order of these three matters: the state is built from the home's path, and destruction
    // runs in reverse, so the state goes first and the folder last.
    TempHome home;
    ScopedEnv env;
    pavo_runtime::core::RuntimeStatePtr state;
};

// A socket bound to `port`; with `listen_too` false it holds the port as an
// outgoing connection's local end does: nothing answers, yet nobody else can bind.
int listen_foreign(int port = 0, bool listen_too = true) {
    // Close-on-exec keeps a bridge started during the test from inheriting this descriptor;
    // otherwise the port could stay held after the test closes its own copy.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Left off for the socket that only binds: on Linux two sockets that both set SO_REUSEADDR may
    // bind the same port as long as neither listens, and the port would then not really be taken.
    if (listen_too) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port.
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // listen is tried only after a successful bind and only when asked for. A listening socket
    // completes connections in the kernel even though nobody calls accept, so a connection attempt
    // sees the port as open.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (listen_too && ::listen(fd, 4) != 0)) {
        ::close(fd);
        // Nothing stays open on failure; callers check for a descriptor of at least 0 before they
        // go on.
        return -1;
    }
    return fd;
}

} // namespace

TEST(CodexChildEnvironment, ScrubbedAndIsolated) {
    Conversation c;
    // These variables are planted in the test's own environment before the child environment is
    // built, so each one that is missing or changed below was removed or replaced by that call.
    c.env.set("CODEX_HOME", "/somewhere/personal");
    c.env.set("BRINDLE_CONFIG_DIR", "/somewhere/brindle");
    c.env.set("OPENAI_API_KEY", "sk-inherited");
    // Lower case on purpose: the removal has to ignore case.
    c.env.set("anthropic_base_url", "x");
    c.env.set("ANTHROPIC_API_KEY", "y");
    // Contains ANTHROPIC but does not begin with it, so it has to survive; a removal by mere
    // substring would take it away.
    c.env.set("MY_ANTHROPIC_NOTE", "stays");
    c.env.set("CLAUDE_CODE_EXPERIMENTAL_AGENT_TEAMS", "1");
    c.env.set("NO_PROXY", "corp.example");

    auto codex = cr::isolated_child_env(*c.state);
    EXPECT_EQ(env_value(codex, "CODEX_HOME"), c.values().CODEX_HOME.string());
    EXPECT_TRUE(fs::is_directory(c.values().CODEX_HOME));
    EXPECT_EQ(env_value(codex, "BRINDLE_CONFIG_DIR"), "<unset>");
    EXPECT_EQ(env_value(codex, "OPENAI_API_KEY"), "<unset>");
    EXPECT_EQ(env_value(codex, "anthropic_base_url"), "<unset>");
    EXPECT_EQ(env_value(codex, "ANTHROPIC_API_KEY"), "<unset>");
    EXPECT_EQ(env_value(codex, "CLAUDE_CODE_EXPERIMENTAL_AGENT_TEAMS"), "<unset>");
    EXPECT_EQ(env_value(codex, "MY_ANTHROPIC_NOTE"), "stays");
    EXPECT_EQ(env_value(codex, "NO_PROXY"), "127.0.0.1,localhost");
    EXPECT_EQ(env_value(codex, "no_proxy"), "127.0.0.1,localhost");
    EXPECT_EQ(env_value(codex, "HOME"), c.home.home().string());

    // The bridge's environment carries what the agent's must not: the key and the bridge's
    // configuration folder.
    auto bridge = cr::brindle_env(*c.state, "sk-route");
    EXPECT_EQ(env_value(bridge, "OPENAI_API_KEY"), "sk-route");
    EXPECT_EQ(env_value(bridge, "BRINDLE_CONFIG_DIR"), c.values().BRINDLE_CONFIG_DIR.string());
    // Counts entries because env_value stops at the first match. With two CODEX_HOME entries, the
    // child could read the inherited one.
    EXPECT_EQ(std::count_if(bridge.begin(), bridge.end(), [](auto& e) { return e.starts_with("CODEX_HOME="); }), 1);

    // A home inside the user's own ~/.codex is refused before anything is made.
    for (const auto& personal : {c.home.home() / ".codex", c.home.home() / ".codex" / "inner"}) {
        // HOME is the temporary home here, so its .codex stands for the user's own folder; both
        // the folder itself and one below it are tried.
        c.state->update([&](pavo_runtime::core::RuntimeValues& v) { v.CODEX_HOME = personal; });
        EXPECT_THROW(cr::isolated_child_env(*c.state), std::runtime_error);
        // The refusal has to come before any directory is created, so the folder must still be
        // missing after the throw.
        EXPECT_FALSE(fs::exists(personal));
    }
    // The home directory is the parent of .codex, not inside it, so it is accepted. The check is
    // called directly here, without building an environment.
    c.state->update([&](pavo_runtime::core::RuntimeValues& v) { v.CODEX_HOME = c.home.home(); });
    EXPECT_NO_THROW(cr::assert_codex_isolation(*c.state));
}

TEST(CodexConfigFiles, GoldenFilesCarryOverAndReuse) {
    Conversation c;
    const auto v = c.values();
    fs::create_directories(v.CODEX_HOME);
    // The old file mixes tables to keep with tables to drop. The two project tables stand apart,
    // with others between them, and the second has an upper-case name and a comment line, so the
    // carry-over has to judge each table by itself and copy its lines as they are.
    testing_support::write_file(v.CODEX_CONFIG, "model = \"old\"\n"
                                                "[projects.\"/work/a\"]\n"
                                                "trust_level = \"trusted\"\n"
                                                "[marketplace.x]\n"
                                                "enabled = true\n"
                                                "[plugins.y]\n"
                                                "on = true\n"
                                                "[PROJECTS.\"/work/b\"]\n"
                                                "# mine\n"
                                                "trust_level = \"trusted\"\n");
    cr::write_codex_config(*c.state, "kimi-k3", "sk-golden", " https://gw.example.com/v1// ", "pavo-direct-responses");
    const std::string app = pavo_version::app_root().string();
    const std::string media = (c.home.home() / "media").string();
    const std::string golden = "model_provider = \"custom\"\n"
                               "model = \"kimi-k3\"\n"
                               "disable_response_storage = true\n"
                               "\n[model_providers.custom]\n"
                               "name = \"pavo-direct-responses\"\n"
                               "base_url = \"https://gw.example.com/v1\"\n"
                               "env_key = \"OPENAI_API_KEY\"\n"
                               "wire_api = \"responses\"\n"
                               "requires_openai_auth = false\n"
                               "request_max_retries = 1\n"
                               "stream_max_retries = 0\n"
                               "\n[features]\nplugins = false\nremote_plugin = false\nshell_snapshot = false\n";
    const std::string written = testing_support::read_file(v.CODEX_CONFIG);
    // Compared as a prefix, because the parts that follow hold paths that depend on the machine.
    EXPECT_TRUE(written.starts_with(golden)) << written;
    // Just the start of the command line is checked, since the program's path differs between
    // builds.
    EXPECT_NE(written.find("\n[mcp_servers.pavo_media]\ncommand = "), std::string::npos);
    EXPECT_NE(written.find("\nenabled = true\nrequired = false\nstartup_timeout_sec = 20\ntool_timeout_sec = 1250\n"
                           "default_tools_approval_mode = \"approve\"\nenabled_tools = [\"pavo_list_media_context\", "
                           "\"pavo_generate_image\", \"pavo_generate_video\", \"pavo_generate_music\", "
                           "\"pavo_present_media\", \"pavo_get_media_status\", \"pavo_wait_for_media\", "
                           "\"pavo_cancel_media\"]\n\n[mcp_servers.pavo_media.tools.pavo_list_media_context]\n"
                           "approval_mode = \"approve\"\n"),
              std::string::npos)
        << written;
    // The context file lies in the conversation's folder, while the task database lies under the
    // media root, because PAVO_MEDIA_TASK_DB was removed from the environment.
    EXPECT_NE(written.find("\n[mcp_servers.pavo_media.env]\nPAVO_MEDIA_CONTEXT_FILE = \"" +
                           (c.home.home() / "conv" / "media-context.json").string() + "\"\nPAVO_MEDIA_TASK_DB = \"" +
                           media + "/media-tasks.sqlite3\"\nPYTHONUTF8 = \"1\"\nPYTHONIOENCODING = \"utf-8\"\n"),
              std::string::npos)
        << written;
    // The kept tables must be the very end of the file: one blank line between them, the comment
    // still inside its table and the upper-case name unchanged.
    EXPECT_TRUE(written.ends_with("\n# ---- preserved project trust config below ----\n"
                                  "[projects.\"/work/a\"]\ntrust_level = \"trusted\"\n\n"
                                  "[PROJECTS.\"/work/b\"]\n# mine\ntrust_level = \"trusted\"\n"))
        << written;
    EXPECT_EQ(written.find("marketplace"), std::string::npos);
    EXPECT_EQ(testing_support::read_file(v.CODEX_AUTH), "{\n  \"OPENAI_API_KEY\": \"sk-golden\"\n}");
    // Equality on the whole mask, not a test for single bits: owner read and write (0600) and
    // nothing for group or others, since the file holds the key in plain text.
    EXPECT_EQ(fs::status(v.CODEX_AUTH).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Read through a fresh copy; v was taken before the write and would still hold the earlier
    // key.
    EXPECT_EQ(c.values().ACTIVE_CODEX_API_KEY, "sk-golden");

    // Same inputs: no file is written again; the projects travel once.
    const auto stamp = fs::last_write_time(v.CODEX_CONFIG);
    // False means the file already held exactly this text and was left alone.
    EXPECT_FALSE(cr::write_text_if_changed(v.CODEX_CONFIG, written));
    // The address is spelled without spaces and slashes this time, yet gives the same text. The
    // input now includes the preserved section written before, so a carry-over that appended to it
    // would show its marker or tables twice.
    cr::write_codex_config(*c.state, "kimi-k3", "sk-golden", "https://gw.example.com/v1", "pavo-direct-responses");
    EXPECT_EQ(testing_support::read_file(v.CODEX_CONFIG), written);
    // Equal text alone would not reveal a rewrite with the same bytes; the unchanged time does.
    EXPECT_EQ(fs::last_write_time(v.CODEX_CONFIG), stamp);

    // Reuse check.
    EXPECT_TRUE(cr::codex_config_matches(*c.state, "kimi-k3", "https://gw.example.com/v1/"));
    // The model name is compared with its case, while the trailing slash of the address in the
    // check above makes no difference.
    EXPECT_FALSE(cr::codex_config_matches(*c.state, "KIMI-K3", "https://gw.example.com/v1"));
    EXPECT_FALSE(cr::codex_config_matches(*c.state, "kimi-k3", "https://other.example.com/v1"));

    // Agnes: one-line catalog, web search off, every server switched off; others remove the catalog.
    cr::write_codex_config(*c.state, "agnes-3.0-flash", "sk-a", "https://agnes.example/v1", "pavo-direct-responses");
    const std::string agnes = testing_support::read_file(v.CODEX_CONFIG);
    // These keys have to come before the first table header, since in TOML a key after a header
    // belongs to that table.
    EXPECT_TRUE(agnes.starts_with("model_catalog_json = \"" + v.CODEX_CATALOG.string() +
                                  "\"\nweb_search = \"disabled\"\nmodel_provider = \"custom\"\n"))
        << agnes;
    EXPECT_EQ(agnes.find("enabled = true"), std::string::npos);
    // The two extra switches directly follow the last line of the ordinary features table, so they
    // belong to the same table.
    EXPECT_NE(agnes.find("shell_snapshot = false\nitem_ids = true\nmulti_agent = false\n"), std::string::npos);
    EXPECT_TRUE(
        testing_support::read_file(v.CODEX_CATALOG)
            .starts_with("{\"models\": [{\"slug\": \"agnes-3.0-flash\", \"display_name\": \"Agnes 3.0 Flash\""));
    // False even for the model and address just written, so a caller that relies on this check
    // does not reuse the configuration of this model.
    EXPECT_FALSE(cr::codex_config_matches(*c.state, "agnes-3.0-flash", "https://agnes.example/v1"));
    cr::write_codex_config(*c.state, "glm-5", "sk-a", "https://x.example/v1", "pavo-direct-responses");
    // Writing any model without a catalog must delete the file left by the previous one; glm-5 is
    // that model here.
    EXPECT_FALSE(fs::exists(v.CODEX_CATALOG));
    // Given no provider name, the configuration names the isolated one.
    cr::write_codex_config(*c.state, "glm-5", "sk-a", "https://x.example/v1");
    EXPECT_NE(testing_support::read_file(v.CODEX_CONFIG).find("name = \"pavo-isolated-sub2api\"\n"), std::string::npos);

    // A scheme other than http or https is refused with an exception at this level, whereas
    // prepare_codex_route reports a bad address through ok and detail.
    EXPECT_THROW(cr::write_codex_config(*c.state, "glm-5", "sk-a", "ftp://x", "p"), std::runtime_error);
}

// The Blender MCP server joins the configuration once the skills page has
// installed its tools, as the program's start-up wires the tool installs; an
// installation that is not whole names no server.
TEST(CodexConfigFiles, TheBlenderServerIsWrittenOnceItsToolsAreReady) {
    Conversation c;
    pavo_runtime::installs::tools::install_tool_installers();
    const auto blender = pavo_runtime::installs::tools::blender_runtime::runtime_paths();
    const cr::RouteRequest request{.model = "deepseek-v4-pro", .key = "sk-b", .base_url = "https://gw.example.com/v1"};
    // Reads the file anew on each call, so each check sees the result of the latest preparation.
    auto config = [&] { return testing_support::read_file(c.values().CODEX_CONFIG); };
    prepare(*c.state, request);
    EXPECT_EQ(config().find("[mcp_servers.blender"), std::string::npos) << "no tools installed";

    // What the installation leaves, its manifest last; without the launcher it is not whole.
    testing_support::write_file(blender.uv_executable, "#!/bin/sh\n");
    testing_support::write_file(blender.manifest,
                                R"({"schema_version": 1, "installed": true, "package": "blender-mcp"})");
    // Without this the next preparation would be reused, as the request is the same, and the file
    // would not be written again whatever had been installed.
    cr::invalidate_codex_config(*c.state); // as the skill installer does once the tools are in
    prepare(*c.state, request);
    EXPECT_EQ(config().find("[mcp_servers.blender"), std::string::npos) << "no launcher yet";

    testing_support::write_file(blender.server_executable, "#!/bin/sh\n");
    cr::invalidate_codex_config(*c.state);
    prepare(*c.state, request);
    const std::string written = config();
    // The enabled line directly follows the command, which also shows that no args line is written
    // between them.
    const std::string block = "\n[mcp_servers.blender]\ncommand = \"" + blender.server_executable.string() +
                              "\"\nenabled = true\nrequired = false\nstartup_timeout_sec = 90\n"
                              "tool_timeout_sec = 1250\ndefault_tools_approval_mode = \"approve\"\n"
                              "\n[mcp_servers.blender.env]\nDISABLE_TELEMETRY = \"true\"\n";
    EXPECT_NE(written.find(block), std::string::npos) << written;
    // As the agent reads it: one server among the program's, with no arguments of its own.
    const toml::table parsed = toml::parse(written);
    const auto* server = parsed["mcp_servers"]["blender"].as_table();
    // Stops the test here if the table is missing, because the pointer is dereferenced next.
    ASSERT_NE(server, nullptr);
    // The value comes back as an optional, so a missing key or another type fails the comparison
    // instead of throwing.
    EXPECT_EQ((*server)["command"].value<std::string>(), blender.server_executable.string());
    EXPECT_EQ((*server)["env"]["DISABLE_TELEMETRY"].value<std::string>(), "true");
    EXPECT_FALSE(server->contains("args"));
    EXPECT_TRUE(parsed["mcp_servers"]["pavo_media"].is_table());
    // The added server does not disturb the reuse check, which still finds the model and address.
    EXPECT_TRUE(cr::codex_config_matches(*c.state, request.model, request.base_url));

    // The flat-tools model switches it off with every other server.
    cr::write_codex_config(*c.state, "agnes-3.0-flash", "sk-a", "https://agnes.example/v1", "pavo-direct-responses");
    const toml::table agnes = toml::parse(config());
    // The table stays in the file with enabled = false; a missing table would give an empty
    // optional and fail.
    EXPECT_EQ(agnes["mcp_servers"]["blender"]["enabled"].value<bool>(), false);
}

TEST(CodexConfigFiles, ProjectTableOfAVeryLongFolderTravelsWhole) {
    // The agent writes whatever folder the user trusted; a header of any
    // length is carried over, the tables after it are not.
    Conversation c;
    const auto v = c.values();
    fs::create_directories(v.CODEX_HOME);
    // The header is 300019 characters long: 17 before the run of a's, 300000 of them, and 2 to
    // close it. A fixed line buffer, or matching that recurses for each character, would break on
    // it.
    const std::string header = "[projects.\"/work/" + std::string(300000, 'a') + "\"]";
    testing_support::write_file(v.CODEX_CONFIG, "model = \"old\"\n" + header +
                                                    "\ntrust_level = \"trusted\"\n"
                                                    "[marketplace.x]\nenabled = true\n");
    cr::write_codex_config(*c.state, "kimi-k3", "sk-long", "https://gw.example.com/v1", "pavo-direct-responses");
    const std::string written = testing_support::read_file(v.CODEX_CONFIG);
    EXPECT_TRUE(written.ends_with("\n# ---- preserved project trust config below ----\n" + header +
                                  "\ntrust_level = \"trusted\"\n"));
    // The table after the long header is still recognised as another one and dropped, so the
    // carry-over ends where the project table ends.
    EXPECT_EQ(written.find("marketplace"), std::string::npos);
    // The reuse check has to read past the same long header.
    EXPECT_TRUE(cr::codex_config_matches(*c.state, "kimi-k3", "https://gw.example.com/v1"));
}

TEST(CodexRoutePreparation, DirectRouteReusesRebuildsAndRefuses) {
    Conversation c;
    // This model takes the direct route, so no bridge is started, and the address in the signature
    // below is the one given here.
    const cr::RouteRequest request{
        .model = "deepseek-v4-pro", .key = "sk-direct", .base_url = "https://gw.example.com/v1"};
    auto first = prepare(*c.state, request);
    ASSERT_TRUE(first.ok) << first.detail;
    EXPECT_FALSE(first.reused);
    // The signature joins four parts with bars: the kind of route, the fingerprint of the key, the
    // model and the address. A change in any of them makes the next request a new route.
    EXPECT_EQ(c.values().ACTIVE_ROUTE_SIGNATURE, "direct-responses|" +
                                                     pavo_runtime::bridge::key_fingerprint("sk-direct") +
                                                     "|deepseek-v4-pro|https://gw.example.com/v1");
    // The signature must hold the fingerprint and not the key itself.
    EXPECT_EQ(c.values().ACTIVE_ROUTE_SIGNATURE.find("sk-direct"), std::string::npos);
    EXPECT_TRUE(prepare(*c.state, request).reused);

    auto other = request;
    other.model = "glm-5";
    EXPECT_FALSE(prepare(*c.state, other).reused);
    // The request that follows equals the one just prepared and would be reused; the invalidation
    // alone makes it a rebuild.
    cr::invalidate_codex_config(*c.state);
    EXPECT_FALSE(prepare(*c.state, other).reused);

    // Each row pairs an address with a part of the message it must give. The last three are
    // malformed in different ways: an IPv6 bracket that is not closed, a port with a letter in it,
    // and port 65536, one above the highest possible 65535.
    const std::pair<std::string, std::string> refused[] = {
        {"http://gw.example.com/v1", "https://"},
        {"http://127.0.0.1:15721/v1", "已阻止 Pavo Codex 重新连接旧的 Brindle takeover 地址。"},
        {"", "没有找到 Pavo 独立 Codex 的模型服务地址。"},
        {"gw.example.com", "必须以 http:// 或 https:// 开头"},
        {"http://[::1", "Pavo Codex 模型服务地址无效。"},
        {"http://localhost:15721x/v1", "Pavo Codex 模型服务地址无效。"},
        {"http://[::1]:65536/v1", "Pavo Codex 模型服务地址无效。"},
    };
    for (const auto& [base, message] : refused) {
        auto r = prepare(*c.state, {.model = "glm-5", .key = "sk-x", .base_url = base});
        EXPECT_FALSE(r.ok) << base;
        EXPECT_NE(r.detail.find(message), std::string::npos) << base << ": " << r.detail;
    }
    // A key of blanks counts as no key. The address is acceptable, so the message can come from
    // the key alone.
    EXPECT_EQ(prepare(*c.state, {.model = "glm-5", .key = "  ", .base_url = "https://x"}).detail,
              "没有找到可用的 API Key。");
}

TEST(CodexRoutePreparation, BridgeIsOurChildOnItsOwnPortAndStopsAlone) {
    Conversation c;
    testing_support::HttpServer upstream;
    c.env.set("PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM", "1");
    c.env.set("PAVO_BRINDLE_SUB2API_BASE_URL", upstream.url("/v1"));
    c.env.set("PAVO_SUB2API_SWITCH_URL", upstream.url("/switch-agent-group"));
    // The conversation's constructor has already loaded an empty switch address; this second load
    // is what brings the test server into use.
    cr::load_operator_gateway(); // as a process started with these reads them
    // The switch is answered with a refusal throughout, so each successful route below also shows
    // that a refused switch does not fail the preparation.
    upstream.on("POST", "/switch-agent-group", testing_support::ScriptedResponse::json(401, R"({"error":"no"})"));

    // A program we did not start holds the conversation's port.
    const int foreign = listen_foreign(c.values().BRINDLE_PORT);
    ASSERT_GE(foreign, 0);
    // Remembered because the state's port changes once the bridge settles on another one.
    const int taken = c.values().BRINDLE_PORT;

    // A user's own key (signed out, from the environment) never goes to the
    // operator's group switch.
    auto own = prepare(*c.state, {.model = "kimi-k3", .key = "sk-own", .base_url = "https://gw.example.com/v1"});
    ASSERT_TRUE(own.ok) << own.detail;
    EXPECT_EQ(upstream.request_count(), 0u);
    // Ends the first bridge and its configuration, so that the next preparation really starts one
    // and has the switch to ask.
    cr::stop_codex_takeover(*c.state);
    cr::invalidate_codex_config(*c.state);

    // The source marks the key as the account's; that is what lets the gateway be asked, unlike
    // the request before, which left it at its default.
    const cr::RouteRequest request{.model = "kimi-k3",
                                   .key = "sk-bridge",
                                   .base_url = "https://gw.example.com/v1",
                                   .source = std::string(cr::ACCOUNT_KEY_SOURCE)};
    auto first = prepare(*c.state, request);
    ASSERT_TRUE(first.ok) << first.detail;
    EXPECT_NE(c.values().BRINDLE_PORT, taken);
    // The agent is given the bridge's local address, not the one in the request.
    EXPECT_EQ(first.base_url, "http://127.0.0.1:" + std::to_string(c.values().BRINDLE_PORT) + "/v1");
    EXPECT_TRUE(cr::codex_config_matches(*c.state, "kimi-k3", first.base_url));
    EXPECT_TRUE(cr::bridge_is_ours(*c.state));
    // The gateway was asked to move the account's key to the Codex group (its refusal changes nothing).
    ASSERT_EQ(upstream.request_count(), 1u);
    EXPECT_EQ(upstream.requests().front().header("Authorization").value_or(""), "Bearer sk-bridge");
    EXPECT_EQ(upstream.requests().front().body, R"({"agent": "Codex"})");
    // Kept to tell a reused bridge from a restarted one: the same pid means that nothing was
    // started.
    const pid_t child = c.values().BRINDLE_PROCESS->process()->pid();

    // Our provider row in the conversation's own database.
    const auto diag = pavo_runtime::bridge::inspect_codex_provider(pavo_runtime::bridge::find_brindle_db(*c.state));
    // For an account's key the bridge forwards to the loaded gateway, not to the request's
    // gw.example.com.
    EXPECT_EQ(diag.base_url, upstream.url("/v1"));
    EXPECT_TRUE(diag.is_current);
    EXPECT_TRUE(diag.keys_match);

    // A second preparation starts nothing; another model rebuilds.
    auto second = prepare(*c.state, request);
    EXPECT_TRUE(second.reused);
    EXPECT_EQ(c.values().BRINDLE_PROCESS->process()->pid(), child);
    auto switched = request;
    switched.model = "kimi-k2.6";
    auto third = prepare(*c.state, switched);
    ASSERT_TRUE(third.ok) << third.detail;
    EXPECT_FALSE(third.reused);
    EXPECT_NE(c.values().BRINDLE_PROCESS->process()->pid(), child);

    // A direct model stops our bridge; the foreign listener survives.
    const int bridge_port = c.values().BRINDLE_PORT;
    // The key and address are those of the bridged request; the model alone turns the route into a
    // direct one.
    ASSERT_TRUE(prepare(*c.state, {.model = "glm-5", .key = "sk-bridge", .base_url = "https://gw.example.com/v1"}).ok);
    EXPECT_FALSE(c.values().BRINDLE_PROCESS);
    // Checks the port as well as the state, since a child that was merely forgotten would still be
    // listening.
    EXPECT_FALSE(cr::port_open(bridge_port));
    // The listener that held the first port is still there: stopping goes by our own child, not by
    // whoever has a port.
    EXPECT_TRUE(cr::port_open(taken));
    ::close(foreign);
}

TEST(CodexRoutePreparation, AnAccountsBridgeForwardsToTheOperatorsGatewayAnOwnKeyWhereTheUserSaid) {
    Conversation c;
    cr::RouteRequest account{.model = "kimi-k3",
                             .key = "sk-account",
                             .base_url = "https://gw.example.com/v1",
                             .source = std::string(cr::ACCOUNT_KEY_SOURCE)};
    auto first = prepare(*c.state, account);
    ASSERT_TRUE(first.ok) << first.detail;
    // This conversation loaded no gateway address of its own, so the row holds the built-in
    // default.
    EXPECT_EQ(pavo_runtime::bridge::inspect_codex_provider(pavo_runtime::bridge::find_brindle_db(*c.state)).base_url,
              billing_client::DEFAULT_MODEL_API_URL);
    // Another address from the account changes nothing the bridge uses.
    account.base_url = "https://elsewhere.example.com/v1";
    // Reused although the address differs, because for an account's key the bridge's target comes
    // from the gateway.
    EXPECT_TRUE(prepare(*c.state, account).reused);
    // Nor does a gateway named in the environment after the process read its
    // own: every route of the process forwards to the same one.
    c.env.set("PAVO_BRINDLE_SUB2API_BASE_URL", "https://later.example.com/v1");
    // The variable has changed but the gateway was not loaded again, so the route is still the
    // same.
    EXPECT_TRUE(prepare(*c.state, account).reused);

    // Without the account source the address in the request decides where the bridge forwards, and
    // its two trailing slashes are cut before it reaches the database.
    const cr::RouteRequest own{.model = "kimi-k3", .key = "sk-own", .base_url = "https://mine.example.com/v1//"};
    auto mine = prepare(*c.state, own);
    ASSERT_TRUE(mine.ok) << mine.detail;
    EXPECT_FALSE(mine.reused);
    EXPECT_EQ(pavo_runtime::bridge::inspect_codex_provider(pavo_runtime::bridge::find_brindle_db(*c.state)).base_url,
              "https://mine.example.com/v1");
}

TEST(CodexRoutePreparation, BridgeMovesOnWhenItsPortIsTakenWithoutAListener) {
    Conversation c;
    testing_support::HttpServer upstream;
    c.env.set("PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM", "1");
    c.env.set("PAVO_BRINDLE_SUB2API_BASE_URL", upstream.url("/v1"));
    cr::load_operator_gateway(); // as a process started with these reads them
    const int taken = c.values().BRINDLE_PORT;
    const int holder = listen_foreign(taken, /*listen_too=*/false);
    ASSERT_GE(holder, 0);
    // Confirms the setup: a connection attempt finds nobody, although the port cannot be bound.
    // Looking for a listener is therefore not enough to call a port free.
    ASSERT_FALSE(cr::port_open(taken));

    auto r = prepare(*c.state, {.model = "kimi-k3", .key = "sk-a", .base_url = "https://gw/v1"});
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_NE(c.values().BRINDLE_PORT, taken);
    EXPECT_EQ(r.base_url, "http://127.0.0.1:" + std::to_string(c.values().BRINDLE_PORT) + "/v1");
    // The bridge on the new port has to be the child this conversation started.
    EXPECT_TRUE(cr::bridge_is_ours(*c.state));
    ::close(holder);
}

TEST(CodexRoutePreparation, ConversationsPrepareSideBySide) {
    Conversation a;
    testing_support::HttpServer upstream;
    a.env.set("PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM", "1");
    a.env.set("PAVO_BRINDLE_SUB2API_BASE_URL", upstream.url("/v1"));
    cr::load_operator_gateway(); // as a process started with these reads them
    // A second state in the same temporary home but with its own folder. No Conversation owns it,
    // so the test has to stop its bridge itself.
    auto b_state = pavo_runtime::core::make_state(a.home.home() / "conv-b");
    ASSERT_TRUE(prepare(*a.state, {.model = "kimi-k3", .key = "sk-a", .base_url = "https://gw/v1"}).ok);
    {
        auto r = prepare(*b_state, {.model = "kimi-k3", .key = "sk-b", .base_url = "https://gw/v1"});
        ASSERT_TRUE(r.ok) << r.detail;
        // The fingerprint of b's key in b's database shows that the two conversations do not share
        // a provider row.
        EXPECT_EQ(pavo_runtime::bridge::inspect_codex_provider(pavo_runtime::bridge::find_brindle_db(*b_state))
                      .auth_key_fingerprint,
                  pavo_runtime::bridge::key_fingerprint("sk-b"));
        cr::stop_codex_takeover(*b_state);
    }
    // Checked after b's bridge was stopped, so that stopping must not have reached a's.
    EXPECT_TRUE(cr::bridge_is_ours(*a.state));
    EXPECT_EQ(pavo_runtime::bridge::inspect_codex_provider(pavo_runtime::bridge::find_brindle_db(*a.state))
                  .auth_key_fingerprint,
              pavo_runtime::bridge::key_fingerprint("sk-a"));
    // Preparing b must not have overwritten a's key file either.
    EXPECT_EQ(testing_support::read_file(a.values().CODEX_AUTH), "{\n  \"OPENAI_API_KEY\": \"sk-a\"\n}");
}

// A conversation's retired preparation (its host replaced by a new one on
// the same folders): retire returns only once the preparation that runs has
// ended, and none starts after it, whatever is asked.
TEST(CodexRoutePreparation, ARetiredPreparationEndsTheOneThatRunsAndStartsNoOther) {
    TempHome home;
    // Guards running, released, prepared and retired, which the test, the preparation and the
    // retiring thread share.
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false, released = false;
    int prepared = 0;
    // Declared after the mutex, the condition and the flags its callback captures by reference, so
    // it is destroyed before them. The callback takes the place of a real route preparation and
    // blocks until the test lets it go.
    cr::RoutePreparation preparation(pavo_runtime::core::make_state(home.home() / "conv"),
                                     [&](pavo_runtime::core::ConversationRuntimeState&, const std::string&) {
                                         std::unique_lock lock(mutex);
                                         running = true;
                                         ++prepared;
                                         changed.notify_all();
                                         // Waiting gives up the mutex, so the test can see that
                                         // the preparation runs while it is still held here.
                                         changed.wait(lock, [&] { return released; });
                                         running = false;
                                         return cr::PreparedRoute{
                                             .ok = true, .detail = {}, .reused = false, .base_url = {}};
                                     });
    preparation.schedule("kimi-k3", "turn");
    {
        std::unique_lock lock(mutex);
        // The time limit turns a preparation that does not start into a failure instead of a hang.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return running; }));
    }
    bool retired = false;
    // Zero means the retiring thread has not stored its id yet; atomic because the test polls it
    // without the mutex.
    std::atomic<pid_t> retiring_tid{0};
    std::thread retiring([&] {
        retiring_tid = static_cast<pid_t>(::gettid());
        preparation.retire();
        // Taken only after retire has returned. Holding it during retire would deadlock, because
        // the callback needs the same mutex to wake up and finish.
        std::lock_guard lock(mutex);
        retired = true;
        EXPECT_FALSE(running) << "retire returned while the preparation ran";
        changed.notify_all();
    });
    // The preparation is let go only once retire is waiting for it: the
    // retiring thread asleep in a futex wait, or else already back (a retire
    // that does not wait, which the check below then names).
    auto retire_waits = [&] {
        const pid_t tid = retiring_tid.load();
        if (tid == 0) return false;
        // On Linux the first field of this file is the number of the system call the thread is
        // blocked in, or the word "running". On x86-64 a thread asleep in a futex wait shows 202,
        // which is SYS_futex there.
        std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
        std::string number;
        call >> number;
        return number == std::to_string(SYS_futex);
    };
    for (;;) {
        {
            std::lock_guard lock(mutex);
            // A retire that came back early ends the loop too, so the check below reports it
            // rather than the loop spinning on.
            if (retired) break;
        }
        if (retire_waits()) break;
        std::this_thread::yield();
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(retired) << "retire returned while the preparation ran";
        // Set under the mutex and before the notification, so the waiting callback cannot miss it.
        released = true;
        changed.notify_all();
    }
    retiring.join();
    EXPECT_TRUE(retired);
    // Asked after retire, so it must start nothing; the wait that follows is limited to 0.3
    // seconds and has to report failure.
    preparation.schedule("kimi-k3", "model-switch");
    const auto [ok, detail] = preparation.wait("kimi-k3", 0.3);
    EXPECT_FALSE(ok);
    std::lock_guard lock(mutex);
    // Still one: the callback ran for the first request and not for the second.
    EXPECT_EQ(prepared, 1);
}

// A bridge that never answers on its port (here a console program whose
// database commands work and whose proxy ends at once) fails the route with
// the one message users know, naming the main conversation's address even for
// a conversation whose bridge tried another port; no child is left behind.
TEST(CodexRoutePreparation, BridgeThatDoesNotStartFailsWithItsFixedMessage) {
    Conversation c;
    testing_support::HttpServer upstream;
    c.env.set("PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM", "1");
    c.env.set("PAVO_BRINDLE_SUB2API_BASE_URL", upstream.url("/v1"));
    cr::load_operator_gateway(); // as a process started with these reads them
    const fs::path program = c.home.home() / "bin" / "brindle";
    // A shell script in the bridge's place: with "proxy" as its first argument it exits with 3 at
    // once, and with any other it becomes the real program with the same arguments.
    testing_support::write_file(program, std::string("#!/bin/sh\ncase \"$1\" in proxy) exit 3;; esac\nexec '") +
                                             BRINDLE_EXE + "' \"$@\"\n");
    // The owner's execute bit is needed for the script to be started at all.
    fs::permissions(program, fs::perms::owner_all);
    // Makes the expected message telling: this conversation has another port, so 15721 in the text
    // cannot be its own.
    ASSERT_NE(c.values().BRINDLE_PORT, 15721);

    cr::RouteRequest request{.model = "kimi-k3", .key = "sk-a", .base_url = "https://gw/v1"};
    // Set here and passed to prepare_codex_route directly, because the helper would put the
    // build's program back.
    request.brindle_program = program;
    const auto r = cr::prepare_codex_route(*c.state, request);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "Brindle 本地路由启动失败（127.0.0.1:15721）。");
    EXPECT_FALSE(c.values().BRINDLE_PROCESS);
    EXPECT_FALSE(cr::port_open(c.values().BRINDLE_PORT));
}

TEST(CodexRoutePreparation, GroupSwitchLogsTheGatewaysAnswerShortAndAsCleanText) {
    ScopedEnv env;
    testing_support::HttpServer gateway;
    env.set("PAVO_SUB2API_SWITCH_URL", gateway.url("/switch-agent-group"));
    cr::load_operator_gateway(); // as a process started with these reads them
    const pavo_state::StateRef state = pavo_state::StateRef::make();
    // The target refers to the local state, so it has to be taken away again before the test ends.
    pavo_runtime::core::set_runtime_log_target({.state = [&] { return state; }});
    // Gives the text of the newest log row, or an empty string when there is none yet.
    auto logged = [&] {
        const auto logs = state.rows(&pavo_state::AccountState::runtime_logs);
        return logs.size() ? logs.at(logs.size() - 1).tree().get("text").as_string() : std::string();
    };
    struct Case {
        int status;
        std::string body;
        std::string line;
    };
    // The byte 0xff is not valid UTF-8 and becomes U+FFFD, written as ef bf bd. Of the 300 letters
    // 260 remain, counted without the prefix. An error answer names its status in the line.
    const Case cases[] = {
        {200, "moved \xff", "Sub2API group switch response: moved \xef\xbf\xbd"},
        {200, std::string(300, 'a'), "Sub2API group switch response: " + std::string(260, 'a')},
        {401, R"({"error":"no"})", R"(Sub2API group switch HTTP 401: {"error":"no"})"},
    };
    // The server's handler reads the current answer while the test changes it, possibly on
    // different threads, so both sides take this lock.
    std::mutex answer_mutex;
    const Case* answer = &cases[0];
    gateway.on("POST", "/switch-agent-group", [&](const testing_support::RecordedRequest&) {
        std::lock_guard lock(answer_mutex);
        return testing_support::ScriptedResponse::json(answer->status, answer->body);
    });
    for (const Case& c : cases) {
        {
            std::lock_guard lock(answer_mutex);
            answer = &c;
        }
        cr::switch_sub2api_group("sk-switch");
        // Read as soon as the call returns, so the line must have been logged by then.
        EXPECT_EQ(logged(), c.line) << c.status;
        EXPECT_EQ(logged().find("sk-switch"), std::string::npos);
    }
    const std::size_t before = state.rows(&pavo_state::AccountState::runtime_logs).size();
    cr::switch_sub2api_group(""); // no key: nothing sent, nothing logged
    EXPECT_EQ(state.rows(&pavo_state::AccountState::runtime_logs).size(), before);
    // Three requests for three cases, so the call with the empty key sent none.
    EXPECT_EQ(gateway.request_count(), 3u);
    // Drops the callback that refers to this test's state before that state goes out of scope.
    pavo_runtime::core::set_runtime_log_target({});
}

TEST(OperatorGateway, TheEnvironmentNamesItTrimmedEvenEmptyElseTheOperatorsOwn) {
    std::string gateway_root(billing_client::DEFAULT_MODEL_API_URL);
    // Cuts the three characters of "/v1", because the default switch address hangs off the
    // gateway's root and not off its model path.
    if (gateway_root.ends_with("/v1")) gateway_root.resize(gateway_root.size() - 3);
    const struct {
        // An absent optional means the variable is not set and the default applies; an empty
        // string is a setting of its own and stays empty.
        std::optional<std::string> base, switch_url;
        std::string bridge_base, switch_at;
    } cases[] = {
        {std::nullopt, std::nullopt, std::string(billing_client::DEFAULT_MODEL_API_URL),
         gateway_root + "/switch-agent-group"},
        {" https://gw.example.com/v1/// ", " https://gw.example.com/switch ", "https://gw.example.com/v1",
         "https://gw.example.com/switch"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so one case's variables are undone before the next sets its
        // own.
        ScopedEnv env;
        env.set("PAVO_BRINDLE_SUB2API_BASE_URL", c.base);
        env.set("PAVO_SUB2API_SWITCH_URL", c.switch_url);
        // Needed in each round, since the gateway keeps what it read at its last load.
        cr::load_operator_gateway();
        EXPECT_EQ(cr::operator_gateway().bridge_base, c.bridge_base);
        EXPECT_EQ(cr::operator_gateway().switch_url, c.switch_at);
    }
}
