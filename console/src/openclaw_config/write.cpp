// The one way openclaw.json is written: one top-level section replaced (or
// added) inside the round-trip document, with backup, change check and
// read-back.
#include <mutex>

#include <spdlog/spdlog.h>

#include "json/record.h"
#include "json/writer.h"
#include "json5/document.h"
#include "live_common/live_common.h"
#include "openclaw_config/openclaw_config.h"
#include "config_dir/config.h"

namespace brindle::openclaw_config {

bool is_json5_identifier(std::string_view text) {
    if (text.empty()) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_'; };
    if (!letter(text[0])) return false;
    for (char c : text.substr(1))
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

std::string render_json5_string(std::string_view text) {
    std::string out = "'";
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\b': out += "\\b"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\f': out += "\\f"; continue;
            case '\r': out += "\\r"; continue;
            case '\'': out += "\\'"; continue;
            case '\\': out += "\\\\"; continue;
            default: break;
        }
        if (c < 32 || c == 127) {
            out += fmt::format("\\u{:04x}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F (C1 controls) are escaped too.
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '\'';
    return out;
}

std::string render_json5_value(const json::Value& value, std::size_t level) {
    switch (value.type()) {
        case json::Type::String: return render_json5_string(value.as_string());
        case json::Type::Array: {
            const auto& a = value.as_array();
            if (a.empty()) return "[]";
            std::string out = "[\n";
            for (std::size_t k = 0; k < a.size(); ++k) {
                out += std::string((level + 1) * 2, ' ') + render_json5_value(a[k], level + 1);
                if (k + 1 < a.size()) out += ',';
                out += '\n';
            }
            return out + std::string(level * 2, ' ') + "]";
        }
        case json::Type::Object: {
            const auto& o = value.as_object();
            if (o.empty()) return "{}";
            std::string out = "{\n";
            std::size_t k = 0;
            for (const auto& [key, v] : o) {
                out += std::string((level + 1) * 2, ' ');
                out += is_json5_identifier(key) ? key : render_json5_string(key);
                out += ": " + render_json5_value(v, level + 1);
                if (++k < o.size()) out += ',';
                out += '\n';
            }
            return out + std::string(level * 2, ' ') + "}";
        }
        default: return json::to_string(value);
    }
}

namespace {

std::mutex& commit_lock() {
    static std::mutex lock;
    return lock;
}

bool empty_object_at(const json::Value& v, std::string_view key) {
    const json::Value* inner = v.is_object() ? v.find(key) : nullptr;
    return inner && inner->is_object() && inner->as_object().empty();
}

// Offset of the last line feed of a gap (white space and comments) that is not
// inside a block comment or a line comment.
std::optional<std::size_t> last_line_end_outside_comments(std::string_view gap) {
    std::optional<std::size_t> found;
    std::size_t i = 0;
    while (i < gap.size()) {
        if (gap.substr(i, 2) == "/*") {
            std::size_t end = gap.find("*/", i + 2);
            i = end == std::string_view::npos ? gap.size() : end + 2;
        } else if (gap.substr(i, 2) == "//") {
            // The line feed that ends a line comment is outside it.
            std::size_t end = gap.find_first_of("\r\n", i);
            i = end == std::string_view::npos ? gap.size() : end;
        } else {
            if (gap[i] == '\n') found = i;
            ++i;
        }
    }
    return found;
}

} // namespace

// The indentation of the root's members: the blanks after the last line end
// of the opening gap that is not inside a comment. A comment standing there
// must not be copied into every line of a new section.
std::string last_line_indent(std::string_view gap) {
    std::optional<std::size_t> line_end = last_line_end_outside_comments(gap);
    if (!line_end) return {};
    std::size_t from = *line_end + 1;
    std::size_t to = std::min(gap.size(), gap.find_first_not_of(" \t", from));
    return std::string(gap.substr(from, to - from));
}

namespace {

std::string dedent_once(std::string indent) {
    if (!indent.empty() && indent.back() == '\t') {
        indent.pop_back();
    } else if (indent.size() >= 2 && indent.ends_with("  ")) {
        indent.resize(indent.size() - 2);
    } else if (!indent.empty() && indent.back() == ' ') {
        indent.pop_back();
    }
    return indent;
}

Result<std::string> section_text(std::string_view section, const json::Value& value, const std::string& indent) {
    bool own = (section == "tools" && value.is_object() && value.as_object().empty()) ||
               (section == "models" && empty_object_at(value, "providers")) ||
               (section == "agents" && empty_object_at(value, "defaults"));
    std::string text = own ? render_json5_value(value, 0) : json::to_pretty_string(value);
    if (indent.empty() || text.find('\n') == std::string::npos) return text;
    std::string out;
    std::size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line =
            std::string_view(text).substr(start, (nl == std::string::npos ? text.size() : nl) - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!first) out += "\n" + indent;
        out += line;
        first = false;
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

} // namespace

Result<std::string> replace_section_text(std::string_view original, std::string_view section,
                                         const json::Value& value) {
    auto doc = json5::parse_document(original);
    if (!doc)
        return std::unexpected(
            error::config_error("无法将 OpenClaw 配置解析为可回写的 JSON5 文档: " + doc.error().to_string())
                .in_english("Failed to parse OpenClaw config as round-trip JSON5 document: " +
                            doc.error().to_string()));
    json5::Node& root = doc->root;
    if (!root.is_object())
        return std::unexpected(error::config_error("OpenClaw 配置的根必须是 JSON5 对象")
                                   .in_english("OpenClaw config root must be a JSON5 object"));

    if (root.members.empty() && root.opening_gap.value_or("").empty()) root.opening_gap = "\n  ";
    std::string gap = root.opening_gap.value_or("");
    const std::optional<std::size_t> line_end = last_line_end_outside_comments(gap);
    const std::string indent = last_line_indent(gap);
    std::string separator = line_end ? "\n" + indent : "";

    auto text = section_text(section, value, indent);
    if (!text) return std::unexpected(text.error());
    auto parsed = json5::parse_document(*text);
    if (!parsed)
        return std::unexpected(
            error::config_error("解析生成的 JSON5 片段失败: " + parsed.error().to_string())
                .in_english("Failed to parse generated JSON5 section: " + parsed.error().to_string()));

    // Readers take the last of repeated keys, so that is the one to edit.
    json5::Member* existing = nullptr;
    for (auto it = root.members.rbegin(); it != root.members.rend() && !existing; ++it)
        if (it->key == section) existing = &*it;
    json5::keep_unchanged(parsed->root, value, existing ? &existing->value : nullptr);
    if (existing) {
        existing->value = std::move(parsed->root);
    } else {
        std::string trailing;
        if (!root.members.empty()) {
            json5::Member& last = root.members.back();
            if (last.comma_gap) {
                trailing = *last.comma_gap;
            } else {
                trailing = std::move(last.gap_after_value);
                last.gap_after_value.clear();
            }
            last.comma_gap = separator;
        } else if (line_end) {
            // An empty object: the opening gap stays before the new member (on a
            // line of its own when a comment ends the gap), the closing brace goes
            // on the next line.
            if (gap.size() > *line_end + 1 + indent.size()) root.opening_gap = gap + "\n" + indent;
            trailing = "\n" + dedent_once(indent);
        }
        json5::Member m;
        bool bare = is_json5_identifier(section);
        m.style = bare ? json5::KeyStyle::Identifier : json5::KeyStyle::DoubleQuoted;
        m.key = std::string(section);
        m.key_raw = bare ? std::string(section) : json::to_string(json::Value(section));
        m.gap_after_colon = " ";
        m.value = std::move(parsed->root);
        m.gap_after_value = std::move(trailing);
        root.members.push_back(std::move(m));
    }
    std::string rendered = doc->render();
    // What goes to disk must read back, or the file is left as it was.
    if (auto v = json5::parse(rendered); !v)
        return std::unexpected(
            error::config_error("拒绝写入无法按 JSON5 解析的 OpenClaw 配置: " + v.error().to_string())
                .in_english("Refusing to write an OpenClaw config that does not parse as JSON5: " +
                            v.error().to_string()));
    return rendered;
}

Result<OpenClawWriteOutcome> write_config_section(std::string_view section, const json::Value& value,
                                                  const std::function<void()>& after_load) {
    fs::path path = get_config_path();
    auto loaded = live_common::read_text_if_exists(path);
    if (!loaded) return std::unexpected(loaded.error());
    auto next = replace_section_text(*loaded ? std::string_view(**loaded) : kDefaultDocumentText, section, value);
    if (!next) return std::unexpected(next.error());
    std::string rendered = std::move(*next);

    if (after_load) after_load();
    std::lock_guard guard(commit_lock());
    auto now = live_common::read_text_if_exists(path);
    if (!now) return std::unexpected(now.error());
    if (now->has_value() != loaded->has_value() || (now->has_value() && **now != **loaded))
        return std::unexpected(error::config_error("OpenClaw 配置已在磁盘上被修改，请重新加载后再试。")
                                   .in_english("OpenClaw config changed on disk. Please reload and try again."));

    auto v = json5::parse(rendered);
    if (!v)
        return std::unexpected(error::config_error("无法将 OpenClaw 配置解析为 JSON5: " + v.error().to_string())
                                   .in_english("Failed to parse OpenClaw config as JSON5: " + v.error().to_string()));
    OpenClawWriteOutcome outcome;
    if (*loaded && rendered == **loaded) {
        outcome.warnings = collect_health_warnings(*v);
        return outcome;
    }
    if (*loaded) {
        live_common::BackupSpec spec{live_common::backup_folder("openclaw"),
                                     "openclaw_" + live_common::local_timestamp(),
                                     ".json5",
                                     1,
                                     {"json", "json5"},
                                     "OpenClaw config",
                                     "brindle_lib::openclaw_config"};
        auto backup = live_common::write_backup(spec, **loaded);
        if (!backup) return std::unexpected(backup.error());
        outcome.backup_path = backup->string();
    }
    if (auto st = live_common::write_text_atomic(path, rendered); !st) return std::unexpected(st.error());
    spdlog::debug("[brindle_lib::openclaw_config] OpenClaw config written to {}",
                  json::to_string(json::Value(path.string())));
    outcome.warnings = collect_health_warnings(*v);
    return outcome;
}

Result<OpenClawWriteOutcome> set_env_config(const core::OpenClawEnvConfig& env) {
    return write_config_section("env", json::to_value(env));
}

Result<OpenClawWriteOutcome> set_tools_config(const core::OpenClawToolsConfig& tools) {
    return write_config_section("tools", json::to_value(tools));
}

Result<OpenClawWriteOutcome> set_agents_defaults(const core::OpenClawAgentsDefaults& defaults) {
    auto doc = read_config_value();
    if (!doc) return std::unexpected(doc.error());
    json::Value value = json::to_value(defaults);
    if (value.is_object()) value.as_object().erase("timeout");
    json::Object& root = ensure_json_object(*doc);
    json::Value& agents = root["agents"];
    // A model the file names by its text alone stays so while it is only that.
    const json::Value* was = agents.is_object() ? agents.find("defaults") : nullptr;
    was = was && was->is_object() ? was->find("model") : nullptr;
    if (json::Value* model = value.is_object() ? value.find("model") : nullptr;
        was && was->is_string() && model && model->is_object() && model->as_object().size() == 1)
        if (const json::Value* primary = model->find("primary"); primary && *primary == *was) *model = *was;
    ensure_json_object(agents)["defaults"] = std::move(value);
    return write_config_section("agents", agents);
}

Result<OpenClawWriteOutcome> remove_provider(std::string_view id) {
    auto doc = read_config_value();
    if (!doc) return std::unexpected(doc.error());
    json::Value* models = doc->find("models");
    json::Value* providers = models && models->is_object() ? models->find("providers") : nullptr;
    if (!doc->is_object() || !providers || !providers->is_object() || !providers->as_object().erase(id))
        return OpenClawWriteOutcome{};
    return write_config_section("models", *models);
}

} // namespace brindle::openclaw_config
