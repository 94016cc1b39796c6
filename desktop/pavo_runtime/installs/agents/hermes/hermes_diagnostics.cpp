/*
 * Writes JSON records about Hermes install steps into the agent install logs and lists the
 * addresses that a stage may download from. The record writers differ in their name prefix and
 * share write_record. hermes_stage_configured_urls combines environment entries, addresses found
 * in the installer script and, for git, one assembled from values in that script. The script is
 * only read as text here, never run.
 */
#include "pavo_runtime/installs/agents/hermes/hermes_diagnostics.h"

#include <sys/utsname.h>
#include <time.h>

#include <algorithm>

#include "pavo_base/atomic_file.h"
#include "pavo_base/local_time.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/hermes/hermes_installer.h"
#include "pavo_runtime/installs/agents/hermes/hermes_release.h"
#include "pavo_runtime/installs/agents/hermes/hermes_uv.h"
#include "pavo_runtime/installs/agents/install_layout.h"

namespace pavo_runtime::installs::agents::hermes {

namespace fs = std::filesystem;
using pavo_base::Dict;

namespace {

fs::path write_record(const std::string& name_prefix, const Dict& data) {
    const fs::path path = agent_install_logs_root() / (name_prefix + log_stamp() + ".json");
    // Creates the log folder when it is absent. This overload throws, so a folder that cannot be
    // made reaches the caller as a file system error.
    fs::create_directories(path.parent_path());
    write_json_atomic(path, data);
    return path;
}

// "http://" or "https://" at `at`, letter case ignored; the length or 0.
std::size_t scheme_at(std::string_view text, std::size_t at) {
    for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
        // Callers keep `at` below the text's length, so the subtraction cannot wrap. A tail
        // shorter than the scheme is skipped before any character past the end is read.
        if (text.size() - at < scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i) {
            const char c = text[at + i];
            // Only the text's side is folded, and only A to Z, because the schemes above are
            // already lower case.
            same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == scheme[i];
        }
        if (same) return scheme.size();
    }
    return 0;
}

// Brackets and commas do not end an address, since they may occur inside one; urls_in_text trims
// them from its end.
bool ends_address(char32_t cp) {
    return pavo_base::is_space(cp) || cp == '\'' || cp == '"' || cp == '<' || cp == '>';
}

// A file that cannot be read or is not valid UTF-8 gives an empty text, so the caller finds no
// addresses in it and goes on with its other sources.
std::string read_script_text(const fs::path& installer) {
    auto bytes = pavo_base::read_file_bytes(installer);
    if (!bytes) return {};
    std::string text = std::move(*bytes);
    if (pavo_base::has_utf8_bom(text)) text.erase(0, 3);
    return pavo_base::is_valid_utf8(text) ? text : std::string();
}

// Where the script would fetch its Git for Windows build; "" without a pinned version.
std::string portable_git_address(std::string_view script) {
    const std::string tag = powershell_literal(script, "gitTag");
    const std::string version = powershell_literal(script, "gitVer");
    if (tag.empty() || version.empty()) return {};
    const std::string root = hermes_mirror_base(script);
    utsname u{};
    // If uname fails the name is empty, neither ARM spelling matches and the 64-bit asset is
    // chosen.
    const std::string machine = pavo_base::lower(::uname(&u) == 0 ? u.machine : "");
    const bool arm = machine.find("arm64") != std::string::npos || machine.find("aarch64") != std::string::npos;
    const std::string asset = "PortableGit-" + version + (arm ? "-arm64.7z.exe" : "-64-bit.7z.exe");
    const std::string mirror_version = powershell_literal(script, "MirrorVersion");
    // With tag "v2.5.windows.1" and version "2.5" on x86_64, the path ends in
    // "v2.5.windows.1/PortableGit-2.5-64-bit.7z.exe"; a MirrorVersion of "7" adds "?v=7".
    return root + "/third-party/git-for-windows/releases/download/" + tag + "/" + asset +
           (mirror_version.empty() ? "" : "?v=" + mirror_version);
}

// Searches the list instead of using a set, so the order of first appearance is kept.
void add_new(std::vector<std::string>& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

} // namespace

std::string diagnostic_created_at() {
    // %z writes the offset from UTC without a colon, as in +0800, so the local time stays
    // unambiguous.
    return pavo_base::local_time_text("%Y-%m-%dT%H:%M:%S%z");
}

fs::path write_hermes_stage_diagnostic(const Dict& data) {
    const std::string stage = member_text(data, "stage");
    // The stage is data from the record, so it goes through safe_version before it becomes part of
    // a file name; a missing one is filed as "unknown".
    return write_record("hermes-stage-" + safe_version(stage.empty() ? "unknown" : stage) + "-", data);
}

fs::path write_hermes_dependency_diagnostic(const Dict& data) {
    return write_record("hermes-aiohttp-", data);
}

std::vector<std::string> urls_in_text(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t scheme = scheme_at(text, at);
        if (scheme == 0) {
            ++at;
            continue;
        }
        std::size_t end = at + scheme, pos = end;
        while (pos < text.size()) {
            // Decoding moves `next` past one whole character, and pos follows only if that
            // character belongs to the address, so a cut never falls inside a multi-byte
            // character.
            std::size_t next = pos;
            if (ends_address(pavo_base::decode_utf8(text, next))) break;
            pos = next;
        }
        if (pos == end) { // nothing after the scheme: no match here
            ++at;
            continue;
        }
        // Punctuation of the surrounding text is removed from the end, one character at a time: an
        // address followed by ")," loses both.
        std::string_view url = text.substr(at, pos - at);
        while (!url.empty() && std::string_view("),.;]}:").find(url.back()) != std::string_view::npos)
            url.remove_suffix(1);
        if (!url.empty()) add_new(out, std::string(url));
        // Goes on after the whole run, trimmed characters included, so a second scheme inside one
        // address is not listed by itself.
        at = pos;
    }
    return out;
}

// The "=" must come right after the name, so "PATH" does not match "PATHEXT=x". The first match
// wins, and a variable set to nothing gives an empty string, not nullopt.
std::optional<std::string> env_entry(const std::vector<std::string>& env, std::string_view name) {
    for (const std::string& entry : env)
        if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name))
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

std::vector<std::string> hermes_stage_configured_urls(const std::string& stage, const fs::path& installer,
                                                      const std::vector<std::string>& env) {
    std::vector<std::string> out;
    if (stage == "python")
        for (const char* name : {"UV_PYTHON_INSTALL_MIRROR", "UV_DEFAULT_INDEX"})
            if (const auto v = env_entry(env, name); v && !v->empty()) add_new(out, *v);
    const std::string script = read_script_text(installer);
    std::vector<std::string> kept;
    for (const std::string& url : urls_in_text(script)) {
        const std::string low = pavo_base::lower(url);
        // The python stage keeps addresses containing "python" or "uv", git those containing
        // "git", and other stages keep them all. This is a plain substring test, so "github"
        // counts for git too.
        const bool keep = stage == "python"
                              ? low.find("python") != std::string::npos || low.find("uv") != std::string::npos
                              : stage != "git" || low.find("git") != std::string::npos;
        if (keep) kept.push_back(url);
    }
    // The assembled address goes to the front. If the script also spells it out, add_new below
    // drops the second copy.
    if (stage == "git")
        if (const std::string git = portable_git_address(script); !git.empty()) out.insert(out.begin(), git);
    for (const std::string& url : kept) add_new(out, url);
    return out;
}

} // namespace pavo_runtime::installs::agents::hermes
