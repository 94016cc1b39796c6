// Reading the tools' MCP servers back into brindle's server list.
#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "claude_mcp/claude_mcp.h"
#include "codex_config/codex_config.h"
#include "gemini_mcp/gemini_mcp.h"
#include "hermes_config/hermes_config.h"
#include "json/reader.h"
#include "live_common/live_common.h"
#include "mcp/mcp.h"
#include "opencode_config/opencode_config.h"
#include "text/text.h"

namespace brindle::mcp {

namespace {

// Log wording for one tool. The strings are format templates chosen at run time, so the compiler
// does not check their placeholders: enabled and added take the id, invalid takes the id and the
// reason, summary takes the failure count and the list. A template that asks for more arguments
// makes fmt throw.
struct ToolTexts {
    core::AppType app;
    const char* enabled;
    const char* added;
    const char* invalid;
    const char* summary; // nullptr: no summary
};

constexpr ToolTexts kClaude{core::AppType::Claude, "MCP 服务器 '{}' 已启用 Claude 应用", "导入新 MCP 服务器 '{}'",
                            "跳过无效 MCP 服务器 '{}': {}", "导入完成，但有 {} 项失败: {}"};
// With no summary text, a rejected Codex entry is logged on its own and not gathered for a closing
// line.
constexpr ToolTexts kCodex{core::AppType::Codex, "MCP 服务器 '{}' 已启用 Codex 应用", "导入新 MCP 服务器 '{}'",
                           "跳过无效 Codex MCP 项 '{}': {}", nullptr};
constexpr ToolTexts kGemini{core::AppType::Gemini, "MCP 服务器 '{}' 已启用 Gemini 应用", "导入新 MCP 服务器 '{}'",
                            "跳过无效 MCP 服务器 '{}': {}", "导入完成，但有 {} 项失败: {}"};
constexpr ToolTexts kOpenCode{core::AppType::OpenCode, "MCP 服务器 '{}' 已启用 OpenCode 应用",
                              "导入新 OpenCode MCP 服务器 '{}'", "跳过无效 MCP 服务器 '{}': {}",
                              "导入完成，但有 {} 项失败: {}"};
constexpr ToolTexts kHermes{core::AppType::Hermes, "MCP server '{}' enabled for Hermes",
                            "Imported new MCP server '{}' from Hermes",
                            "Skipping MCP '{}' that remained invalid after conversion: {}",
                            "Hermes MCP import finished with {} failure(s): {}"};

std::string failure_text(const core::CoreError& e) {
    std::string text = e.to_string();
    constexpr std::string_view prefix = "MCP 校验失败: ";
    // rfind from position 0 tests whether the text starts with the prefix. It is cut because the
    // log templates already say that an entry was skipped as invalid, and other kinds of error
    // keep their full text.
    if (e.kind() == core::CoreError::Kind::McpValidation && text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    return text;
}

// Gathers one tool's servers into the configuration. A collector calls merge for each converted
// spec, or fail for an entry it could not convert, and then finish once for the count. It holds
// references to the configuration and the texts, so both must outlive it.
class Importer {
public:
    Importer(core::MultiAppConfig& config, const ToolTexts& texts) : config_(config), texts_(texts) {
        // merge dereferences this optional without a test, so the list has to exist from here on.
        if (!config_.mcp.servers) config_.mcp.servers.emplace();
    }

    void merge(const std::string& id, const json::Value& spec) {
        // The check comes before the lookup, so an invalid spec neither adds a server nor enables
        // one already listed under that id.
        if (auto ok = check_server_spec(spec); !ok) {
            spdlog::warn("[brindle_lib::mcp] {}",
                         fmt::format(fmt::runtime(texts_.invalid), id, failure_text(ok.error())));
            if (texts_.summary) failures_.push_back(id + ": " + failure_text(ok.error()));
            return;
        }
        auto& servers = *config_.mcp.servers;
        // A known id keeps its stored spec and name; only the flag for this tool changes. If
        // Claude and Codex both define "files" differently, the one imported first stays and the
        // second merely enables its tool.
        if (core::McpServer* existing = servers.find(id)) {
            if (!core::is_enabled(existing->apps, texts_.app)) {
                core::set_enabled(existing->apps, texts_.app, true);
                ++count_;
                spdlog::info("[brindle_lib::mcp] {}", fmt::format(fmt::runtime(texts_.enabled), id));
            }
            // A server already enabled for the tool is left uncounted, so repeating an import over
            // unchanged files returns 0.
            return;
        }
        core::McpServer s;
        s.id = id;
        s.name = id;
        s.server = spec;
        s.apps = core::only_app(texts_.app);
        servers.insert_or_assign(id, std::move(s));
        ++count_;
        spdlog::info("[brindle_lib::mcp] {}", fmt::format(fmt::runtime(texts_.added), id));
    }

    // For entries that fail before there is a spec to check. The caller passes its own log text,
    // which tells a failed conversion apart from a converted spec that merge rejects.
    void fail(const std::string& id, const core::CoreError& e, const char* log_text) {
        spdlog::warn("[brindle_lib::mcp] {}", fmt::format(fmt::runtime(log_text), id, failure_text(e)));
        failures_.push_back(id + ": " + failure_text(e));
    }

    // Failures are reported in the log only; the returned count covers servers added or newly
    // enabled, and a rejected entry does not turn the import into an error.
    std::size_t finish() {
        if (texts_.summary && !failures_.empty()) {
            std::string list = "[";
            // Two failures come out as ["a: reason", "b: reason"]: the separator goes before every
            // item but the first.
            for (std::size_t k = 0; k < failures_.size(); ++k) list += (k ? ", \"" : "\"") + failures_[k] + "\"";
            list += "]";
            spdlog::warn("[brindle_lib::mcp] {}", fmt::format(fmt::runtime(texts_.summary), failures_.size(), list));
        }
        return count_;
    }

private:
    core::MultiAppConfig& config_;
    const ToolTexts& texts_;
    std::size_t count_ = 0;
    std::vector<std::string> failures_;
};

// Keeps the string members of a table: {A: "1", B: 2} becomes {A: "1"}. The argument must be an
// object, which the callers test first.
json::Value string_members(const json::Value& table) {
    json::Object o;
    for (const auto& [k, v] : table.as_object())
        if (v.is_string()) o.insert_or_assign(k, v);
    return json::Value(std::move(o));
}

// A TOML value (as read by the plain reader) carried as an extra spec key.
std::optional<json::Value> toml_to_json_value(const json::Value& v) {
    auto scalar = [](const json::Value& e) -> std::optional<json::Value> {
        // JSON has no way to write infinity or NaN, so such a float is replaced by an empty value
        // instead of being carried over.
        if (e.is_f64()) return std::isfinite(e.as_f64()) ? e : json::Value();
        if (e.is_string() || e.is_integer() || e.is_bool()) return e;
        return std::nullopt;
    };
    if (v.is_array()) {
        json::Array out;
        // Elements that are not scalars are left out one by one: [1, [2], "a"] becomes [1, "a"].
        // If none remain, the whole field is dropped.
        for (const auto& e : v.as_array())
            if (auto x = scalar(e)) out.push_back(std::move(*x));
        if (out.empty()) return std::nullopt;
        return json::Value(std::move(out));
    }
    if (v.is_object()) {
        // A table keeps its string members alone, one level deep. {a = "x", b = 1} becomes {a:
        // "x"}, and a table without strings is dropped as a whole.
        json::Value o = string_members(v);
        if (o.as_object().empty()) return std::nullopt;
        return o;
    }
    return scalar(v);
}

} // namespace

// Turns a Codex server table into specs in two passes per entry: first the fields known for its
// kind, then the remaining keys as extras. An entry that is not a table is passed over without a
// log line.
std::size_t collect_codex_table(const json::Value& table, core::MultiAppConfig& config) {
    Importer importer(config, kCodex);
    if (!table.is_object()) return 0;
    // Keys in ascending byte order, as the tools' own TOML readers list them.
    std::vector<const json::Member*> members;
    // The pointers refer into the caller's table, which stays unchanged while they are in use;
    // sorting them avoids copying the entries.
    for (const auto& m : table.as_object()) members.push_back(&m);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const json::Member* m : members) {
        const json::Value& entry = m->second;
        if (!entry.is_object()) continue;
        json::Object spec;
        std::optional<std::string> kind;
        // A string type is taken as written. A type of another sort leaves kind empty, so no type
        // reaches the spec. Only when the key is absent is the kind inferred: a url that is not
        // blank means "http", anything else "stdio".
        if (const json::Value* t = entry.find("type")) {
            if (t->is_string()) kind = t->as_string();
        } else {
            const json::Value* url = entry.find("url");
            kind = url && url->is_string() && !text::is_blank(url->as_string()) ? "http" : "stdio";
        }
        if (kind) spec.push_back_unique("type", json::Value(*kind));
        // Lists the keys that must not be carried again as extras. For a kind with no branch
        // below, only type is listed, so the other fields go through the generic conversion.
        std::vector<std::string_view> consumed = {"type"};
        if (kind == "stdio") {
            consumed = {"type", "command", "args", "env", "cwd"};
            if (const json::Value* c = entry.find("command"); c && c->is_string()) spec.insert_or_assign("command", *c);
            if (const json::Value* a = entry.find("args"); a && a->is_array()) {
                json::Array args;
                // Arguments that are not strings are dropped and the others close up: ["-y", 3,
                // "pkg"] becomes ["-y", "pkg"].
                for (const auto& x : a->as_array())
                    if (x.is_string()) args.push_back(x);
                if (!args.empty()) spec.insert_or_assign("args", json::Value(std::move(args)));
            }
            if (const json::Value* cwd = entry.find("cwd");
                cwd && cwd->is_string() && !text::is_blank(cwd->as_string()))
                spec.insert_or_assign("cwd", *cwd);
            if (const json::Value* env = entry.find("env"); env && env->is_object()) {
                json::Value o = string_members(*env);
                if (!o.as_object().empty()) spec.insert_or_assign("env", std::move(o));
            }
        } else if (kind == "http" || kind == "sse") {
            consumed = {"type", "url", "http_headers"};
            if (const json::Value* u = entry.find("url"); u && u->is_string()) spec.insert_or_assign("url", *u);
            const json::Value* h = entry.find("http_headers");
            if (!h || !h->is_object()) h = entry.find("headers");
            if (h && h->is_object()) {
                json::Value o = string_members(*h);
                if (!o.as_object().empty()) spec.insert_or_assign("headers", std::move(o));
            }
        }
        // Holds pointers into the entry, so the values are not copied before conversion. Sorting
        // by key makes the extras join the spec in the same order however the file lists them.
        std::vector<std::pair<std::string, const json::Value*>> rest;
        for (const auto& [k, v] : entry.as_object())
            if (std::find(consumed.begin(), consumed.end(), k) == consumed.end()) rest.emplace_back(k, &v);
        std::sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [k, v] : rest) {
            auto x = toml_to_json_value(*v);
            if (!x) {
                spdlog::debug("[brindle_lib::mcp] 跳过复杂字段 '{}' (TOML → JSON)", k);
                continue;
            }
            spdlog::debug("[brindle_lib::mcp] 导入扩展字段 '{}'{}", k, logged_extra_value(k, *x));
            spec.insert_or_assign(k, std::move(*x));
        }
        // Nothing above insists on a command or a url; a spec that lacks one is still passed on,
        // and the check in merge decides whether it is accepted.
        importer.merge(m->first, json::Value(std::move(spec)));
    }
    return importer.finish();
}

// A tool's file that does not parse, named by its path.
core::CoreError unparsed(const std::filesystem::path& file, const std::string& reader_text) {
    return core::CoreError::mcp_validation("解析 " + file.string() + " 失败: " + reader_text)
        .in_english("Failed to parse " + file.string() + ": " + reader_text);
}

Result<std::size_t> collect_from_codex(core::MultiAppConfig& config) {
    auto text = codex_config::read_validated_codex_config_text();
    if (!text) return std::unexpected(text.error());
    // A blank configuration means no servers, and it returns before the list is created.
    if (text::is_blank(*text)) return std::size_t{0};
    auto plain = toml_edit::parse_plain(*text);
    if (!plain) return std::unexpected(unparsed(codex_config::get_codex_config_path(), plain.error().to_string()));
    // The importer is built only if a server table is found, so without this a file with none
    // would leave the list unset.
    if (!config.mcp.servers) config.mcp.servers.emplace();
    std::size_t count = 0;
    // Servers may stand under mcp.servers or mcp_servers, and both are read. For an id in both,
    // the first adds it and the second finds it already enabled, so it counts once and keeps the
    // mcp.servers definition.
    if (const json::Value* mcp = plain->find("mcp"); mcp && mcp->is_object())
        if (const json::Value* servers = mcp->find("servers"); servers && servers->is_object())
            count += collect_codex_table(*servers, config);
    if (const json::Value* servers = plain->find("mcp_servers"); servers && servers->is_object())
        count += collect_codex_table(*servers, config);
    return count;
}

Result<std::size_t> collect_from_claude(core::MultiAppConfig& config) {
    auto path = claude_mcp::user_config_path();
    auto text = live_common::read_text_if_exists(path);
    if (!text) return std::unexpected(text.error());
    // A missing file means Claude has no servers to offer: the result is 0, not an error.
    if (!*text) return std::size_t{0};
    auto root = json::parse(**text);
    if (!root) return std::unexpected(unparsed(path, root.error().to_string()));
    // A root that is not an object, or has no mcpServers object, imports nothing and is not an
    // error. The specs found here need no conversion and go to merge as they are.
    const json::Value* servers = root->is_object() ? root->find("mcpServers") : nullptr;
    Importer importer(config, kClaude);
    if (servers && servers->is_object())
        for (const auto& [id, spec] : servers->as_object()) importer.merge(id, spec);
    return importer.finish();
}

Result<std::size_t> collect_from_gemini(core::MultiAppConfig& config) {
    auto entries = gemini_mcp::load_server_entries();
    if (!entries) return std::unexpected(entries.error());
    Importer importer(config, kGemini);
    // These entries arrive ready for the common check, so this collector has no conversion of its
    // own.
    for (const auto& [id, spec] : *entries) importer.merge(id, spec);
    return importer.finish();
}

Result<std::size_t> collect_from_opencode(core::MultiAppConfig& config) {
    auto doc = opencode_config::read_config();
    if (!doc) return std::unexpected(doc.error());
    Importer importer(config, kOpenCode);
    const json::Value* mcp = doc->is_object() ? doc->find("mcp") : nullptr;
    if (mcp && mcp->is_object()) {
        for (const auto& [id, entry] : mcp->as_object()) {
            const char* log_text = "跳过无效 OpenCode MCP 服务器 '{}': {}";
            if (!entry.is_object()) {
                importer.fail(id,
                              core::CoreError::mcp_validation("OpenCode MCP 定义必须是 JSON 对象")
                                  .in_english("OpenCode MCP spec must be a JSON object"),
                              log_text);
                continue;
            }
            const json::Value* t = entry.find("type");
            // A missing type, or one that is not a string, is treated as "local"; only a string
            // other than the two known kinds is refused.
            std::string kind = t && t->is_string() ? t->as_string() : "local";
            json::Object spec;
            if (kind == "remote") {
                // OpenCode's "remote" does not say which transport is used; it is always stored as
                // "sse". The url is copied whatever its type, leaving its judgement to merge.
                spec.push_back_unique("type", json::Value("sse"));
                if (const json::Value* u = entry.find("url")) spec.insert_or_assign("url", *u);
                if (const json::Value* h = entry.find("headers"); h && h->is_object() && !h->as_object().empty())
                    spec.insert_or_assign("headers", *h);
            } else if (kind == "local") {
                spec.push_back_unique("type", json::Value("stdio"));
                // OpenCode keeps the program and its arguments in one array: ["npx", "-y", "pkg"]
                // becomes command "npx" with args ["-y", "pkg"]. A single element gives no args,
                // and a first element that is not a string leaves command out.
                if (const json::Value* c = entry.find("command"); c && c->is_array() && !c->as_array().empty()) {
                    const auto& parts = c->as_array();
                    if (parts[0].is_string()) spec.insert_or_assign("command", parts[0]);
                    if (parts.size() > 1)
                        spec.insert_or_assign("args", json::Value(json::Array(parts.begin() + 1, parts.end())));
                }
                // The same data under another name: OpenCode's environment becomes env in the
                // spec, and an empty object is left out.
                if (const json::Value* env = entry.find("environment");
                    env && env->is_object() && !env->as_object().empty())
                    spec.insert_or_assign("env", *env);
            } else {
                importer.fail(id,
                              core::CoreError::mcp_validation("未知的 OpenCode MCP 类型: " + kind)
                                  .in_english("Unknown OpenCode MCP type: " + kind),
                              log_text);
                continue;
            }
            importer.merge(id, json::Value(std::move(spec)));
        }
    }
    return importer.finish();
}

Result<std::size_t> collect_from_hermes(core::MultiAppConfig& config) {
    auto servers = hermes_config::read_mcp_servers();
    if (!servers) return std::unexpected(servers.error());
    Importer importer(config, kHermes);
    for (const auto& member : *servers) {
        // A key such as 123 or true names no server: importing it under its
        // text would make an id the user never wrote.
        if (!member.key) {
            // Such an entry is logged but not added to the failures, since there is no id to list
            // it under.
            spdlog::warn("[brindle_lib::mcp] Skipping Hermes MCP server with non-string key");
            continue;
        }
        const std::string& id = *member.key;
        // Conversion from YAML can fail for one entry alone; that one is recorded and the loop
        // goes on with the others.
        if (!member.value) {
            importer.fail(id,
                          error::config_error("YAML 转换为 JSON 失败: " + member.value.error())
                              .in_english("Failed to convert YAML to JSON: " + member.value.error()),
                          "Skipping Hermes MCP '{}': YAML->JSON conversion failed: {}");
            continue;
        }
        const json::Value& entry = *member.value;
        const char* log_text = "Skipping invalid Hermes MCP '{}': {}";
        if (!entry.is_object()) {
            importer.fail(id,
                          core::CoreError::mcp_validation("Hermes MCP 定义必须是 JSON 对象")
                              .in_english("Hermes MCP spec must be a JSON object"),
                          log_text);
            continue;
        }
        json::Object spec;
        // The kind follows from which key is present. command is looked for first, so an entry
        // with both command and url becomes a stdio server and its url is not carried over.
        if (const json::Value* c = entry.find("command")) {
            spec.push_back_unique("type", json::Value("stdio"));
            spec.push_back_unique("command", *c);
            if (const json::Value* a = entry.find("args"); a && a->is_array() && !a->as_array().empty())
                spec.push_back_unique("args", *a);
            if (const json::Value* env = entry.find("env"); env && env->is_object() && !env->as_object().empty())
                spec.push_back_unique("env", *env);
        } else if (const json::Value* u = entry.find("url")) {
            // A Hermes entry with a url is stored as "sse", the same kind that OpenCode's remote
            // servers get.
            spec.push_back_unique("type", json::Value("sse"));
            spec.push_back_unique("url", *u);
            if (const json::Value* h = entry.find("headers"); h && h->is_object() && !h->as_object().empty())
                spec.push_back_unique("headers", *h);
        } else {
            importer.fail(
                id,
                core::CoreError::mcp_validation("Hermes MCP 服务器 '" + id + "' 既没有 'command' 也没有 'url' 字段")
                    .in_english("Hermes MCP server '" + id + "' has neither a 'command' nor 'url' field"),
                log_text);
            continue;
        }
        importer.merge(id, json::Value(std::move(spec)));
    }
    return importer.finish();
}

Result<std::size_t> import_servers_from_apps(core::MultiAppConfig& config) {
    std::size_t total = 0;
    // The order decides whose definition is kept when tools share an id: the first to bring it in
    // supplies the spec, later ones only enable themselves.
    for (auto step :
         {collect_from_claude, collect_from_codex, collect_from_gemini, collect_from_opencode, collect_from_hermes}) {
        auto n = step(config);
        // An error ends the run, and the later tools are not read. Servers merged by earlier steps
        // are already in config and are not taken out, so a caller wanting all or nothing must
        // work on a copy.
        if (!n) return n;
        total += *n;
    }
    return total;
}

} // namespace brindle::mcp
