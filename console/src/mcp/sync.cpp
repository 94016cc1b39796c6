// Writing one server into one tool and taking it out again.
#include <spdlog/spdlog.h>

#include "claude_mcp/claude_mcp.h"
#include "codex_config/codex_config.h"
#include "gemini_mcp/gemini_mcp.h"
#include "hermes_config/hermes_config.h"
#include "live_common/live_common.h"
#include "json/writer.h"
#include "mcp/mcp.h"
#include "opencode_config/opencode_config.h"
#include "text/text.h"

namespace brindle::mcp {

using toml_edit::Document;
using toml_edit::Item;

// Puts one server into one tool's live configuration and takes it out again. sync_server_to_app
// and remove_server_from_app choose the path by tool: Claude and Gemini load, change and store a
// whole map, Codex edits a TOML document, OpenCode edits its JSON document, and Hermes gets a
// finished entry to merge or an id to delete. A tool whose configuration folder is absent is
// skipped and reported as success. Nothing here takes a lock or undoes an earlier write;
// change_server does both around these calls.
bool is_known_extension(std::string_view key) {
    // In codex_entry this list decides only how a field is logged: a field not named here is still
    // converted and written. Adding a name lets its value appear in the log, `proxy` being the
    // exception made in logged_extra_value.
    static constexpr std::string_view kKnown[] = {"timeout",
                                                  "timeout_ms",
                                                  "startup_timeout_ms",
                                                  "startup_timeout_sec",
                                                  "connection_timeout",
                                                  "read_timeout",
                                                  "debug",
                                                  "log_level",
                                                  "disabled",
                                                  "shell",
                                                  "encoding",
                                                  "working_dir",
                                                  "restart_on_exit",
                                                  "max_restart_count",
                                                  "retry_count",
                                                  "max_retry_attempts",
                                                  "retry_delay",
                                                  "cache_tools_list",
                                                  "verify_ssl",
                                                  "insecure",
                                                  "proxy"};
    for (auto k : kKnown)
        if (k == key) return true;
    return false;
}

// The result is appended straight after the quoted field name in the log line: `timeout` with 30
// gives " = 30", and a withheld value gives nothing, so the line ends at the name.
std::string logged_extra_value(std::string_view key, const json::Value& value) {
    // A proxy setting may carry a user name and password, and a field the tools
    // do not define may be a token: their values stay out of the log.
    if (key == "proxy" || !is_known_extension(key)) return "";
    return " = " + json::to_string(value);
}

namespace {

// A spec value as TOML, or none (with the reason logged).
std::optional<Item> extra_to_toml(const std::string& key, const json::Value& v) {
    // Converts the values that may also stand inside an array. Null, arrays and objects give none,
    // which the array case below takes as a reason to drop the whole field.
    auto scalar = [](const json::Value& e) -> std::optional<Item> {
        switch (e.type()) {
            case json::Type::Bool: return Item::boolean(e.as_bool());
            case json::Type::Int: return Item::integer(e.as_i64());
            case json::Type::UInt:
                // 9223372036854775807 is the largest signed 64-bit integer. Refusing anything
                // above it keeps the cast on the next line from changing the value.
                if (e.as_u64() > 9223372036854775807ull) return std::nullopt;
                return Item::integer(static_cast<long long>(e.as_u64()));
            case json::Type::Float: return Item::floating(e.as_f64());
            case json::Type::String: return Item::string(e.as_string());
            default: return std::nullopt;
        }
    };
    switch (v.type()) {
        case json::Type::Null:
            spdlog::debug("[brindle_lib::mcp] 跳过字段 '{}': TOML 不支持 null 值", key);
            return std::nullopt;
        case json::Type::UInt:
            // A lone number above the signed range is kept as a float at the cost of exact digits:
            // 9223372036854775809 becomes 9223372036854775808.0. The same number inside an array
            // goes through scalar instead and drops the field.
            if (v.as_u64() > 9223372036854775807ull) return Item::floating(static_cast<double>(v.as_u64()));
            return scalar(v);
        case json::Type::Array: {
            Item arr = Item::array();
            for (const auto& e : v.as_array()) {
                auto x = scalar(e);
                if (!x) {
                    // One element that cannot be converted discards those already collected, so
                    // `[1, [2]]` is skipped entirely and not shortened to `[1]`. The emptied array
                    // then meets the test below, which an array that was empty from the start also
                    // fails.
                    arr = Item::array();
                    break;
                }
                arr.push(std::move(*x));
            }
            if (arr.empty()) {
                spdlog::warn("[brindle_lib::mcp] 跳过字段 '{}': 不支持的数组类型（混合类型或嵌套结构）", key);
                return std::nullopt;
            }
            return arr;
        }
        case json::Type::Object: {
            Item t = Item::inline_table();
            for (const auto& [k, e] : v.as_object()) {
                if (!e.is_string()) {
                    // All or nothing again: `{"a": "x", "b": 1}` drops the field and not just `b`.
                    // The `env` and `headers` maps are treated more leniently in string_sub_table.
                    t = Item::inline_table();
                    break;
                }
                t.set(k, Item::string(e.as_string()));
            }
            if (t.empty()) {
                spdlog::warn("[brindle_lib::mcp] 跳过字段 '{}': 对象值包含非字符串类型，建议使用子表语法", key);
                return std::nullopt;
            }
            return t;
        }
        default: return scalar(v);
    }
}

// Entries whose value is not text are left out one by one and the rest stay. The argument must
// already be known to be an object, which both callers test first.
Item string_sub_table(const json::Value& object) {
    Item t = Item::table();
    for (const auto& [k, v] : object.as_object())
        if (v.is_string()) t.set(k, Item::string(v.as_string()));
    return t;
}

// Builds the table stored under the server's id in `mcp_servers`. The kind's own fields come
// first, then whatever else the spec holds by way of extra_to_toml, then the sub-tables. An
// unknown kind is not refused here: `type` "ws" with a `url` keeps both, the `url` passing as an
// extra field.
Item codex_entry(const json::Value& spec) {
    Item e = Item::table();
    const json::Value* type = spec.find("type");
    std::string kind = type && type->is_string() ? type->as_string() : "stdio";
    e.set("type", Item::string(kind));
    // Names the fields the branches below deal with, so the loop over the remaining fields does
    // not write them a second time. A listed field of the wrong type, such as a numeric `cwd`, is
    // therefore left out and not passed on as an extra.
    std::vector<std::string_view> consumed = {"type"};
    auto get = [&](const char* key) { return spec.is_object() ? spec.find(key) : nullptr; };
    // Held back until the plain keys are in place, and left unset when no text entry remains.
    std::optional<Item> sub_env, sub_headers;
    if (kind == "stdio") {
        consumed = {"type", "command", "args", "env", "cwd"};
        const json::Value* cmd = get("command");
        e.set("command", Item::string(cmd && cmd->is_string() ? cmd->as_string() : ""));
        if (const json::Value* args = get("args"); args && args->is_array()) {
            Item a = Item::array();
            // Arguments that are not text are dropped singly: `["-y", 3]` becomes `["-y"]`. If
            // none remain, the key is not written at all.
            for (const auto& x : args->as_array())
                if (x.is_string()) a.push(Item::string(x.as_string()));
            if (!a.empty()) e.set("args", std::move(a));
        }
        if (const json::Value* cwd = get("cwd"); cwd && cwd->is_string() && !text::is_blank(cwd->as_string()))
            e.set("cwd", Item::string(cwd->as_string()));
        if (const json::Value* env = get("env"); env && env->is_object()) {
            Item t = string_sub_table(*env);
            if (!t.empty()) sub_env = std::move(t);
        }
    } else if (kind == "http" || kind == "sse") {
        consumed = {"type", "url", "headers", "http_headers"};
        const json::Value* url = get("url");
        e.set("url", Item::string(url && url->is_string() ? url->as_string() : ""));
        if (const json::Value* h = get("headers"); h && h->is_object()) {
            Item t = string_sub_table(*h);
            if (!t.empty()) sub_headers = std::move(t);
        }
    }
    if (spec.is_object()) {
        for (const auto& [k, v] : spec.as_object()) {
            if (std::find(consumed.begin(), consumed.end(), k) != consumed.end()) continue;
            auto item = extra_to_toml(k, v);
            if (!item) continue;
            if (is_known_extension(k)) {
                spdlog::debug("[brindle_lib::mcp] 已转换扩展字段 '{}'{}", k, logged_extra_value(k, v));
            } else {
                spdlog::info("[brindle_lib::mcp] 已转换自定义字段 '{}'{}", k, logged_extra_value(k, v));
            }
            e.set(k, std::move(*item));
        }
    }
    // In TOML text a key that follows a sub-table's header belongs to that sub-table, so these two
    // go in after the plain keys.
    if (sub_env) e.set("env", std::move(*sub_env));
    if (sub_headers) e.set("http_headers", std::move(*sub_headers));
    return e;
}

// A missing file gives an empty document, which lets the first write create it. Success always
// carries a document, so callers dereference the inner optional untested. A parse failure comes
// back as a TOML error, which drop_server_from_codex tells apart from a failed read. `on_failure`
// only finishes the log line with what the caller does next.
Result<std::optional<Document>> read_codex_document(const char* on_failure) {
    auto path = codex_config::get_codex_config_path();
    auto text = live_common::read_text_if_exists(path);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<Document>(Document());
    auto doc = Document::parse(**text);
    if (!doc) {
        spdlog::warn("[brindle_lib::mcp] 解析 Codex config.toml 失败: {}，{}", doc.error().to_string(), on_failure);
        return std::unexpected(core::CoreError::toml(path.string(), doc.error().to_string()));
    }
    return std::optional<Document>(std::move(*doc));
}

Status write_codex_document(const Document& doc) {
    return live_common::write_text_atomic(codex_config::get_codex_config_path(), doc.to_string());
}

} // namespace

Status write_server_to_codex(const std::string& id, const json::Value& spec) {
    if (!brindle::live_common::app_config_dir_exists(core::AppType::Codex)) return {};
    // An unparseable file is the user's to mend: replacing it would lose it.
    auto doc = read_codex_document("未写入");
    if (!doc) return std::unexpected(doc.error());
    Item& root = (*doc)->root();
    if (Item* legacy = root.get("mcp"); legacy && legacy->is_table_like() && legacy->contains("servers")) {
        spdlog::warn("[brindle_lib::mcp] 检测到错误的 MCP 格式 [mcp.servers]，正在清理并迁移到 [mcp_servers]");
        legacy->remove("servers");
        // A table that held only the misplaced servers goes with them.
        if (legacy->empty()) root.remove("mcp");
    }
    Item* servers = root.get("mcp_servers");
    if (!servers) servers = &root.set("mcp_servers", Item::table());
    // This returns before anything is saved, so the removal of the misplaced table above stays in
    // memory and the file keeps its text.
    if (!servers->is_table())
        return std::unexpected(
            error::config_error("Codex config.toml: mcp_servers 不是表，未写入 MCP 服务器 '" + id + "'")
                .in_english("Codex config.toml: mcp_servers is not a table, so MCP server '" + id +
                            "' was not written"));
    // The entry is built afresh from the spec, so keys added by hand under this id do not survive
    // unless the spec has them too.
    servers->set(id, codex_entry(spec));
    return write_codex_document(**doc);
}

Status drop_server_from_codex(const std::string& id) {
    if (!brindle::live_common::app_config_dir_exists(core::AppType::Codex)) return {};
    // Without this test a missing file would read as an empty document, and the write at the end
    // would create a config.toml merely to remove something from it.
    if (!live_common::path_exists(codex_config::get_codex_config_path())) return {};
    auto doc = read_codex_document("跳过删除操作");
    if (!doc) {
        // A file that does not parse holds no entry this program could find;
        // one that cannot be read is an error of its own.
        if (doc.error().kind() == core::CoreError::Kind::Toml) return {};
        return std::unexpected(doc.error());
    }
    Item& root = (*doc)->root();
    // The id is taken out of both the proper table and the misplaced one, since an entry may sit
    // in either. The file is written back even when neither held it.
    if (Item* servers = root.get("mcp_servers"); servers && servers->is_table()) servers->remove(id);
    if (Item* legacy = root.get("mcp"); legacy && legacy->is_table()) {
        if (Item* old = legacy->get("servers"); old && old->is_table() && old->remove(id))
            spdlog::warn("[brindle_lib::mcp] 从错误的 MCP 格式 [mcp.servers] 中清理了服务器 '{}'", id);
    }
    return write_codex_document(**doc);
}

namespace {

// Claude's and Gemini's files keep their servers as one map, read and written whole; an app whose
// folder is not there is left alone.
template <class Load, class Store, class Change>
Status change_server_map(core::AppType app, Load load, Store store, Change change) {
    if (!brindle::live_common::app_config_dir_exists(app)) return {};
    auto map = load();
    // Stopping here matters: storing after a failed load would replace the tool's servers with a
    // map that was never read.
    if (!map) return std::unexpected(map.error());
    change(*map);
    return store(*map);
}

} // namespace

// The spec goes into the map as it stands, with no transport check or reshaping on the way. An
// existing entry of that id is replaced whole, not merged.
Status write_server_to_claude(const std::string& id, const json::Value& spec) {
    return change_server_map(core::AppType::Claude, claude_mcp::load_server_entries, claude_mcp::store_server_entries,
                             [&](auto& map) { map.insert_or_assign(id, spec); });
}

// Removing an id that is not in the map is no error; the unchanged map is still stored.
Status drop_server_from_claude(const std::string& id) {
    return change_server_map(core::AppType::Claude, claude_mcp::load_server_entries, claude_mcp::store_server_entries,
                             [&](auto& map) { map.erase(id); });
}

Status write_server_to_gemini(const std::string& id, const json::Value& spec) {
    return change_server_map(core::AppType::Gemini, gemini_mcp::load_server_entries, gemini_mcp::store_server_entries,
                             [&](auto& map) { map.insert_or_assign(id, spec); });
}

Status drop_server_from_gemini(const std::string& id) {
    return change_server_map(core::AppType::Gemini, gemini_mcp::load_server_entries, gemini_mcp::store_server_entries,
                             [&](auto& map) { map.erase(id); });
}

// Mirrors the early returns of sync_server_to_app: false where that call would report success
// without writing. The two must change together, including Hermes's second condition, that its own
// directory exists.
bool app_takes_servers(core::AppType app) {
    if (app == core::AppType::OpenClaw) return false;
    if (!brindle::live_common::app_config_dir_exists(app)) return false;
    return app != core::AppType::Hermes || live_common::path_exists(hermes_config::get_hermes_dir());
}

Status sync_server_to_app(const core::McpServer& server, core::AppType app) {
    switch (app) {
        case core::AppType::Claude: return write_server_to_claude(server.id, server.server);
        case core::AppType::Codex: return write_server_to_codex(server.id, server.server);
        case core::AppType::Gemini: return write_server_to_gemini(server.id, server.server);
        case core::AppType::OpenCode: {
            if (!brindle::live_common::app_config_dir_exists(core::AppType::OpenCode)) return {};
            // Converted before the file is read, so a spec with an unknown transport fails without
            // touching opencode.json.
            auto entry = opencode_entry(server.server);
            if (!entry) return std::unexpected(entry.error());
            auto doc = opencode_config::read_config();
            if (!doc) return std::unexpected(doc.error());
            // A null document is taken as an empty object so that a server can be added to it; any
            // other root that is not an object is refused below.
            if (doc->is_null()) *doc = json::Value(json::Object{});
            if (!doc->is_object())
                return std::unexpected(error::config_error("opencode.json 根必须是对象")
                                           .in_english("opencode.json must hold a JSON object"));
            json::Object& root = doc->as_object();
            // Makes sure the find on the next line has something to return, as its result is
            // dereferenced without a null test.
            if (!root.contains("mcp")) root.insert_or_assign("mcp", json::Value(json::Object{}));
            if (json::Value* mcp = root.find("mcp"); mcp->is_object())
                mcp->as_object().insert_or_assign(server.id, *entry);
            return opencode_config::write_config(*doc);
        }
        case core::AppType::Hermes: {
            if (!brindle::live_common::app_config_dir_exists(core::AppType::Hermes) ||
                !live_common::path_exists(hermes_config::get_hermes_dir()))
                return {};
            auto entry = hermes_entry(server.server);
            if (!entry) return std::unexpected(entry.error());
            return hermes_config::merge_mcp_server(server.id, *entry);
        }
        case core::AppType::OpenClaw: return {};
    }
    // The switch has no default, so a new AppType value lands here and reports success without a
    // write until it gets a case of its own.
    return {};
}

Status remove_server_from_app(std::string_view id_view, core::AppType app) {
    std::string id(id_view);
    switch (app) {
        case core::AppType::Claude: return drop_server_from_claude(id);
        case core::AppType::Codex: return drop_server_from_codex(id);
        case core::AppType::Gemini: return drop_server_from_gemini(id);
        case core::AppType::OpenCode: {
            if (!brindle::live_common::app_config_dir_exists(core::AppType::OpenCode)) return {};
            auto doc = opencode_config::read_config();
            if (!doc) return std::unexpected(doc.error());
            // find is asked only of an object. Without an `mcp` map there is nothing to erase,
            // which is not an error.
            if (json::Value* mcp = doc->is_object() ? doc->find("mcp") : nullptr; mcp && mcp->is_object())
                mcp->as_object().erase(id);
            return opencode_config::write_config(*doc);
        }
        case core::AppType::Hermes:
            if (!brindle::live_common::app_config_dir_exists(core::AppType::Hermes) ||
                !live_common::path_exists(hermes_config::get_hermes_dir()))
                return {};
            return hermes_config::delete_mcp_server(id);
        case core::AppType::OpenClaw: return {};
    }
    // As in sync_server_to_app, a tool without a case ends here as a success with nothing removed.
    return {};
}

} // namespace brindle::mcp
