/*
 * Reads a folder's files and reports what their text suggests, in two independent passes. The
 * licence pass picks one top-level file and looks for telling phrases in its opening characters.
 * The security pass walks the tree for program files, searches a limited number of them with a
 * table of patterns and derives a rating from the labels that matched. The compiled pattern table
 * is the one thing kept between calls. Matching is purely textual, so a comment containing "eval("
 * counts as much as a real call.
 */
#include "pavo_runtime/skills/security.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"
#include "pavo_documents/child_process.h"
#include "pavo_documents/regex.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;

namespace pavo_runtime::skills {
namespace {

// Entries must be lower case with their dot, because suffix_of returns that form: "RUN.SH" is
// looked up as ".sh".
constexpr std::array<std::string_view, 8> EXECUTABLE_SUFFIXES = {".sh", ".bat", ".ps1", ".exe",
                                                                 ".py", ".js",  ".ts",  ".cmd"};
constexpr std::uintmax_t MAX_SCANNED_BYTES = 2 * 1024 * 1024;
constexpr std::size_t MAX_FINDINGS = 100;
constexpr std::size_t LICENSE_CHARS = 20000;
// A character takes at most four bytes of UTF-8, and a byte that is not
// UTF-8 or a CR LF gives at most one: this many bytes always hold the first
// LICENSE_CHARS characters, and a sequence cut at the end lies beyond them.
constexpr std::size_t LICENSE_PREFIX_BYTES = 4 * LICENSE_CHARS;

struct RiskPattern {
    const char* label;
    pavo_documents::Regex regex;
};

const std::vector<std::unique_ptr<RiskPattern>>& risk_patterns() {
    // Built on the first call and shared afterwards, so the patterns are compiled once for all
    // scans.
    static const auto table = [] {
        std::vector<std::unique_ptr<RiskPattern>> t;
        auto add = [&](const char* label, std::string_view pattern) {
            t.push_back(std::unique_ptr<RiskPattern>(new RiskPattern{label, pavo_documents::Regex(pattern, true)}));
        };
        add("process_execution", R"(\b(subprocess|os\.system|child_process|Start-Process)\b)");
        add("dynamic_code", R"(\b(eval|exec)\s*\()");
        add("network_access", R"(\b(requests\.|urllib\.|fetch\(|curl\s|wget\s|Invoke-WebRequest))");
        add("credential_access", R"(\b(os\.environ|process\.env|GetEnvironmentVariable)\b)");
        add("destructive_command", R"(\b(rm\s+-rf|Remove-Item\s+.*-Recurse|rmdir\s+/s)\b)");
        return t;
    }();
    return table;
}

// The suffix of the last component, from its last dot, when that dot is
// neither its first nor its last character.
std::string suffix_of(const fs::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return pavo_base::lower(name.substr(dot));
}

bool has_git_component(const fs::path& path) {
    // Whole components are compared, so ".github" does not count.
    return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".git"; });
}

std::string read_text(const fs::path& path) {
    auto bytes = pavo_base::read_file_bytes(path);
    if (!bytes) throw fs::filesystem_error("cannot read file", path, bytes.error());
    return pavo_documents::decode_output(*bytes);
}

} // namespace

bool is_program_file(const fs::path& path) {
    std::error_code ec;
    // Follows symbolic links: a link to a script counts as a program file, a dangling link does
    // not.
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    const std::string suffix = suffix_of(path);
    if (std::find(EXECUTABLE_SUFFIXES.begin(), EXECUTABLE_SUFFIXES.end(), suffix) != EXECUTABLE_SUFFIXES.end())
        return true;
    // Linux programs carry no suffix: an execute bit marks them.
    const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return (st.permissions() & exec) != fs::perms::none;
}

Dict detect_license(const fs::path& repo_root) {
    std::vector<fs::path> candidates;
    for (const auto& entry : fs::directory_iterator(repo_root)) {
        if (!entry.is_regular_file()) continue;
        const std::string upper = pavo_base::upper(entry.path().filename().string());
        if (upper.starts_with("LICENSE") || upper.starts_with("COPYING")) candidates.push_back(entry.path());
    }
    if (candidates.empty()) return Dict{{"status", "unknown"}, {"spdx", ""}, {"file", ""}};
    // Directory iteration has no fixed order; sorting makes the choice repeatable. With both files
    // present, COPYING wins over LICENSE.
    std::sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
        return pavo_base::lower(a.string()) < pavo_base::lower(b.string());
    });
    const fs::path& chosen = candidates.front();
    // Only the beginning is looked at, so only the beginning is read.
    auto bytes = pavo_base::read_file_prefix(chosen, LICENSE_PREFIX_BYTES);
    if (!bytes) throw fs::filesystem_error("cannot read file", chosen, bytes.error());
    const std::string text =
        pavo_base::lower(pavo_base::cp_slice(pavo_documents::decode_output(*bytes), 0, LICENSE_CHARS));
    auto has = [&](std::string_view needle) { return text.find(needle) != std::string::npos; };
    // The first test that fits wins, so a text naming both the MIT and the Apache licence is
    // reported as MIT. A file that fits none is still "detected", as OTHER. The phrases must be
    // lower case, like the text they are sought in.
    std::string spdx = "OTHER";
    if (has("mit license")) spdx = "MIT";
    else if (has("apache license") && has("version 2.0")) spdx = "Apache-2.0";
    else if (has("gnu general public license")) spdx = "GPL";
    else if (has("bsd") && has("redistribution")) spdx = "BSD";
    return Dict{{"status", "detected"}, {"spdx", spdx}, {"file", chosen.filename().string()}};
}

Dict static_security_scan(const fs::path& repo_root, std::size_t max_files) {
    std::vector<fs::path> programs;
    std::error_code ec;
    // A missing folder, or one whose own path has a .git component, yields no programs and thus
    // the rating "low".
    if (fs::is_directory(repo_root, ec) && !has_git_component(repo_root)) {
        fs::recursive_directory_iterator it(repo_root, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::path& path = it->path();
            if (path.filename() == ".git") {
                // Skipping the entry alone would still let the walk descend into it, where Git's
                // executable sample hooks would be counted as programs.
                it.disable_recursion_pending();
                continue;
            }
            if (is_program_file(path)) programs.push_back(path);
        }
    }
    List findings;
    std::size_t made = 0;
    std::size_t scanned = 0;
    std::set<std::string> risks;
    // The limit counts files considered, including those skipped below: with 500 allowed and 20
    // skipped, 480 are read. The reported program count still covers all that were found.
    for (std::size_t i = 0; i < programs.size() && i < max_files; ++i) {
        const fs::path& path = programs[i];
        // Binaries and files above 2 MiB are not searched, though they still count as programs in
        // the rating. A file of exactly 2 MiB is read.
        if (suffix_of(path) == ".exe" || fs::file_size(path) > MAX_SCANNED_BYTES) continue;
        ++scanned;
        const std::string text = read_text(path);
        for (const auto& pattern : risk_patterns()) {
            // One match per pattern is enough, so a file adds at most five findings however often
            // a pattern occurs in it.
            if (!pattern->regex.search(text)) continue;
            risks.insert(pattern->label);
            // Counting goes on past the cap so that "truncated" can tell 100 findings (false) from
            // 101 (true). The label is recorded before this test, so the rating also reflects
            // findings left out of the list.
            if (++made <= MAX_FINDINGS)
                findings.push_back(Dict{{"risk", pattern->label}, {"path", fs::relative(path, repo_root).string()}});
        }
    }
    std::string rating = "low";
    // Program files alone give "medium", even without a match; network access by itself also gives
    // "medium", while a single eval( gives "high".
    if (risks.contains("destructive_command") || risks.contains("dynamic_code")) rating = "high";
    else if (!risks.empty() || !programs.empty()) rating = "medium";
    List risk_list;
    // The set makes the list alphabetical and free of repeats.
    for (const std::string& r : risks) risk_list.push_back(r);
    return Dict{{"rating", rating},
                {"executable_file_count", static_cast<std::int64_t>(programs.size())},
                {"scanned_text_files", static_cast<std::int64_t>(scanned)},
                {"risks", risk_list},
                {"findings", findings},
                {"truncated", made > MAX_FINDINGS}};
}

} // namespace pavo_runtime::skills
