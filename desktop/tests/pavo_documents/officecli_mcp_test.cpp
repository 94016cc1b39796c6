// `officecli mcp` over its standard input and output, driven as Codex drives
// the Office tool server of its configuration: started in the program folder
// with the office home as HOME, the handshake with the client's protocol
// version, the one enabled tool "officecli" and its schema, calls that make and
// edit a document in that home, bad calls answered as tool errors, and the end
// of the server when its input closes.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "fixtures.h"
#include "pavo_base/json.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using namespace std::chrono_literals;

namespace {

// One `officecli mcp`; requests go in as lines, replies come back parsed.
class OfficeServer {
public:
    explicit OfficeServer(const fs::path& home)
        : child_(
              {.argv = {(doc_fixtures::built_program_root() / "runtime/tools/officecli/bin/officecli").string(), "mcp"},
               .env = {{"HOME", home.string()}, {"USERPROFILE", home.string()}, {"OFFICECLI_SKIP_UPDATE", "1"}},
               .cwd = doc_fixtures::built_program_root()}) {}
    ~OfficeServer() {
        child_.close_stdin();
        if (!child_.wait(30s)) child_.kill_and_wait();
    }
    testing_support::ChildProcess& child() { return child_; }

    void send(const Dict& message) { child_.write_stdin(pavo_base::to_json(message) + "\n"); }
    // The next line the server writes, parsed (every line must be JSON).
    std::optional<Dict> next() {
        const auto end = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            const std::string out = child_.stdout_text();
            if (const auto nl = out.find('\n', consumed_); nl != std::string::npos) {
                const std::string line = out.substr(consumed_, nl - consumed_);
                consumed_ = nl + 1;
                auto parsed = pavo_base::parse_json(line);
                EXPECT_TRUE(parsed && parsed->is_dict()) << "not a protocol line: " << line;
                if (!parsed || !parsed->is_dict()) return std::nullopt;
                return parsed->as_dict();
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
    }
    Dict request(const std::string& method, const Dict& params) {
        send(Dict{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}});
        auto reply = next();
        return reply ? *reply : Dict();
    }
    // The result of a call of `tool`.
    Dict call(const Dict& arguments, const std::string& tool = "officecli") {
        return request("tools/call", Dict{{"name", tool}, {"arguments", arguments}}).get("result").as_dict();
    }

private:
    testing_support::ChildProcess child_;
    std::size_t consumed_ = 0;
    std::int64_t id_ = 0;
};

std::string text_of(const Dict& result) {
    const Value content = result.get("content");
    if (!content.is_list() || content.as_list().empty()) return "";
    return pavo_base::text_form(content.as_list()[0].get("text"));
}

Dict answer_of(const Dict& result) {
    EXPECT_EQ(result.get("isError"), Value(false)) << text_of(result);
    auto parsed = pavo_base::parse_json(text_of(result));
    EXPECT_TRUE(parsed && parsed->is_dict()) << text_of(result);
    return parsed && parsed->is_dict() ? parsed->as_dict() : Dict();
}

} // namespace

TEST(OfficeCliMcp, HandshakeToolListAndADocumentMadeAndEditedInItsHome) {
    testing_support::TempDir home;
    OfficeServer server(home.path());
    // The protocol version the client sends comes back.
    for (const char* version : {"2025-06-18", "2024-11-05"}) {
        const Dict init = server.request(
            "initialize", Dict{{"protocolVersion", version},
                               {"capabilities", Dict()},
                               {"clientInfo", Dict{{"name", "codex-mcp-client"}, {"version", "0.0.0"}}}});
        const Value result = init.get("result");
        ASSERT_TRUE(result.is_dict()) << pavo_base::to_json(init);
        EXPECT_EQ(result.get("protocolVersion"), Value(version));
        EXPECT_EQ(result.get("serverInfo").get("name"), Value("officecli"));
        EXPECT_TRUE(result.get("capabilities").get("tools").is_dict());
    }
    server.send(Dict{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

    // One tool, the name the agents' configuration enables; its command
    // argument offers every command of the tool, each command's arguments
    // are properties of their own.
    const Dict listed = server.request("tools/list", Dict()).get("result").as_dict();
    const List tools = listed.get("tools").as_list();
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].get("name"), Value("officecli"));
    const Value schema = tools[0].get("inputSchema");
    EXPECT_EQ(schema.get("type"), Value("object"));
    EXPECT_EQ(pavo_base::to_json(schema.get("required")), R"(["command"])");
    EXPECT_EQ(pavo_base::to_json(schema.get("properties").get("command").get("enum")),
              R"(["get", "view", "validate", "create", "merge", "batch"])");
    for (const char* argument : {"file", "node", "depth", "mode", "max_lines", "output", "type", "locale", "force",
                                 "template", "data", "commands"})
        EXPECT_TRUE(schema.get("properties").get(argument).is_dict()) << argument;
    EXPECT_EQ(pavo_base::to_json(schema.get("properties").get("type").get("enum")), R"(["docx", "xlsx", "pptx"])");

    // A relative path lands in the server's home, not in the folder it was started in.
    const Dict made = answer_of(server.call(Dict{{"command", "create"}, {"output", "周报.docx"}, {"type", "docx"}}));
    EXPECT_EQ(made.get("success"), Value(true));
    EXPECT_EQ(made.get("data").get("output"), Value("周报.docx"));
    ASSERT_TRUE(fs::is_regular_file(home / "周报.docx"));
    EXPECT_FALSE(fs::exists(doc_fixtures::built_program_root() / "周报.docx"));

    const List edits{Dict{
        {"command", "add"}, {"parent", "/body"}, {"type", "paragraph"}, {"props", Dict{{"text", "本周完成了三件事"}}}}};
    const Dict applied = answer_of(server.call(Dict{{"command", "batch"}, {"file", "周报.docx"}, {"commands", edits}}));
    EXPECT_EQ(applied.get("data").get("applied"), Value(1));
    const Dict shown =
        answer_of(server.call(Dict{{"command", "view"}, {"file", (home / "周报.docx").string()}, {"mode", "text"}}));
    EXPECT_NE(pavo_base::text_form(shown.get("data").get("text")).find("本周完成了三件事"), std::string::npos)
        << pavo_base::to_json(shown);
    const Dict checked = answer_of(server.call(Dict{{"command", "validate"}, {"file", "周报.docx"}}));
    EXPECT_EQ(checked.get("data").get("format"), Value("docx"));

    // The server ends with its input, and said nothing but protocol lines.
    server.child().close_stdin();
    const auto status = server.child().wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

TEST(OfficeCliMcp, BadCallsAreToolErrorsAndTheServerGoesOn) {
    testing_support::TempDir home;
    testing_support::write_file(home / "old.docx", "not a zip");
    OfficeServer server(home.path());
    server.request("initialize", Dict{{"protocolVersion", "2025-06-18"}});
    const Dict create{{"command", "create"}, {"output", "a.xlsx"}, {"type", "xlsx"}};
    answer_of(server.call(create));
    struct Case {
        Dict arguments;
        std::string tool;
        std::string error;
    };
    const std::vector<Case> cases = {
        {create, "officecli", "officecli: file exists: a.xlsx (use --force)"},
        {Dict{{"command", "view"}, {"file", "missing.docx"}, {"mode", "text"}}, "officecli",
         "officecli: file not found: missing.docx"},
        {Dict{{"command", "view"}, {"file", "a.xlsx"}, {"mode", "pdf"}}, "officecli",
         "officecli: unknown view mode pdf"},
        {Dict{{"command", "get"}}, "officecli", "officecli: get needs \"file\""},
        {Dict{{"command", "create"}, {"output", "b.docx"}, {"type", "docx"}, {"mode", "text"}}, "officecli",
         "officecli: create takes no \"mode\" (it takes output, type, locale, force)"},
        {Dict{{"command", "format"}}, "officecli", "officecli: unknown command format"},
        {Dict(), "officecli", "officecli: command must name one of get, view, validate, create, merge, batch"},
        {Dict{{"command", "batch"}, {"file", "a.xlsx"}, {"commands", Dict()}}, "officecli",
         "officecli: batch commands must be a JSON array"},
        {Dict{{"command", "get"}, {"file", "a.xlsx"}, {"depth", "deep"}}, "officecli", "officecli: not a number: deep"},
        {Dict{{"command", "validate"}, {"file", "a.xlsx"}}, "officecli_other", "Unknown tool: officecli_other"},
    };
    for (const Case& c : cases) {
        const Dict result = server.call(c.arguments, c.tool);
        EXPECT_EQ(result.get("isError"), Value(true)) << pavo_base::to_json(c.arguments);
        EXPECT_EQ(text_of(result), c.error) << pavo_base::to_json(c.arguments);
    }
    // A damaged document: an error of its own, never a crash of the server.
    const Dict damaged = server.call(Dict{{"command", "validate"}, {"file", "old.docx"}});
    EXPECT_EQ(damaged.get("isError"), Value(true));
    EXPECT_FALSE(text_of(damaged).empty());
    EXPECT_FALSE(fs::exists(home / "b.docx"));
    // An unknown method is a protocol error; the server still answers after it all.
    const Dict unknown = server.request("resources/list", Dict());
    EXPECT_EQ(unknown.get("error").get("code"), Value(-32601));
    EXPECT_EQ(server.request("ping", Dict()).get("result"), Value(Dict()));
}
