// The MCP server definition check and the per-tool entry shapes of OpenCode and Hermes.
#include "live_common/live_common.h"
#include "mcp/mcp.h"
#include "text/text.h"

namespace brindle::mcp {

// Validates an MCP server definition and reshapes it into the entries that OpenCode and Hermes
// keep in their files. check_server_spec is the strict part: it refuses a `type` that is not text
// and asks for a non-blank `command` or `url`. opencode_entry and hermes_entry do not call it.
// They only settle the kind through transport and then copy what they find, so a definition the
// check would refuse can still produce an entry. Nothing is shared between calls; each one reads
// the given spec and returns a new value or an error.
Status check_server_spec(const json::Value& spec) {
    auto fail = [](const char* zh, const char* en) -> Status {
        return std::unexpected(core::CoreError::mcp_validation(zh).in_english(en));
    };
    if (!spec.is_object())
        return fail("MCP 服务器连接定义必须为 JSON 对象", "The MCP server definition must be a JSON object");
    const json::Value* type = spec.find("type");
    if (type && !type->is_string()) return fail("MCP 服务器 type 必须是字符串", "The MCP server type must be a string");
    std::string kind = type ? type->as_string() : "stdio";
    if (kind != "stdio" && kind != "http" && kind != "sse")
        return fail("MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）",
                    "The MCP server type must be 'stdio', 'http' or 'sse' (or left out for stdio)");
    // An absent field, one that is not text and one that is blank all count as missing, so a
    // `command` of 5 gets the same answer as no `command`.
    auto non_blank = [&](const char* key) {
        const json::Value* v = spec.find(key);
        return v && v->is_string() && !text::is_unicode_blank(v->as_string());
    };
    if (kind == "stdio" && !non_blank("command"))
        return fail("stdio 类型的 MCP 服务器缺少 command 字段", "A stdio MCP server needs a command");
    if (kind == "http" && !non_blank("url"))
        return fail("http 类型的 MCP 服务器缺少 url 字段", "An http MCP server needs a url");
    if (kind == "sse" && !non_blank("url"))
        return fail("sse 类型的 MCP 服务器缺少 url 字段", "An sse MCP server needs a url");
    return {};
}

namespace {

// The transport of a spec: "stdio" also for a missing or non-text `type`.
Result<std::string> transport(const json::Value& spec) {
    // Both entry builders rely on this test: once transport succeeds, they call find on the spec
    // without checking its type again.
    if (!spec.is_object())
        return std::unexpected(
            core::CoreError::mcp_validation("MCP 定义必须是 JSON 对象").in_english("MCP spec must be a JSON object"));
    const json::Value* type = spec.find("type");
    std::string kind = type && type->is_string() ? type->as_string() : "stdio";
    if (kind != "stdio" && kind != "http" && kind != "sse")
        return std::unexpected(
            core::CoreError::mcp_validation("未知的 MCP 类型: " + kind).in_english("Unknown MCP type: " + kind));
    return kind;
}

// A null pointer, another type and an empty object all give false, so the builders leave the key
// out instead of writing an empty map.
bool non_empty_object(const json::Value* v) {
    return v && v->is_object() && !v->as_object().empty();
}

} // namespace

// "stdio" becomes "local", while "http" and "sse" both become "remote", so the entry no longer
// tells those two apart. Program and arguments share one array: `command` "npx" with `args` ["-y",
// "x"] gives ["npx", "-y", "x"]. Spec fields not named here are not carried over.
Result<json::Value> opencode_entry(const json::Value& spec) {
    auto kind = transport(spec);
    if (!kind) return std::unexpected(kind.error());
    json::Object e;
    if (*kind == "stdio") {
        e.push_back_unique("type", json::Value("local"));
        json::Array command;
        const json::Value* cmd = spec.find("command");
        // An empty text holds the first place when there is no usable command; otherwise the first
        // argument would move into the program's position.
        command.push_back(cmd && cmd->is_string() ? *cmd : json::Value(""));
        if (const json::Value* args = spec.find("args"); args && args->is_array())
            for (const auto& a : args->as_array()) command.push_back(a);
        e.push_back_unique("command", json::Value(std::move(command)));
        if (const json::Value* env = spec.find("env"); non_empty_object(env)) e.push_back_unique("environment", *env);
    } else {
        e.push_back_unique("type", json::Value("remote"));
        if (const json::Value* url = spec.find("url")) e.push_back_unique("url", *url);
        if (const json::Value* h = spec.find("headers"); non_empty_object(h)) e.push_back_unique("headers", *h);
    }
    // sync_server_to_app replaces the stored entry with this one, so an `enabled: false` set by
    // hand turns true on the next write.
    e.push_back_unique("enabled", json::Value(true));
    return json::Value(std::move(e));
}

// No `type` is written; the kind shows only in whether the entry has `command` or `url`. Unlike
// opencode_entry, the arguments stay in their own list and a missing command leaves its key out.
Result<json::Value> hermes_entry(const json::Value& spec) {
    auto kind = transport(spec);
    if (!kind) return std::unexpected(kind.error());
    json::Object e;
    if (*kind == "stdio") {
        if (const json::Value* c = spec.find("command")) e.push_back_unique("command", *c);
        if (const json::Value* a = spec.find("args"); a && a->is_array() && !a->as_array().empty())
            e.push_back_unique("args", *a);
        if (const json::Value* env = spec.find("env"); non_empty_object(env)) e.push_back_unique("env", *env);
    } else {
        if (const json::Value* url = spec.find("url")) e.push_back_unique("url", *url);
        if (const json::Value* h = spec.find("headers"); non_empty_object(h)) e.push_back_unique("headers", *h);
    }
    e.push_back_unique("enabled", json::Value(true));
    return json::Value(std::move(e));
}

} // namespace brindle::mcp
