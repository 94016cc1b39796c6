// What the skill store reads, as the skills page reads it: the first byte
// picks the catalog (its categories and each skill's card texts, install
// folder, official file name and GitHub plan), git's output of a clone (fed
// whole and in three pieces, cut where the next four bytes say: the same
// lines and the same account of a failure, within its bound) or `git
// ls-remote`'s listing. Texts are valid UTF-8, a card's description within
// its length, a skill's folder one name inside the skills folder, a file name
// one plain name, a GitHub plan refused with the store's error or naming a
// repository of the clone base with no path that climbs.
#include <string>
#include <vector>

#include "fuzz.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/git_report.h"
#include "pavo_runtime/skills/store_asset.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_runtime/skills/store_install.h"
#include "pavo_runtime/skills/store_update.h"

namespace ss = pavo_runtime::skills;
using pavo_base::Dict;
using pavo_base::Value;

namespace {

void check_text(const std::string& text, const char* what) {
    FUZZ_CHECK(pavo_base::is_valid_utf8(text), what);
}

void check_plan(const ss::StoreSettings& store, const std::string& url) {
    ss::GithubPlan plan;
    try {
        plan = ss::github_plan(store, url);
    } catch (const pavo_base::ArgumentError&) {
        return; // no address git may clone
    }
    const std::string& base = store.github.clone_base;
    FUZZ_CHECK(plan.clone_url.starts_with(base) && plan.clone_url.ends_with(".git"), plan.clone_url);
    const std::string name = plan.clone_url.substr(base.size());
    FUZZ_CHECK(std::count(name.begin(), name.end(), '/') == 1 && !name.starts_with('-'), plan.clone_url);
    FUZZ_CHECK(!plan.branch || !plan.branch->starts_with('-'), *plan.branch);
    for (std::string_view rest = plan.subpath; !rest.empty();) {
        const std::string_view segment = rest.substr(0, rest.find('/'));
        FUZZ_CHECK(!segment.empty() && segment != "." && segment != ".." && !segment.starts_with('-'), plan.subpath);
        rest.remove_prefix(std::min(rest.size(), segment.size() + 1));
    }
}

void check_catalog(std::string_view text) {
    const auto parsed = pavo_base::parse_json(text);
    if (!parsed) return;
    static const ss::StoreSettings store{
        .folders = {fuzz::empty_scratch_folder("store_app"), fuzz::empty_scratch_folder("store_skills")}};
    ss::set_browser_ready_check([] { return false; });
    for (const Value& category : ss::normalize_categories(store, *parsed)) {
        const Dict& c = category.as_dict();
        check_text(c.get("id").as_string(), "category id");
        check_text(c.get("name").as_string(), "category name");
        for (const Value& entry : c.get("skills").as_list()) {
            const Dict& skill = entry.as_dict();
            check_text(ss::skill_name(skill), "name");
            check_text(ss::skill_plugin(skill), "plugin");
            check_text(ss::skill_key(skill), "key");
            const std::string desc = ss::skill_desc(skill);
            check_text(desc, "description");
            FUZZ_CHECK(pavo_base::cp_length(desc) <= 133, desc);
            for (char ch : ss::norm(skill.get("id")))
                FUZZ_CHECK(ch != ' ' && ch != '/' && !(ch >= 'A' && ch <= 'Z'), desc);
            const std::filesystem::path dest = ss::skill_dest(store, skill);
            const std::string leaf = dest.filename().string();
            FUZZ_CHECK(dest.parent_path() == store.folders.user_skills && !leaf.empty() && leaf != "." && leaf != "..",
                       dest.string());
            const std::string file = ss::external_asset_file_name(skill);
            FUZZ_CHECK(!file.empty() && file.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789._-") == std::string::npos,
                       file);
            FUZZ_CHECK(file != "." && file != "..", file);
            check_plan(store, ss::skill_url(skill));
        }
    }
}

struct Read {
    std::vector<std::string> lines;
    std::string failure;
};

Read read_output(std::string_view output, std::size_t a, std::size_t b) {
    Read read;
    ss::GitReport report([&read](const std::string& line) { read.lines.push_back(line); });
    report.feed(output.substr(0, a));
    report.feed(output.substr(a, b - a));
    report.feed(output.substr(b));
    report.finish();
    read.failure = report.failure();
    return read;
}

void check_clone_output(std::string_view data) {
    const fuzz::Split split = fuzz::split_input(data);
    const Read whole = read_output(split.payload, split.payload.size(), split.payload.size());
    const Read cut = read_output(split.payload, split.a, split.b);
    check_text(whole.failure, "failure");
    FUZZ_CHECK(pavo_base::cp_length(whole.failure) <= ss::GIT_FAILURE_CHARACTERS, whole.failure);
    for (const std::string& line : whole.lines) {
        check_text(line, "line");
        FUZZ_CHECK(!line.empty() && line.find_first_of("\r\n") == std::string::npos, line);
    }
    // Lines shorter than the piece bound are the same however the output came.
    if (split.payload.size() <= ss::GIT_LINE_BYTES) {
        FUZZ_CHECK(whole.lines == cut.lines,
                   std::to_string(whole.lines.size()) + " " + std::to_string(cut.lines.size()));
        FUZZ_CHECK(whole.failure == cut.failure, whole.failure + " | " + cut.failure);
    }
}

void check_listing(std::string_view data) {
    const auto commit = ss::first_listed_commit(std::string(data));
    if (!commit) return;
    FUZZ_CHECK(commit->size() == 40 && commit->find_first_not_of("0123456789abcdef") == std::string::npos, *commit);
}

} // namespace

FUZZ_TARGET(skill_store_replies) {
    if (data.empty()) return;
    const unsigned pick = static_cast<unsigned char>(data[0]) % 3;
    const std::string_view rest = data.substr(1);
    if (pick == 0) check_catalog(rest);
    else if (pick == 1) check_clone_output(rest);
    else check_listing(rest);
}
