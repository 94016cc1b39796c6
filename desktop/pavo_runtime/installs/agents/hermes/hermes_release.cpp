/*
 * Reads pinned values out of PowerShell text with a small hand-written matcher. first_assignment
 * tries each line start, assignment_at checks for a dollar sign, the name, an equals sign and a
 * quoted value there, and the public readers differ in their Pattern and in how they treat a
 * missing value. Matches are views into the script, so the readers copy them into strings before
 * returning.
 */
#include "pavo_runtime/installs/agents/hermes/hermes_release.h"

#include <optional>

#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/install_settings.h"
#include "pavo_runtime/installs/agents/mirror_http.h"

namespace pavo_runtime::installs::agents::hermes {

namespace {

bool is_quote(char c) {
    return c == '"' || c == '\'';
}
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

enum class Value { AnyText, Commit };

// `name` is a view and must outlive the search; the readers below build the Pattern within the
// call that uses it.
struct Pattern {
    std::string_view name;
    bool ignore_case;
    Value value;
};

// White space as the installer's readers take it: Unicode's (a no-break or an
// ideographic space too), line breaks included.
std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        std::size_t next = i;
        // The second test stops the loop if decoding made no progress, which would otherwise
        // repeat forever.
        if (!pavo_base::is_space(pavo_base::decode_utf8(s, next)) || next == i) break;
        i = next;
    }
    return i;
}

// The quoted value of an assignment that starts at line start `i`.
std::optional<std::string_view> assignment_at(std::string_view s, std::size_t i, const Pattern& p) {
    i = skip_space(s, i);
    // The length test guarantees that the loop over the name can read s[i++] without running past
    // the end.
    if (i >= s.size() || s[i] != '$' || s.size() - i - 1 < p.name.size()) return std::nullopt;
    ++i;
    for (char c : p.name) {
        const char got = s[i++];
        if (p.ignore_case ? ascii_lower(got) != ascii_lower(c) : got != c) return std::nullopt;
    }
    i = skip_space(s, i);
    // Only white space may stand between name and equals sign, so "$MirrorVersionOld = ..." does
    // not match the name MirrorVersion.
    if (i >= s.size() || s[i] != '=') return std::nullopt;
    i = skip_space(s, i + 1);
    if (i >= s.size() || !is_quote(s[i])) return std::nullopt;
    const std::size_t start = ++i;
    if (p.value == Value::Commit) {
        while (i < s.size() && i - start < 40 && is_hex(s[i])) ++i;
        if (i - start != 40) return std::nullopt;
    } else {
        while (i < s.size() && !is_quote(s[i])) ++i;
        if (i == start) return std::nullopt;
    }
    if (i >= s.size() || !is_quote(s[i])) return std::nullopt;
    return s.substr(start, i - start);
}

// The first match in the text: line starts are tried in order.
std::optional<std::string_view> first_assignment(std::string_view s, const Pattern& p) {
    // A line that does not match, including one with a malformed commit, does not end the search;
    // later lines are still tried. `line` may equal the size after a final line break, where
    // assignment_at finds nothing.
    for (std::size_t line = 0; line <= s.size();) {
        if (auto v = assignment_at(s, line, p)) return v;
        const std::size_t next = s.find('\n', line);
        if (next == std::string_view::npos) break;
        line = next + 1;
    }
    return std::nullopt;
}

} // namespace

std::string parse_hermes_mirror_version(std::string_view script) {
    const auto v = first_assignment(script, {"MirrorVersion", false, Value::AnyText});
    if (!v) throw InstallError("Hermes 下载源没有提供版本信息。");
    return std::string(pavo_base::strip(*v));
}

std::string parse_hermes_upstream_commit(std::string_view script) {
    const auto v = first_assignment(script, {"UpstreamCommit", false, Value::Commit});
    if (!v) throw InstallError("Hermes 下载源没有提供版本标识。");
    std::string out(*v);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string powershell_literal(std::string_view script, std::string_view name) {
    const auto v = first_assignment(script, {name, true, Value::AnyText});
    return v ? std::string(pavo_base::strip(*v)) : std::string();
}

std::pair<std::string, std::string> resolve_hermes_mirror_release(const std::stop_token& stop) {
    // Both values come from this one download, so the name and the commit cannot belong to two
    // different publications of the script.
    const std::string script = request_text(mirror_settings().hermes_installer_url, 30.0, stop);
    std::string version = parse_hermes_mirror_version(script);
    return {std::move(version), parse_hermes_upstream_commit(script)};
}

} // namespace pavo_runtime::installs::agents::hermes
