// The real brindle in tmux editing things: providers added from a template,
// switched (with the live-config conflict question), duplicated, deleted and
// queued for failover; a Codex provider's live files; MCP servers and prompts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "../common/tmux_driver.h"
#include "golden.h"
#include "home_driver.h"
#include "../services_skill/zip_builder.h"
#include "cli/tui/terminal/buffer.h"
#include "console/tests/tui/screen_text.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace {

using tmux_test::quote;
using tmux_test::sh;

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One brindle in a tmux server of its own, in a temporary HOME.
class Session : public tmux_test::HomeDriver {
public:
    Session() : HomeDriver("brindle-edit-test") {
        std::filesystem::create_directories(home() / ".claude");
        std::filesystem::create_directories(home() / ".codex");
        setup({"settings", "visible-apps", "set", "claude", "codex", "gemini"});
    }

    // From Home: the Providers page, then its add form.
    void open_add_provider_form() const {
        keys("Down Enter");
        wait_for("API URL");
        keys("a");
        wait_for("Add Provider");
    }
    std::filesystem::path db() const { return config() / "brindle.db"; }
    std::string env(const std::string& extra = {}) const {
        return "env -u COLORTERM -u BRINDLE_COLOR_MODE HOME=" + quote(home().string()) +
               " BRINDLE_CONFIG_DIR=" + quote(config().string()) + " TERM=xterm-256color NO_COLOR=1 " + extra + " ";
    }
    void start(const std::string& extra = {}) {
        open_pane(env(extra) + BRINDLE_BIN + "; echo EXITED rc=$?; sleep 600", 120, 40);
        wait_for("brindle");
        wait_gone("Loading brindle data");
        wait_data_shown();
        answer_question_shown();
    }
};

void edit_env(const std::filesystem::path& settings, const std::string& key, const std::string& value) {
    tmux_test::setup_sh(
        "python3 -c " +
        quote("import json,sys;p=sys.argv[1];d=json.load(open(p));d.setdefault('env',{})[sys.argv[2]]=sys.argv[3];"
              "json.dump(d,open(p,'w'),indent=2)") +
        " " + quote(settings.string()) + " " + quote(key) + " " + quote(value));
}

} // namespace

TEST(ProviderEditing, TemplateAddSwitchConflictCopyDeleteAndFailover) {
    Session s;
    s.start();
    s.open_add_provider_form();
    // Template row: Custom, Claude Official, Codex, ClaudeAPI, PackyCode.
    s.keys("Right Right Right Right Enter");
    s.wait_for("www.packyapi");
    // Name, Website, Notes, Base URL, API Format, then API Key.
    s.keys("Down Down Down Down Down Enter");
    s.type("sk-tui-secret-1");
    s.keys("Enter");
    const std::string form = s.settled();
    EXPECT_EQ(form.find("sk-tui-secret-1"), std::string::npos) << form; // the key is redacted once not edited
    EXPECT_NE(form.find("sk-tui-s..."), std::string::npos) << form;
    s.keys("C-s");
    s.toast("Provider add flow finished.");
    EXPECT_EQ(s.sql("select name from providers where id='packycode' and app_type='claude';"), "PackyCode\n");

    // Rows: Claude Official, PackyCode. Switch to PackyCode.
    s.keys("Down Space");
    s.settled();
    const auto settings = s.home() / ".claude" / "settings.json";
    ASSERT_TRUE(s.eventually([&] { return read_file(settings).find("sk-tui-secret-1") != std::string::npos; }))
        << read_file(settings);
    EXPECT_NE(read_file(settings).find("https://www.packyapi.com"), std::string::npos);
    // A switch that wrote the live file says nothing: the header shows it.
    s.wait_for("Provider: PackyCode");
    EXPECT_EQ(s.capture().find("Switched provider"), std::string::npos) << s.capture();

    // A hand edit: the switch asks first and writes nothing until answered.
    edit_env(settings, "ANTHROPIC_BASE_URL", "https://hand.example");
    s.keys("Up Space");
    s.wait_for("Live configuration conflicts");
    s.wait_for("https://hand.example"); // once the last switch's toast is gone
    EXPECT_NE(read_file(settings).find("https://hand.example"), std::string::npos);
    s.keys("C");
    ASSERT_TRUE(s.eventually([&] { return read_file(settings).find("https://hand.example") == std::string::npos; }))
        << read_file(settings);
    EXPECT_EQ(s.sql("select id from providers where app_type='claude' and is_current=1;"), "claude-official\n");

    // Back to PackyCode, then a hand-set model kept by L.
    s.keys("Down Space");
    ASSERT_TRUE(s.eventually(
        [&] { return s.sql("select id from providers where app_type='claude' and is_current=1;") == "packycode\n"; }));
    // The frame after the switch: its live file is written by then.
    s.wait_for("Provider: PackyCode");
    edit_env(settings, "ANTHROPIC_MODEL", "hand-model");
    s.keys("Up Space");
    s.wait_for("Live configuration conflicts");
    s.keys("L");
    ASSERT_TRUE(s.eventually([&] {
        return s.sql("select id from providers where app_type='claude' and is_current=1;") == "claude-official\n";
    }));
    EXPECT_NE(read_file(settings).find("hand-model"), std::string::npos) << read_file(settings);

    // Duplicate PackyCode through the copy form.
    s.keys("Down c");
    s.wait_for("Duplicate(copy) Provider");
    s.keys("Enter");
    s.wait_for("PackyCode copy");
    s.keys("C-s");
    s.toast("Provider add flow finished.");
    EXPECT_EQ(s.sql("select name from providers where id='packycode-copy';"), "PackyCode copy\n");

    // Delete the copy after confirming.
    s.keys("Down d");
    s.wait_for("Delete Provider");
    s.keys("y");
    s.toast("Provider deleted.");
    EXPECT_EQ(s.sql("select count(*) from providers where id='packycode-copy';"), "0\n");

    // Failover: queue both, then move the second up.
    s.keys("Up Up f");
    s.wait_for("Failover Queue");
    s.keys("Space");
    s.toast("Provider added to the failover queue.");
    s.keys("Down Space");
    s.toast("Provider added to the failover queue.");
    s.keys("Down u");
    s.toast("Failover queue order updated.");
    const std::string order =
        s.sql("select id || ':' || sort_index from providers where app_type='claude' and in_failover_queue=1 order by "
              "sort_index;");
    EXPECT_EQ(order.substr(0, order.find('\n')).substr(order.find(':') + 1), "0") << order;
    EXPECT_NE(order.find(":1"), std::string::npos) << order;
    s.keys("Escape");
    s.wait_gone("Failover Queue");
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}

namespace {

// Adds the Codex provider "Relay" through the form, routed locally with a
// one-model catalogue ("m-cat", its context window typed as "200k"), and
// stops before the save.
void fill_relay_with_a_catalogue(Session& s) {
    s.keys("]");
    s.settled(); // Home names no app: the tab bar shows it in colour only
    s.open_add_provider_form();
    s.keys("Enter"); // Custom
    s.settled();
    // Fields: Name, Website, Notes, Base URL, Model, Local Routing, API Key:
    // the wire API, auth mode and key variable are the TOML's, not fields.
    s.wait_for("Local Routing");
    s.keys("Enter");
    s.type("Relay");
    s.keys("Enter Down Down Down Enter");
    s.type("https://relay.example/v1");
    s.keys("Enter Down Down");
    s.wait_for("local_routing = false");
    s.keys("Down");
    s.settled();
    for (const char* unlisted : {"API Format", "Auth Mode", "Environment Variable"})
        EXPECT_EQ(s.capture().find(unlisted), std::string::npos) << unlisted << "\n" << s.capture();
    s.keys("Enter");
    s.type("sk-codex-1");
    // Local routing: Chat Completions with a one-model catalogue.
    s.keys("Enter Up Enter");
    s.wait_for("Local Routing - Relay");
    s.wait_for("Enable Local Routing  [ ]");
    s.keys("Enter");
    s.wait_for("Proxy Required");
    s.keys("Enter");
    s.wait_gone("Proxy Required");
    s.wait_for("Enable Local Routing       [✓]");
    s.wait_for("No model mappings");
    s.keys("Down Down Down Enter");
    s.wait_for("Model Mapping - Relay");
    s.keys("a");
    s.wait_for("Model ID");
    s.type("m-cat");
    s.keys("Enter");
    s.wait_gone("Model ID");
    // Its context window typed short, as the table shows it.
    s.keys("Right Right Enter");
    s.wait_for("Context Window");
    s.type("200k");
    s.keys("Enter");
    s.wait_gone("Context Window");
    s.wait_for("200k");
    s.keys("Escape");
    s.wait_for("Local Routing - Relay");
    s.wait_for("1. m-cat");
    s.wait_for("1 model");
    s.keys("Escape");
    // Back on the main page, the row's strip says the route is on.
    s.wait_for("local_routing = true");
}

} // namespace

TEST(ProviderEditing, CodexProviderWritesConfigTomlAndAuthJson) {
    Session s;
    // Codex's own model cache: the catalogue's entries are built from its template model.
    std::ofstream(s.home() / ".codex" / "models_cache.json")
        << R"({"models":[{"slug":"gpt-5.5","display_name":"GPT","shell_type":"x","priority":1}]})";
    s.start();
    fill_relay_with_a_catalogue(s);
    s.keys("C-s");
    s.toast("Provider add flow finished.");
    const std::string stored = s.sql("select settings_config || meta from providers where name='Relay';");
    // The size is saved as the number it reads as.
    for (const char* part : {"\"modelCatalog\":{\"models\":[{\"model\":\"m-cat\",\"contextWindow\":200000}]}",
                             "\"apiFormat\":\"openai_chat\""})
        EXPECT_NE(stored.find(part), std::string::npos) << part << "\n" << stored;
    s.keys("Down Space");
    s.settled();
    const auto config = s.home() / ".codex" / "config.toml";
    ASSERT_TRUE(s.eventually([&] { return read_file(config).find("relay.example") != std::string::npos; }))
        << read_file(config) << s.capture();
    EXPECT_NE(read_file(config).find("model = \"m-cat\""), std::string::npos) << read_file(config);
    EXPECT_NE(read_file(config).find("requires_openai_auth = true"), std::string::npos) << read_file(config);
    EXPECT_NE(read_file(s.home() / ".codex" / "auth.json").find("sk-codex-1"), std::string::npos);
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}

// Without Codex's model cache and without a `codex` to ask, the catalogue's
// template cannot be found: the provider is saved all the same and the user
// told, and the catalogue is written by the first switch that finds it.
TEST(ProviderEditing, ACodexCatalogueWithoutItsTemplateDoesNotStopTheSave) {
    Session s;
    const auto cache = s.home() / ".codex" / "models_cache.json";
    const auto catalog = s.home() / ".codex" / "brindle-model-catalog.json";
    const std::string template_models =
        R"({"models":[{"slug":"gpt-5.5","display_name":"GPT","shell_type":"x","priority":1}]})";
    std::ofstream(cache) << template_models;
    // No `codex` on this search path.
    s.start("PATH=/usr/bin:/bin");
    fill_relay_with_a_catalogue(s);
    s.keys("C-s");
    s.toast("Provider add flow finished.");
    s.keys("Down Space");
    ASSERT_TRUE(s.eventually([&] { return read_file(catalog).find("m-cat") != std::string::npos; })) << s.capture();
    // The template gone (and the catalogue, to see when it is written again),
    // the current provider edited where its live file changes: its address.
    std::filesystem::remove(cache);
    std::filesystem::remove(catalog);
    s.keys("e");
    s.wait_for("Edit Provider: Relay");
    s.keys("Down Down Down Enter C-u");
    s.type("https://relay2.example/v1");
    s.keys("Enter");
    s.wait_for("relay2.example");
    s.keys("C-s");
    s.wait_for("Provider saved. Its model catalog is not written yet");
    const std::string stored = s.sql("select settings_config from providers where name='Relay';");
    EXPECT_NE(stored.find("relay2.example"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"modelCatalog\":{\"models\":[{\"model\":\"m-cat\""), std::string::npos) << stored;
    EXPECT_FALSE(std::filesystem::exists(catalog));
    const auto config = s.home() / ".codex" / "config.toml";
    EXPECT_NE(read_file(config).find("relay2.example"), std::string::npos) << read_file(config);
    // Once Codex has made its cache, a switch writes the catalogue.
    std::ofstream(cache) << template_models;
    const std::string id = tmux_test::sh("sqlite3 " + quote(s.db().string()) +
                                         " \"select id from providers where name='Relay';\" | tr -d '\\n'");
    const std::string used =
        tmux_test::sh(s.env("PATH=/usr/bin:/bin") + BRINDLE_BIN + " -a codex use " + quote(id) + " 2>&1");
    EXPECT_NE(read_file(catalog).find("m-cat"), std::string::npos) << used;
    EXPECT_NE(read_file(config).find("model_catalog_json = \"brindle-model-catalog.json\""), std::string::npos)
        << read_file(config);
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}

TEST(EntityEditing, McpServersAddedEnabledForCodexAndDeleted) {
    Session s;
    s.start();
    s.keys("Down Down Enter");
    s.wait_for("Installed · Claude: 0"); // an empty list shows only its header
    s.keys("a");
    s.wait_for("Add MCP Server");
    s.keys("Right Enter"); // Filesystem (npx)
    s.wait_for("Filesystem");
    s.keys("Enter");
    s.type("fs");
    // Rows: Id, Name, Transport, Command, Args, Env, claude, codex.
    s.keys("Enter Down Down Down Down Down Down Down Space C-s");
    s.toast("MCP server saved.");
    const auto config = s.home() / ".codex" / "config.toml";
    ASSERT_TRUE(s.eventually([&] { return read_file(config).find("mcp_servers.fs") != std::string::npos; }))
        << read_file(config);

    // An HTTP server.
    s.keys("a");
    s.wait_for("Add MCP Server");
    s.keys("Enter Enter");
    s.type("web");
    s.keys("Enter Down Enter");
    s.type("Web");
    s.keys("Enter Down Enter");
    s.wait_for("sse");
    s.keys("Down Enter Down Enter");
    s.type("https://mcp.example/api");
    // Rows: Id, Name, Transport, URL and the apps: an HTTP server has no
    // Env row.
    s.keys("Enter");
    const std::string rows = s.settled();
    EXPECT_EQ(rows.find(" Env "), std::string::npos) << rows;
    s.keys("C-s");
    s.toast("MCP server saved.");
    const std::string web = s.sql("select server_config from mcp_servers where id='web';");
    EXPECT_NE(web.find("https://mcp.example/api"), std::string::npos) << s.sql("select * from mcp_servers;");
    EXPECT_EQ(web.find("headers"), std::string::npos) << web;

    // Delete fs (the first row).
    s.keys("Up Up d");
    s.wait_for("Delete MCP Server");
    s.keys("y");
    s.toast("MCP server deleted.");
    ASSERT_TRUE(s.eventually([&] { return read_file(config).find("mcp_servers.fs") == std::string::npos; }))
        << read_file(config);
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}

TEST(EntityEditing, PromptsCreatedActivatedRenamedAndEditedExternally) {
    Session s;
    const auto script = s.home() / "append.sh";
    std::filesystem::create_directories(s.home());
    std::ofstream(script) << "#!/bin/sh\necho 'added by the editor' >> \"$1\"\n";
    chmod(script.c_str(), 0755);
    s.start("EDITOR=" + quote(script.string()) + " VISUAL=" + quote(script.string()));
    s.keys("Down Down Down Down Down Enter");
    s.wait_for("0 prompts · active: no active prompt");
    s.keys("a");
    s.wait_for("Create Prompt");
    s.keys("C-s");
    s.toast("Prompt edit finished");
    s.keys("Space");
    s.toast("Prompt activated.");
    const auto md = s.home() / ".claude" / "CLAUDE.md";
    ASSERT_TRUE(s.eventually([&] { return read_file(md).find("Write your prompt here") != std::string::npos; }));
    s.keys("Space");
    s.toast("Prompt deactivated.");

    // Rename the id and add a line through the external editor.
    s.keys("e");
    s.wait_for("Edit Prompt");
    s.keys("Enter C-u");
    s.type("renamed");
    // Ctrl+O works on the text pane, which Tab reaches.
    s.keys("Enter Tab");
    s.wait_for("Shift+Tab=next pane");
    s.keys("C-o");
    s.wait_for("Edit Prompt");
    s.keys("C-s");
    s.toast("Prompt edit finished");
    EXPECT_NE(s.sql("select content from prompts where id='renamed';").find("added by the editor"), std::string::npos)
        << s.sql("select id, content from prompts;");
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}

namespace {
void expect_golden(const std::string& name, const std::string& shown);

// Measured times differ from run to run in their number of digits: every
// number becomes one digit and runs of blanks one blank, so the screen is
// compared by its words.
std::string timings_blurred(const std::string& screen) {
    std::string out;
    for (char c : screen) {
        const bool digit = c >= '0' && c <= '9';
        if (digit && !out.empty() && out.back() == '0') continue;
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += digit ? '0' : c;
    }
    return out;
}
} // namespace

TEST(ProviderEditing, SpeedTestAndStreamCheckAgainstALoopbackServer) {
    testing_support::HttpServer server;
    server.enqueue(testing_support::ScriptedResponse::json(200, "{}"));
    server.on("GET", "/v1/models",
              testing_support::ScriptedResponse::json(200, R"({"data":[{"id":"m-alpha"},{"id":"m-beta"}]})"));
    server.on("POST", "/v1/messages",
              testing_support::ScriptedResponse::sse(
                  {{"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"m\"}}\n\n"},
                   {"event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_"
                    "delta\",\"text\":\"hi\"}}\n\n"},
                   {"event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"}}));
    Session s;
    s.start();
    s.open_add_provider_form();
    s.keys("Enter"); // Custom
    s.settled();
    // Fields: Name, Website, Notes, Base URL, API Format, API Key.
    s.keys("Enter");
    s.type("Loop");
    s.keys("Enter Down Down Down Enter");
    s.type(server.base_url());
    s.keys("Enter Down Down Enter");
    s.type("sk-loop-1");
    s.keys("Enter C-s");
    s.toast("Provider add flow finished.");
    s.keys("End");
    s.settled();
    // The new provider is the last row.
    for (int i = 0; i < 3; ++i) s.keys("Down");
    s.keys("t");
    s.wait_for("stream check");
    s.keys("Enter");
    s.wait_for("Latency:");
    EXPECT_NE(s.capture().find("Status:  200"), std::string::npos) << s.capture();
    expect_golden("overlay_speedtest_result_120x40", timings_blurred(s.settled()));
    s.keys("Escape");
    s.wait_gone("Latency:");
    s.keys("t");
    s.wait_for("stream check");
    s.keys("Down Enter");
    s.wait_for("Stream Check");
    ASSERT_TRUE(s.eventually([&] { return s.sql("select count(*) from stream_check_logs;") == "1\n"; }))
        << s.sql("select * from stream_check_logs;") << s.capture();
    s.wait_for("Status");
    expect_golden("overlay_stream_check_result_120x40", timings_blurred(s.settled()));
    s.keys("Escape");
    s.settled();

    // The API format picker, then the model fields: the model picker lists
    // what the server offers, typing filters it, and one value fills all.
    s.keys("e");
    s.wait_for("Edit Provider");
    // Fields: Name, Website, Notes, Base URL, API Format, API Key, Claude Model Config.
    s.keys("Down Down Down Down Enter");
    s.wait_for("OpenAI Chat Completions");
    expect_golden("picker_api_format_120x40", s.settled());
    s.keys("Down Enter");
    s.wait_for("Proxy Required");
    s.keys("Enter");
    s.wait_gone("Proxy Required");
    s.keys("Down Down Enter");
    s.wait_for("Claude Model Configuration");
    expect_golden("overlay_claude_models_120x40", s.settled());
    s.keys("Enter");
    s.wait_for("m-alpha");
    s.type("beta");
    s.wait_gone("m-alpha");
    s.keys("Down Enter"); // Down copies the only match into the input
    s.wait_for("Claude Model Configuration");
    s.keys("a");
    s.wait_for("Fill All Models");
    s.keys("y");
    s.wait_gone("Fill All Models");
    s.keys("Escape");
    s.wait_gone("Claude Model Configuration");
    s.wait_for("Configured 5/5");
    s.keys("C-s");
    s.toast("Provider edit flow finished.");
    const std::string stored = s.sql("select settings_config || meta from providers where name='Loop';");
    for (const char* part : {"\"ANTHROPIC_MODEL\":\"m-beta\"", "\"ANTHROPIC_DEFAULT_OPUS_MODEL\":\"m-beta\"",
                             "\"apiFormat\":\"openai_chat\""})
        EXPECT_NE(stored.find(part), std::string::npos) << part << "\n" << stored;
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}

namespace {

// Digits masked: creation times, prompt names and ids carry the time of day.
std::string mask_digits(std::string s) {
    for (auto& c : s)
        if (c >= '0' && c <= '9') c = '#';
    return s;
}

void expect_golden(const std::string& name, const std::string& shown) {
    tmux_test::expect_golden(name, mask_digits(shown));
}

} // namespace

class FormScreens : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(FormScreens, FormsAndEditorMatchTheGoldens) {
    const auto [w, h] = GetParam();
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    Session s;
    s.start();
    s.resize(w, h);
    s.keys("Down Enter");
    s.wait_for("Claude Official");
    // The add form of each app, then the edit form of Claude Official.
    for (const char* app : {"claude", "codex", "gemini"}) {
        s.keys("a");
        s.wait_for("Add Provider");
        expect_golden(std::string("form_add_") + app + "_" + size, s.settled());
        s.keys("Escape");
        s.wait_gone("Add Provider");
        s.keys("]");
        s.settled();
    }
    s.keys("e");
    s.wait_for("Edit Provider");
    expect_golden("form_edit_claude_" + size, s.settled());

    // A long note and a CJK name, shown in the editor of the form's JSON.
    s.keys("Enter");
    s.type("中文供应商名称");
    s.keys("Enter Down Down Enter");
    s.type(std::string(150, 'n'));
    // The preview shows the provider's settings: the note is the record's,
    // not theirs (the editor below edits the settings alone).
    s.keys("Enter Tab");
    s.wait_gone("Editing");
    const std::string preview = s.settled();
    EXPECT_NE(preview.find("\"env\": {}"), std::string::npos) << preview;
    EXPECT_EQ(preview.find("\"notes\""), std::string::npos) << preview;
    expect_golden("form_preview_wrapped_" + size, preview);
    s.keys("Enter");
    s.wait_for("Ctrl+S");
    const std::string settings = s.settled();
    EXPECT_EQ(settings.find("\"notes\""), std::string::npos) << settings;
    expect_golden("editor_wrapped_cjk_" + size, settings);
    // Typed at the end of a line until it wraps (at 80 columns), the text
    // and the terminal's cursor land on its last, marked row.
    s.keys("Down End");
    s.type(std::string(70, 'w') + "Z");
    s.wait_for("wZ");
    const std::string typed = s.capture();
    const auto at = typed.find("wZ") + 1;
    ASSERT_NE(at, std::string::npos) << typed;
    const auto row_start = typed.rfind('\n', at) + 1;
    const std::string row = typed.substr(row_start, typed.find('\n', at) - row_start);
    if (w == 80) {
        EXPECT_NE(row.find("↪"), std::string::npos) << row;
    }
    const int y = static_cast<int>(std::count(typed.begin(), typed.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    const int x = brindle::cli::tui::terminal::text_width(typed.substr(row_start, at - row_start)) + 1;
    s.wait_cursor({true, x, y});
    s.keys("x Escape");
    s.wait_for("Unsaved Changes");
    s.keys("n");
    s.wait_gone("Unsaved Changes");
    s.keys("Escape");
    s.wait_for("Unsaved Changes");
    s.keys("n");
    s.wait_gone("Edit Provider");

    s.keys("Left Down Enter a");
    s.wait_for("Add MCP Server");
    expect_golden("form_mcp_" + size, s.settled());
    // On the fields the hint row grows ("Enter edit"): what does not fit is
    // left out whole, never cut inside a hint.
    s.keys("Tab");
    // At 80 columns the grown row ends in "? more" before and after.
    if (size.starts_with("120")) s.wait_for("↑↓=select");
    {
        const std::string shown = s.settled();
        const auto hints_at = shown.find("Tab=next pane");
        ASSERT_NE(hints_at, std::string::npos) << shown;
        std::string hints = shown.substr(hints_at, shown.find("│", hints_at) - hints_at);
        while (!hints.empty() && hints.back() == ' ') hints.pop_back();
        EXPECT_TRUE(hints.ends_with("select") || hints.ends_with("edit") || hints.ends_with("?=more")) << hints;
    }
    s.keys("Escape Left Down Down Down Enter a");
    s.wait_for("Create Prompt");
    expect_golden("form_prompt_" + size, s.settled());
    s.keys("Escape");
    s.settled();
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}

INSTANTIATE_TEST_SUITE_P(Sizes, FormScreens, ::testing::Values(std::pair{80, 24}, std::pair{120, 40}),
                         [](const auto& p) {
                             return std::to_string(p.param.first) + "x" + std::to_string(p.param.second);
                         });

TEST(EntityEditing, SkillsDiscoveredInstalledToggledSyncedUninstalledAndImported) {
    testing_support::HttpServer server;
    server.on(
        "GET", "/acme/tools/archive/refs/heads/main.zip",
        testing_support::ScriptedResponse::text(
            200,
            skill_test::make_zip({{"tools-main/pdf-tools/SKILL.md", skill_test::skill_md("pdf-tools", "PDF work")},
                                  {"tools-main/other/SKILL.md", skill_test::skill_md("other", "")}}),
            "application/zip"));
    Session s;
    const std::string host = "BRINDLE_SKILL_REPO_HOST=" + quote(server.base_url());
    ASSERT_EQ(sh(s.env(host) + BRINDLE_BIN + " skills repos add acme/tools >/dev/null 2>&1; echo $?"), "0\n");
    const auto claude_skills = s.home() / ".claude" / "skills";
    s.start(host);
    s.keys("Down Down Down Enter");
    s.wait_for("Installed · Claude: 0");
    // With nothing installed the table shows its header alone.
    {
        const std::string empty = s.settled();
        EXPECT_NE(empty.find("opencode"), std::string::npos) << empty;
        EXPECT_EQ(empty.find("No skills installed"), std::string::npos) << empty;
    }
    s.keys("f");
    s.wait_for("Press f to search skills from enabled repositories");
    s.keys("f");
    s.wait_for("Discover Skills");
    // The search word is trimmed: blanks typed around it still find the skill.
    s.type("  pdf-tools ");
    s.keys("Enter");
    s.wait_for("Discover finished: 1 result(s).");
    s.wait_for("pdf-tools");
    s.keys("f");
    s.wait_for("Discover Skills");
    for (int i = 0; i < 16; ++i) s.keys("BSpace");
    s.keys("Enter");
    s.wait_for("other");
    s.keys("/");
    s.type("pdf");
    s.keys("Enter");
    s.wait_gone("other");
    s.keys("Enter");
    s.toast("Installed: pdf-tools");
    ASSERT_TRUE(s.eventually([&] { return std::filesystem::exists(claude_skills / "pdf-tools" / "SKILL.md"); }));

    // Installed list (still filtered to "pdf"): toggle off and on for Claude.
    s.keys("Escape");
    s.wait_for("Enter=details");
    s.keys("Space");
    s.toast("Disabled");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(claude_skills / "pdf-tools")));
    s.keys("Space");
    s.toast("Enabled");
    EXPECT_TRUE(std::filesystem::exists(claude_skills / "pdf-tools" / "SKILL.md"));
    s.keys("Enter");
    s.wait_for("Skill Detail");
    s.keys("S");
    s.toast("Skills synced.");
    s.keys("d");
    s.wait_for("Uninstall Skill");
    s.keys("y");
    s.toast("Uninstalled: ");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(claude_skills / "pdf-tools")));

    // A skill folder made by hand is imported.
    std::filesystem::create_directories(claude_skills / "handmade");
    std::ofstream(claude_skills / "handmade" / "SKILL.md") << skill_test::skill_md("handmade", "by hand");
    s.keys("/");
    s.keys("Escape");
    s.wait_gone("Filter");
    s.keys("i");
    s.wait_for("Import Existing Skills");
    // Every skill found starts ticked.
    s.wait_for("✓ handmade");
    s.keys("Enter");
    s.toast("Imported 1 skill(s).");
    EXPECT_NE(s.sql("select name from skills;").find("handmade"), std::string::npos) << s.sql("select * from skills;");
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}

TEST(ProviderEditing, QuotaRefreshAndModelPricingDelete) {
    testing_support::HttpServer usage;
    usage.on("GET", "/usage", testing_support::ScriptedResponse::json(200, R"({"left": 7, "all": 10})"));
    Session s;
    tmux_test::setup_sh(s.env() + BRINDLE_BIN + " provider list >/dev/null"); // makes brindle.db
    const std::string settings =
        R"({"env":{"ANTHROPIC_BASE_URL":")" + usage.base_url() + R"(","ANTHROPIC_AUTH_TOKEN":"sk-quota-1"}})";
    const std::string meta =
        R"x({"usage_script":{"enabled":true,"language":"javascript","code":"({ request: { url: \"{{baseUrl}}/usage\", )x"
        R"x(method: \"GET\" }, extractor: function(r) { return { remaining: r.left, total: r.all, unit: \"USD\" }; } })"}})x";
    ASSERT_EQ(s.sql("INSERT INTO providers (id, app_type, name, settings_config, meta, sort_index) VALUES ('q1', "
                    "'claude', 'Quota One', '" +
                    settings + "', '" + meta + "', 0), ('q2', 'claude', 'No Quota', '{\"env\":{}}', '{}', 1);"),
              "");
    s.sql("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
          "latency_ms, status_code, created_at) VALUES ('r1', 'q1', 'claude', 'house-model-1', 1000000, 0, 5, 200, "
          "strftime('%s','now'));");
    s.sql("INSERT INTO model_pricing VALUES ('house-model-1', 'House', '1', '1', '0', '0');");
    s.start();
    s.keys("Down Enter");
    s.wait_for("API URL");
    // Rows: Quota One, the seeded Claude Official, No Quota.
    s.keys("Down Down r");
    s.toast("This provider has no official quota query.");
    s.keys("Up Up r");
    s.wait_for("Quota refreshed: Quota One");
    s.wait_for("(7 / 10 USD left | ");
    EXPECT_EQ(usage.requests().size(), 1u);

    // The pricing list: the row is deleted after the question and remembered as deleted.
    s.keys("Left");
    for (int i = 0; i < 12; ++i) s.keys("Up");
    for (int i = 0; i < 6; ++i) s.keys("Down");
    s.keys("Enter");
    s.wait_for("Usage Statistics");
    s.keys("P");
    s.wait_for("Model Pricing");
    s.keys("/");
    s.type("house-model");
    s.keys("Enter");
    s.wait_for("➤ house-model-1");
    // The editor names the model it prices; the question names the row it hides.
    s.keys("Enter");
    s.wait_for("Edit Model Pricing: house-model-1");
    s.keys("Escape");
    s.wait_gone("Edit Model Pricing: house-model-1");
    s.keys("d");
    s.wait_for("Delete Model Pricing");
    // The question wraps in its box.
    s.wait_for("Delete model pricing 'house-model-1'? It will be hidden");
    s.wait_for("from the pricing list.");
    s.keys("y");
    s.toast("Model pricing deleted.");
    EXPECT_EQ(s.sql("select count(*) from model_pricing where model_id='house-model-1';"), "0\n");
    EXPECT_NE(s.sql("select value from settings where key='model_pricing_deleted_ids';").find("house-model-1"),
              std::string::npos);
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}

TEST(ProviderEditing, UsageQuerySetUpInTheFormAnswersTheQuotaKey) {
    testing_support::HttpServer vendor;
    vendor.on("GET", "/user/balance", testing_support::ScriptedResponse::json(200, R"({"balance": 42})"));
    Session s;
    tmux_test::setup_sh(s.env() + BRINDLE_BIN + " provider list >/dev/null"); // makes brindle.db
    const std::string settings =
        R"({"env":{"ANTHROPIC_BASE_URL":")" + vendor.base_url() + R"(","ANTHROPIC_AUTH_TOKEN":"sk-usage-1"}})";
    ASSERT_EQ(s.sql("INSERT INTO providers (id, app_type, name, settings_config, meta, sort_index) VALUES ('bal', "
                    "'claude', 'Balance Vendor', '" +
                    settings + "', '{}', 0);"),
              "");
    s.start();
    s.keys("Down Enter");
    s.wait_for("Balance Vendor");
    s.keys("/");
    s.type("Balance");
    s.keys("Enter");
    s.wait_gone("Claude Official");
    s.keys("e");
    s.wait_for("Edit Provider");
    for (int i = 0; i < 12; ++i) s.keys("Down");
    s.keys("Enter");
    s.wait_for("Configure Usage Query");
    s.keys("Enter");
    // The notice gives way to the page, whose title starts with the same words.
    s.wait_gone("documentation first.");
    s.wait_for("Enable usage query");
    s.keys("Enter");
    s.wait_for("Preset template");
    EXPECT_NE(s.capture().find("General"), std::string::npos) << s.capture();
    s.keys("Escape");
    s.wait_gone("Enable usage query");
    s.wait_for("Usage Query");
    s.keys("C-s");
    s.toast("Provider edit flow finished.");
    const std::string meta = s.sql("select meta from providers where id='bal';");
    for (const char* part : {"\"usage_script\":{\"enabled\":true,\"language\":\"javascript\"",
                             "\"templateType\":\"general\"", "/user/balance"})
        EXPECT_NE(meta.find(part), std::string::npos) << part << "\n" << meta;
    EXPECT_NE(read_file(s.home() / ".brindle" / "settings.json").find("\"usageConfirmed\": true"), std::string::npos);

    s.keys("r");
    s.wait_for("Quota refreshed: Balance Vendor");
    s.wait_for("(42 USD | ");
    ASSERT_FALSE(vendor.requests().empty());
    EXPECT_EQ(vendor.requests().back().header("Authorization"), "Bearer sk-usage-1");
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}

TEST(EntityEditing, ExistingPromptFileIsOfferedOnceAsANewPrompt) {
    Session s;
    std::ofstream(s.home() / ".claude" / "CLAUDE.md") << "# House rules\nBe brief.\n";
    s.start();
    s.keys("Down Down Down Down Down Enter");
    s.wait_for("Import Existing Prompt");
    // The file's path reads whole in the box, however long HOME is.
    EXPECT_TRUE(brindle::cli::tui::testing::box_shows(
        s.settled(), "Import Existing Prompt", (s.home() / ".claude" / "CLAUDE.md").string() + " already exists"))
        << s.capture();
    s.keys("n");
    s.wait_gone("Import Existing Prompt");
    // Offered once per run: coming back to the page does not ask again.
    auto menu = [&](int n) {
        s.keys("Left");
        for (int i = 0; i < 12; ++i) s.keys("Up");
        for (int i = 0; i < n; ++i) s.keys("Down");
        s.keys("Enter");
    };
    menu(1);
    s.wait_for("API URL");
    menu(5);
    s.wait_for("0 prompts · active: no active prompt");
    EXPECT_EQ(s.settled().find("Import Existing Prompt"), std::string::npos);
    s.keys("C-c");
    s.wait_for("EXITED rc=0");

    // Accepted in the next run: the form holds the file, saved it is a prompt.
    Session again;
    std::ofstream(again.home() / ".claude" / "CLAUDE.md") << "# House rules\nBe brief.\n";
    again.start();
    again.keys("Down Down Down Down Down Enter");
    again.wait_for("Import Existing Prompt");
    again.keys("y");
    again.wait_for("Create Prompt");
    EXPECT_NE(again.capture().find("default-prompt"), std::string::npos) << again.capture();
    again.keys("C-s");
    again.toast("Prompt edit finished");
    EXPECT_EQ(again.sql("select id || '|' || name || '|' || content from prompts;"),
              "default-prompt|Default Prompt|# House rules\nBe brief.\n");
    again.keys("C-c");
    again.wait_for("EXITED rc=0");
}

TEST(ProviderEditing, FieldHelpAccountPickerAndUsageQueryPanes) {
    Session s;
    tmux_test::setup_sh(s.env() + BRINDLE_BIN + " provider list >/dev/null"); // makes brindle.db
    std::ofstream(s.home() / ".brindle" / "codex_oauth_auth.json")
        << R"({"version":1,"default_account_id":"acc-2","accounts":{
              "acc-1":{"account_id":"acc-1","email":"alice@example.com","refresh_token":"rt-1","authenticated_at":100},
              "acc-2":{"account_id":"acc-2","email":"bob@example.com","refresh_token":"rt-2","authenticated_at":50}}})";
    ASSERT_EQ(s.sql("INSERT INTO providers (id, app_type, name, settings_config, meta, sort_index) VALUES ('gpt', "
                    "'claude', 'ChatGPT Sub', '{\"env\":{}}', '{\"providerType\":\"codex_oauth\"}', 0);"),
              "");
    s.start();
    s.keys("Down Enter");
    s.wait_for("ChatGPT Sub");
    s.keys("/");
    s.type("ChatGPT");
    s.keys("Enter");
    s.wait_gone("Claude Official");
    s.keys("e");
    s.wait_for("Edit Provider");
    // Fields: Name, Website, Notes, ChatGPT Account, FAST mode, Claude Model Config, ...
    // The accounts were read by the worker at start-up.
    s.keys("Down Down Down Enter");
    s.wait_for("bob@example.com (default)");
    expect_golden("picker_account_120x40", s.settled());
    s.keys("?");
    s.wait_for("Binds an official ChatGPT/Codex account.");
    expect_golden("help_field_account_120x40", s.settled());
    s.keys("Escape");
    s.wait_gone("Binds an official");
    EXPECT_NE(s.capture().find("alice@example.com"), std::string::npos) << "back in the picker\n" << s.capture();
    s.keys("Down Enter");
    s.wait_for("acc-2");
    EXPECT_EQ(s.capture().find("rt-2"), std::string::npos) << "no token is shown";

    s.keys("Down Down Enter");
    s.wait_for("Claude Model Configuration");
    s.keys("?");
    s.wait_for("Configures Claude model tiers.");
    s.keys("Escape");
    s.wait_gone("Configures Claude model tiers.");
    s.wait_for("Claude Model Configuration");
    s.keys("Escape");
    s.wait_gone("Claude Model Configuration");

    // The usage query: Tab goes to the extractor code, then the instructions.
    s.keys("Down Down Down Down Enter");
    s.wait_for("Configure Usage Query");
    s.keys("Enter");
    s.wait_for("Enable usage query");
    s.keys("Enter");
    s.wait_for("Preset template");
    s.keys("Tab");
    s.wait_for("Enter=open");
    expect_golden("form_usage_panes_120x40", s.settled());
    s.keys("Enter");
    s.wait_for("external editor");
    EXPECT_NE(s.capture().find("Extractor Code"), std::string::npos) << s.capture();
    s.keys("Escape");
    s.wait_gone("external editor");
    s.keys("Tab");
    s.wait_for("Enter=view");
    s.keys("?");
    s.wait_for("Help follows the focused item");
    EXPECT_NE(s.capture().find("Extractor return format (all fields optional):"), std::string::npos) << s.capture();
    s.keys("Escape");
    s.wait_gone("Help follows the focused item");
    s.keys("Enter");
    s.wait_for("Esc=close");
    s.keys("Escape");
    s.wait_gone("Esc=close");
    s.keys("q");
    s.wait_gone("Enable usage query");
    s.wait_for("Usage Query");
    s.keys("C-s");
    s.toast("Provider edit flow finished.");
    const std::string meta = s.sql("select meta from providers where id='gpt';");
    for (const char* part : {"\"accountId\":\"acc-2\"", "\"templateType\":\"general\"", "\"enabled\":true"})
        EXPECT_NE(meta.find(part), std::string::npos) << part << "\n" << meta;
    s.keys("C-c");
    s.wait_for("EXITED rc=0");
}
