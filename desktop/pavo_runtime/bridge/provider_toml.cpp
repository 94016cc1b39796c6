// The Codex configuration text of the program's managed provider rows:
// written fresh, or edited in place one assignment at a time, the edits found
// line by line as the multi-line patterns of the text they keep would find them.
#include <string>
#include <string_view>
#include <tuple>

#include "pavo_base/text.h"
#include "pavo_runtime/bridge/managed_provider.h"
#include "pavo_runtime/bridge/provider_toml.h"

namespace pavo_runtime::bridge {

using pavo_base::trimmed;

namespace {

// Where the white space (Python's str.isspace, line feeds included) that
// begins at `pos` ends.
std::size_t skip_space(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!pavo_base::is_space(pavo_base::decode_utf8(text, next))) break;
        pos = next;
    }
    return pos;
}

// The starts of the lines of `text`: 0 and every place after a line feed.
template <class F>
bool for_each_line_start(std::string_view text, F&& visit) {
    for (std::size_t start = 0;;) {
        if (visit(start)) return true;
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) return false;
        start = nl + 1;
    }
}

// At a line start `start`: optional white space, `key`, optional white space
// and "="; the place after the "=", or npos.
std::size_t assignment_at(std::string_view text, std::size_t start, std::string_view key) {
    std::size_t pos = skip_space(text, start);
    if (text.substr(pos, key.size()) != key) return std::string_view::npos;
    pos = skip_space(text, pos + key.size());
    if (pos >= text.size() || text[pos] != '=') return std::string_view::npos;
    return pos + 1;
}

// A line (multi-line "^") with `key`, white space allowed around it, then "=".
bool has_assignment(std::string_view text, std::string_view key) {
    return for_each_line_start(
        text, [&](std::size_t start) { return assignment_at(text, start, key) != std::string_view::npos; });
}

} // namespace

std::pair<std::string, bool> replace_toml_assignment(const std::string& text, std::string_view key,
                                                     std::string_view value) {
    // The first line that reads `key = "..."` (white space around the parts,
    // no quote inside the value), as the multi-line pattern
    // ^(\s*KEY\s*=\s*)"[^"]*"\s*$ finds it: the white space after the closing
    // quote is taken up to the last line break before the next text, or to
    // the end of the text.
    std::size_t value_open = 0, match_end = 0;
    const bool found = for_each_line_start(text, [&](std::size_t start) {
        const std::size_t after_equals = assignment_at(text, start, key);
        if (after_equals == std::string::npos) return false;
        const std::size_t open = skip_space(text, after_equals);
        if (open >= text.size() || text[open] != '"') return false;
        const std::size_t close = text.find('"', open + 1);
        if (close == std::string::npos) return false;
        const std::size_t run_end = skip_space(text, close + 1);
        std::size_t end = run_end;
        if (run_end < text.size()) {
            const std::size_t nl = text.rfind('\n', run_end);
            if (nl == std::string::npos || nl <= close) return false;
            end = nl;
        }
        value_open = open;
        match_end = end;
        return true;
    });
    if (!found) return {text, false};
    std::string out = text.substr(0, value_open);
    out += '"';
    out += value;
    out += '"';
    out += text.substr(match_end);
    return {out, true};
}

std::string provider_toml(std::string_view existing, std::string_view model, std::string_view base_url) {
    std::string text;
    for (std::size_t i = 0; i < existing.size(); ++i) {
        if (existing[i] == '\r' && i + 1 < existing.size() && existing[i + 1] == '\n') continue;
        text += existing[i];
    }
    text = trimmed(text);
    auto line = [](std::string_view key, std::string_view value) {
        return std::string(key) + " = \"" + std::string(value) + "\"";
    };
    if (text.empty() || text.find("[model_providers.") == std::string::npos) {
        return line("model_provider", "custom") + "\n" + line("model", model) + "\n" +
               line("approval_policy", "never") + "\n" + line("sandbox_mode", "read-only") + "\n" +
               "disable_response_storage = true\n" + "[model_providers.custom]\n" + line("name", "pavo-sub2api") +
               "\n" + line("base_url", base_url) + "\n" + line("env_key", "OPENAI_API_KEY") + "\n" +
               line("wire_api", "responses") + "\n" + "requires_openai_auth = false\n";
    }
    bool model_done = false, base_done = false, env_done = false;
    std::tie(text, model_done) = replace_toml_assignment(text, "model", model);
    std::tie(text, base_done) = replace_toml_assignment(text, "base_url", base_url);
    std::tie(text, env_done) = replace_toml_assignment(text, "env_key", "OPENAI_API_KEY");
    if (!model_done) text = line("model", model) + "\n" + text;
    if (!base_done) text += "\n" + line("base_url", base_url);
    if (!env_done) text += "\n" + line("env_key", "OPENAI_API_KEY");
    if (!has_assignment(text, "wire_api")) text += "\n" + line("wire_api", "responses");
    if (!has_assignment(text, "requires_openai_auth")) text += "\nrequires_openai_auth = false";
    return std::string(pavo_base::rstrip(text)) + "\n";
}

} // namespace pavo_runtime::bridge
