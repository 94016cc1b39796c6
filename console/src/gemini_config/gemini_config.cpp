#include "gemini_config/gemini_config.h"

#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "live_common/live_common.h"
#include "config_dir/config.h"
#include "device_settings/settings.h"
#include "text/text.h"

namespace brindle::gemini_config {

fs::path get_gemini_dir() {
    return live_common::app_config_dir(core::AppType::Gemini);
}
fs::path get_gemini_env_path() {
    return get_gemini_dir() / ".env";
}
fs::path get_gemini_settings_path() {
    return get_gemini_dir() / "settings.json";
}

namespace {

bool valid_key(std::string_view key) {
    if (key.empty()) return false;
    int32_t i = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(key.data());
    while (i < static_cast<int32_t>(key.size())) {
        UChar32 c;
        U8_NEXT(p, i, static_cast<int32_t>(key.size()), c);
        if (c < 0) return false;
        if (c == '_') continue;
        if (!u_isUAlphabetic(c) && !u_isdigit(c) && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE)
            return false;
    }
    return true;
}

core::CoreError unwritable_env(const std::string& problem) {
    return error::core_error_localized("gemini.validation.invalid_env", "Gemini 配置格式错误: " + problem,
                                       "Gemini config invalid: " + problem);
}

} // namespace

std::optional<std::string> env_file_problem(const EnvMap& env) {
    for (const auto& [k, v] : env) {
        // A name the reader would read as another one (cut at "=", trimmed, or
        // across lines) would set a variable nobody asked for.
        if (k.find_first_of("=\n\r") != std::string::npos || text::unicode_trim(k) != k)
            return "env name " + k + " cannot be written to .env";
        if (v.find('\n') != std::string::npos) return "env " + k + " holds a line break";
    }
    return std::nullopt;
}

EnvMap parse_env_text(std::string_view text) {
    EnvMap env;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, (nl == std::string_view::npos ? text.size() : nl) - start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = text::unicode_trim(line);
        if (line.empty() || line.front() == '#') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = text::unicode_trim(line.substr(0, eq));
        // A shell-style `export NAME=…` sets NAME for a dotenv reader too.
        if (key.starts_with("export") && key.size() > 6 && (key[6] == ' ' || key[6] == '\t'))
            key = text::unicode_trim(key.substr(7));
        if (!valid_key(key)) continue;
        env[std::string(key)] = std::string(text::unicode_trim(line.substr(eq + 1)));
    }
    return env;
}

std::string render_env_text(const EnvMap& env) {
    std::string out;
    for (const auto& [k, v] : env) {
        if (!out.empty()) out += '\n';
        out += k + "=" + v;
    }
    return out;
}

namespace {

// One variable's lines as a dotenv reader takes them: a value that opens a
// quote runs to the line that closes it (a quoted value may hold line breaks).
struct EnvSpan {
    std::size_t begin = 0;
    std::size_t end = 0; // past the span's last line feed
};

std::vector<EnvSpan> env_spans(std::string_view text) {
    std::vector<EnvSpan> out;
    auto line_end = [&](std::size_t from) {
        std::size_t nl = text.find('\n', from);
        return nl == std::string_view::npos ? text.size() : nl + 1;
    };
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = line_end(at);
        std::string_view line = text.substr(at, end - at);
        std::size_t eq = line.find('=');
        if (eq != std::string_view::npos) {
            std::size_t v = line.find_first_not_of(" \t", eq + 1);
            if (v != std::string_view::npos && (line[v] == '"' || line[v] == '\'')) {
                const char quote = line[v];
                // The closing quote, past escaped ones in a double-quoted value.
                std::size_t i = at + v + 1;
                for (; i < text.size() && text[i] != quote; ++i)
                    if (quote == '"' && text[i] == '\\') ++i;
                if (i < text.size()) end = line_end(i);
            }
        }
        out.push_back({at, end});
        at = end;
    }
    return out;
}

// The variable a line sets for brindle's reader, with the line's text up to
// and past its "=" (an `export` and the user's spacing kept), or none.
struct EnvLine {
    std::string key;
    std::string_view head;
};

std::optional<EnvLine> env_line(std::string_view line) {
    auto read = parse_env_text(line);
    if (read.size() != 1) return std::nullopt;
    return EnvLine{read.begin()->first, line.substr(0, line.find('=') + 1)};
}

// The text of `.env` with the variables set to `env`, changing only what
// changed: a variable whose value changed has its line (the last that sets it)
// rewritten in place, a removed one loses every line that sets it, a new one
// is added at the end; every other line (comments, blank lines, `export`
// lines, what brindle does not read) stays byte for byte and in its place,
// and so does the file's last line break or its absence. None when the result
// would not read back as `env` (a value's quoted lines read as variables too).
std::optional<std::string> edit_env_text(std::string_view old_text, const EnvMap& env) {
    const EnvMap was = parse_env_text(old_text);
    const auto spans = env_spans(old_text);
    std::map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::string_view raw = old_text.substr(spans[i].begin, spans[i].end - spans[i].begin);
        if (auto set = env_line(raw.substr(0, raw.find('\n')))) last[set->key] = i;
    }
    const std::string_view eol = old_text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::string out;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::string_view raw = old_text.substr(spans[i].begin, spans[i].end - spans[i].begin);
        std::string_view first = raw.substr(0, raw.find('\n'));
        if (first.ends_with('\r')) first.remove_suffix(1);
        auto set = env_line(first);
        auto now = set ? env.find(set->key) : env.end();
        if (!set || (now != env.end() && (last[set->key] != i || was.at(set->key) == now->second))) {
            out.append(raw);
            continue;
        }
        if (now == env.end()) continue; // removed: every line that sets it goes
        out.append(set->head);
        out += now->second;
        if (raw.ends_with('\n')) out.append(eol);
    }
    for (const auto& [k, v] : env) {
        if (last.contains(k)) continue;
        // Read from a line inside another's quoted value, and unchanged: that
        // line stays where it is, part of that value to a dotenv reader.
        if (const auto w = was.find(k); w != was.end() && w->second == v) continue;
        if (!out.empty() && !out.ends_with('\n')) out.append(eol);
        out += k + "=" + v;
        out.append(eol);
    }
    // The file ends as it did: with a line break, or (a new file too) without.
    if (!old_text.ends_with('\n') && out.ends_with('\n'))
        out.resize(out.size() - (out.ends_with(eol) ? eol.size() : 1));
    if (parse_env_text(out) != env) return std::nullopt;
    return out;
}

} // namespace

error::Result<EnvMap> read_gemini_env() {
    auto text = live_common::read_text_if_exists(get_gemini_env_path());
    if (!text) return std::unexpected(text.error());
    if (!*text) return EnvMap{};
    return parse_env_text(**text);
}

error::Status write_gemini_env_atomic(const EnvMap& env) {
    fs::path path = get_gemini_env_path();
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(error::core_error_io(path.parent_path(), ec));
    }
    if (auto problem = env_file_problem(env)) return std::unexpected(unwritable_env(*problem));
    // A key in the file: nobody but the user may read it.
    bool secret = false;
    for (const auto& [k, v] : env)
        if (!v.empty() && (k.find("KEY") != std::string::npos || k.find("TOKEN") != std::string::npos)) secret = true;
    auto old = live_common::read_text_if_exists(path);
    if (!old) return std::unexpected(old.error());
    std::string text = render_env_text(env);
    if (*old) {
        auto edited = edit_env_text(**old, env);
        if (!edited) {
            const std::string p = path.string();
            return std::unexpected(error::core_error_localized(
                "gemini.validation.invalid_env",
                "无法在 " + p + " 中只改动这些变量：带引号的值里有几行会被读成变量；未改动该文件。",
                "Cannot set these variables in " + p +
                    " without changing others: lines inside a quoted value read as variables; the file was not "
                    "changed."));
        }
        if (*edited == **old) return {};
        text = std::move(*edited);
    }
    return live_common::write_text_atomic(path, text, secret);
}

json::Value env_to_settings_json(const EnvMap& env) {
    json::Object vars;
    for (const auto& [k, v] : env) vars.push_back_unique(k, json::Value(v));
    return json::Value::object({{"env", json::Value(std::move(vars))}});
}

EnvMap settings_json_to_env(const json::Value& settings) {
    EnvMap env;
    const json::Value* vars = settings.find("env");
    if (!vars || !vars->is_object()) return env;
    for (const auto& [k, v] : vars->as_object())
        if (v.is_string()) env[k] = v.as_string();
    return env;
}

error::Status validate_gemini_settings(const json::Value& settings) {
    if (!settings.is_object()) return {};
    if (const json::Value* env = settings.find("env"); env && !env->is_object())
        return std::unexpected(error::core_error_localized("gemini.validation.invalid_env",
                                                           "Gemini 配置格式错误: env 必须是对象",
                                                           "Gemini config invalid: env must be an object"));
    if (auto problem = env_file_problem(settings_json_to_env(settings)))
        return std::unexpected(unwritable_env(*problem));
    if (const json::Value* cfg = settings.find("config"); cfg && !cfg->is_object() && !cfg->is_null())
        return std::unexpected(error::core_error_localized("gemini.validation.invalid_config",
                                                           "Gemini 配置格式错误: config 必须是对象",
                                                           "Gemini config invalid: config must be an object"));
    return {};
}

} // namespace brindle::gemini_config
