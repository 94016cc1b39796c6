/*
 * Serves the tool's commands over MCP by turning a call's named arguments into the argument list a
 * shell user would type, then running that list through the same parse_args and execute as the
 * command line. One static table of commands feeds the schema, the description and the checks in
 * command_line, so the three agree on names and types. A call passes through run_tool,
 * command_line, argument_text and execute, and its answer comes back as one text. A refusal at any
 * of these steps is an exception, which the server's error callback turns into a tool error.
 */
#include "officecli/mcp.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "officecli/commands.h"
#include "officecli/package.h"
#include "pavo_base/json.h"
#include "pavo_mcp/stdio_server.h"

namespace officecli {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// Held apart from kVersion in main.cpp, which has the same value; changing one does not change the
// other.
constexpr const char* kServerVersion = "1.0.3";

// Decides both the type named in the schema and how argument_text writes the value: objects and
// arrays reach the command line as JSON text.
enum class Type { text, integer, boolean, object, array };

// One argument of a command: positional when `flag` is null.
struct Param {
    const char* name;
    Type type;
    const char* flag;
    const char* description;
    // Checked by command_line for the command at hand. The shared schema can't express it, so
    // there it appears as "(required)" in the description.
    bool required = false;
    std::vector<const char*> choices = {};
};

struct Command {
    const char* name;
    const char* summary;
    // Positional parameters are passed on in table order, not in the order of the call. A skipped
    // optional one leaves no gap, so it must stand after the required ones, as node does after
    // file.
    std::vector<Param> params;
};

// The command line's commands (commands.h) and their arguments.
const std::vector<Command>& commands() {
    // Built once and never changed, which lets input_schema and command_line keep pointers to its
    // entries.
    static const std::vector<Command> table = {
        {"get",
         "the document's element tree",
         {{"file", Type::text, nullptr, "the document to read", true},
          {"node", Type::text, nullptr, "the element to read from; only the root \"/\" (the default)"},
          {"depth", Type::integer, "--depth", "how many levels of the tree (default 2)"}}},
        {"view",
         "its statistics, its text, or an HTML page of it",
         {{"file", Type::text, nullptr, "the document to read", true},
          {"mode", Type::text, nullptr, "what to show", true, {"stats", "text", "html"}},
          {"max_lines", Type::integer, "--max-lines", "the most lines of text (mode text)"},
          {"output", Type::text, "-o", "the HTML file to write (mode html)"}}},
        {"validate", "whether the document is sound", {{"file", Type::text, nullptr, "the document to check", true}}},
        {"create",
         "a new blank document",
         {{"output", Type::text, nullptr, "the document to create", true},
          {"type", Type::text, "--type", "its kind", true, {"docx", "xlsx", "pptx"}},
          {"locale", Type::text, "--locale", "its language, such as zh-CN (docx)"},
          {"force", Type::boolean, "--force", "replace a file that is there already"}}},
        {"merge",
         "a copy of a template with its {{name}} fields filled",
         {{"template", Type::text, nullptr, "the template document", true},
          {"output", Type::text, nullptr, "the filled copy to write", true},
          {"data", Type::object, "--data", "the field values by name"},
          {"force", Type::boolean, "--force", "replace a file that is there already"}}},
        {"batch",
         "edits applied to the document in place",
         {{"file", Type::text, nullptr, "the document to edit", true},
          {"commands", Type::array, "--commands",
           "the edits in order: {\"command\": \"add\", \"parent\": \"/body\", \"type\": \"paragraph\", \"props\": "
           "{\"text\": ...}} (docx), {\"command\": \"add\", \"parent\": \"/\", \"type\": \"slide\", \"props\": "
           "{\"title\": ..., \"text\": ...}} (pptx), {\"command\": \"set\", \"path\": \"/Sheet1/A1\", \"props\": "
           "{\"value\": ...}} (xlsx)",
           true}}},
    };
    return table;
}

const char* json_type(Type t) {
    switch (t) {
        case Type::text: return "string";
        case Type::integer: return "integer";
        case Type::boolean: return "boolean";
        case Type::object: return "object";
        case Type::array: return "array";
    }
    return "string";
}

// The separator goes in front of an item once there is text before it: "file" and "node" with ", "
// give "file, node", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

// Merges the parameters of the six commands into one flat set of properties, because the tool has
// a single schema. "file" belongs to four commands and becomes one property whose description
// starts "get: the document to read (required); view: ...".
Dict input_schema() {
    List names;
    for (const Command& c : commands()) names.push_back(std::string(c.name));
    Dict properties{{"command", Dict{{"type", "string"}, {"enum", names}, {"description", "the command to run"}}}};
    // One property per argument name, described for each command that takes it.
    std::vector<std::string> order;
    // The maps sort by name; `order` keeps the order in which the table first mentions each one.
    std::map<std::string, std::vector<std::string>> said;
    std::map<std::string, const Param*> first;
    for (const Command& c : commands())
        for (const Param& p : c.params) {
            if (!first.count(p.name)) {
                order.push_back(p.name);
                first[p.name] = &p;
            }
            said[p.name].push_back(std::string(c.name) + ": " + p.description + (p.required ? " (required)" : ""));
        }
    for (const std::string& name : order) {
        // Type and choices come from the first command that has the name, so commands sharing a
        // name must agree on both.
        const Param& p = *first[name];
        Dict property{{"type", json_type(p.type)}};
        if (!p.choices.empty()) {
            List choices;
            for (const char* choice : p.choices) choices.push_back(std::string(choice));
            property.set("enum", choices);
        }
        property.set("description", joined(said[name], "; "));
        properties.set(name, property);
    }
    // Just "command" is required here, since what else is needed depends on its value.
    return Dict{
        {"type", "object"}, {"required", List{"command"}}, {"properties", properties}, {"additionalProperties", false}};
}

std::string description() {
    std::vector<std::string> lines;
    for (const Command& c : commands()) {
        std::vector<std::string> takes;
        for (const Param& p : c.params) takes.push_back(p.name);
        lines.push_back(std::string(c.name) + " (" + joined(takes, ", ") + "): " + c.summary);
    }
    return "Reads, checks, creates and edits Word (.docx), Excel (.xlsx) and PowerPoint (.pptx) documents. "
           "Set command to one of the commands below and pass that command's arguments by name; relative paths "
           "are in the Office tool's home folder. Answers {\"success\": true, \"data\": ...}.\n" +
           joined(lines, "\n");
}

// Throws a std::exception with the prefix already in place, so it passes the ToolError handler in
// run_tool unchanged.
[[noreturn]] void refuse(const std::string& message) {
    throw std::runtime_error("officecli: " + message);
}

// The text an argument gives the command line.
std::string argument_text(const Command& c, const Param& p, const Value& v) {
    const std::string where = std::string(c.name) + " " + p.name;
    switch (p.type) {
        case Type::text:
            if (!v.is_string()) refuse(where + " must be a string");
            return v.as_string();
        case Type::integer:
            // The cast drops a fraction: 2.9 becomes "2".
            if (v.is_number()) return std::to_string(static_cast<long long>(v.as_double()));
            if (v.is_string()) return v.as_string(); // the command checks it
            // refuse() doesn't return, so control can't run on into the boolean case.
            refuse(where + " must be an integer");
        // An empty text stands for false, and command_line then leaves the flag out.
        case Type::boolean: return pavo_base::truthy(v) ? "1" : "";
        case Type::object:
        case Type::array:
            if (v.is_string()) return v.as_string(); // JSON text: the command parses it
            if ((p.type == Type::object && !v.is_dict()) || (p.type == Type::array && !v.is_list()))
                refuse(where + " must be a JSON " + json_type(p.type));
            return pavo_base::to_json(v);
    }
    return {};
}

// The command line of a call's arguments.
std::vector<std::string> command_line(const Dict& args) {
    const Value named = args.get("command");
    // The names in this message are written by hand; a command added to the table must be added
    // here as well.
    if (!named.is_string()) refuse("command must name one of get, view, validate, create, merge, batch");
    const Command* command = nullptr;
    for (const Command& c : commands())
        if (named.as_string() == c.name) command = &c;
    if (!command) refuse("unknown command " + named.as_string());
    // A name the command doesn't take is refused before anything runs, even when another command
    // takes it: "depth" with validate gives "validate takes no "depth" (it takes file)".
    for (const auto& [key, value] : args) {
        if (key == "command") continue;
        bool known = false;
        for (const Param& p : command->params) known = known || key == p.name;
        if (!known) {
            std::vector<std::string> takes;
            for (const Param& p : command->params) takes.push_back(p.name);
            refuse(std::string(command->name) + " takes no \"" + key + "\" (it takes " + joined(takes, ", ") + ")");
        }
    }
    std::vector<std::string> argv{command->name};
    std::vector<std::string> flags;
    for (const Param& p : command->params) {
        const Value v = args.get(p.name);
        // An explicit null counts as an argument left out.
        if (v.is_null()) {
            if (p.required) refuse(std::string(command->name) + " needs \"" + p.name + "\"");
            continue;
        }
        const std::string text = argument_text(*command, p, v);
        if (!p.flag) {
            argv.push_back(text);
        } else if (p.type == Type::boolean) {
            if (!text.empty()) flags.emplace_back(p.flag);
        } else {
            flags.emplace_back(p.flag);
            flags.push_back(text);
        }
    }
    argv.insert(argv.end(), flags.begin(), flags.end());
    return argv;
}

Dict run_tool(const Dict& args, const pavo_mcp::ToolCallContext&) {
    try {
        Args parsed = parse_args(command_line(args));
        // The answer is JSON text whatever the call says; "json" is no parameter of the table.
        parsed.json = true;
        return Dict{{"text", answer_text(execute(parsed), true)}};
    } catch (const ToolError& e) {
        // ToolError is no std::exception, so it is converted for the server. A limit's message
        // stays without the prefix, as it does on the command line.
        throw std::runtime_error(e.limit ? e.message : "officecli: " + e.message);
    }
}

pavo_mcp::ToolRegistry build() {
    pavo_mcp::ToolRegistry r("Office");
    // The hints cover the whole tool: create, merge and batch write files, so it counts as
    // destructive although get, view and validate read.
    r.add({.name = MCP_TOOL_NAME,
           .description = description(),
           .input_schema = input_schema(),
           .handler = run_tool,
           .destructive = true,
           .open_world = false});
    return r;
}

} // namespace

const pavo_mcp::ToolRegistry& mcp_tools() {
    static const pavo_mcp::ToolRegistry registry = build();
    return registry;
}

int mcp_main() {
    // Relative paths are the home folder's.
    std::error_code ec;
    // With HOME unset or empty the working folder stays as it is. A failed change goes into `ec`
    // and doesn't stop the server.
    if (const char* home = std::getenv("HOME"); home && *home) std::filesystem::current_path(home, ec);
    pavo_mcp::StdioServer server({"officecli", kServerVersion, ""}, mcp_tools(),
                                 {[](const Dict& value, bool is_error) {
                                      // The keys pair up with their makers: run_tool answers under
                                      // "text", the error callback below under "error".
                                      return pavo_mcp::text_result(
                                          pavo_base::text_form(is_error ? value.get("error") : value.get("text")),
                                          is_error);
                                  },
                                  [](const std::string&, const std::exception& e) {
                                      return Dict{{"error", std::string(e.what())}};
                                  }});
    return server.run();
}

} // namespace officecli
