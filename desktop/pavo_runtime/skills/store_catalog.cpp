/*
 * Builds the skill store's view from two sources, the catalog JSON in the application folder and
 * the skill folders on disk. normalize_categories gives the raw JSON a uniform shape,
 * selected_from adds a category for the chosen skills, and catalog_categories filters and
 * de-duplicates the result, which flatten_skills merges into one list. Records are matched through
 * norm, so differences in case and punctuation do not matter there. The one piece of shared
 * mutable state is the browser check, guarded by a mutex; everything else is read afresh on each
 * call.
 */
#include "pavo_runtime/skills/store_catalog.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_base/value.h"
#include "pavo_data/data_paths.h"
#include "pavo_documents/child_process.h"
#include "pavo_runtime/skills/tree_copy.h"
#include "pavo_version/pavo_version.h"
#include "pavo_base/errors.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::truthy;
using pavo_base::Value;

namespace pavo_runtime::skills {
namespace {

// These keys are compared with the output of norm, so entries must be lower-case with single
// hyphens or they would never match.
const std::set<std::string> BROWSER_SKILL_KEYS = {"browser-control", "browser-agent-browser", "agent-browser"};
const std::set<std::string> BLENDER_SKILL_KEYS = {"blender-mcp"};
// Skills in these categories count as installed when they have no repository address.
const std::set<std::string> BUILTIN_CATEGORY_IDS = {"dev-tools", "browser"};
// Hidden only while none of their skills has a repository address; catalog_categories makes that
// decision.
const std::set<std::string> HIDDEN_CATEGORY_IDS = {"files",    "writing", "installed", "dev",  "web",
                                                   "research", "deai",    "ui",        "data", "frontend"};
constexpr const char* SELECTED_DESCRIPTION = "建议只选择与当前任务直接相关的 Skill。一次提供过多 Skill "
                                             "可能增加上下文负担、能力冲突和误调用概率，导致响应变慢或任务质量下降。";
constexpr const char* DEFAULT_LOCAL_DESCRIPTION = "本地已安装技能。";

std::mutex settings_mutex;
std::function<bool()>& browser_check_slot() {
    static std::function<bool()> check;
    return check;
}

// The first set value of `keys`, else `fallback`.
Value first_set(const Dict& d, std::initializer_list<std::string_view> keys, Value fallback = Value("")) {
    for (std::string_view k : keys) {
        Value v = d.get(k);
        if (truthy(v)) return v;
    }
    return fallback;
}

std::string first_text(const Dict& d, std::initializer_list<std::string_view> keys, std::string fallback = "") {
    return pavo_base::text_form(first_set(d, keys, Value(std::move(fallback))));
}

// Gives the caller a record of its own, so setting a field on it leaves the source record alone.
Dict shallow(const Dict& d) {
    Dict out;
    for (const auto& [k, v] : d) out.set(k, v);
    return out;
}

Dict with_category(const Dict& skill, const Dict& category) {
    Dict x = shallow(skill);
    // Tests for presence, not for a useful value: a category name that is set but empty is kept.
    if (!x.contains("category_name")) x.set("category_name", category.get("name"));
    if (!x.contains("category_id")) x.set("category_id", category.get("id"));
    return x;
}

// Covers one block of ideographs. Characters outside it, such as kana, act as separators in norm.
bool is_cjk_ideograph(char32_t cp) {
    return cp >= 0x4E00 && cp <= 0x9FFF;
}

} // namespace

StoreFolders StoreFolders::defaults() {
    std::error_code ec;
    fs::path app = fs::weakly_canonical(pavo_version::app_root(), ec);
    // On an error weakly_canonical returns an empty path, and the unresolved application root is
    // used instead.
    return StoreFolders{app.empty() ? pavo_version::app_root() : app, pavo_data::PavoDataPaths::defaults().skills};
}

void set_browser_ready_check(std::function<bool()> check) {
    std::lock_guard lock(settings_mutex);
    browser_check_slot() = std::move(check);
}

bool browser_ready() {
    std::function<bool()> check;
    {
        // The check is copied under the lock and run after its release, so a slow check does not
        // hold up other threads, and one that calls set_browser_ready_check does not deadlock.
        std::lock_guard lock(settings_mutex);
        check = browser_check_slot();
    }
    // Until a check has been set, the browser counts as not ready, and browser skills therefore as
    // not installed.
    return check ? check() : false;
}

// Reduces a name to lower-case letters, digits and ideographs joined by single hyphens: "
// Blender_MCP (v2) " becomes "blender-mcp-v2". A text without any such character gives an empty
// key, which callers have to handle.
std::string norm(const Value& value) {
    // Nothing, an empty value, 0 and false all name no skill.
    if (!pavo_base::truthy(value)) return "";
    const std::string text = pavo_base::lower(pavo_base::strip(pavo_base::text_form(value)));
    std::string out;
    bool gap = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = pavo_base::decode_utf8(text, pos);
        const bool keep = (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || is_cjk_ideograph(cp);
        if (!keep) {
            gap = true;
            continue;
        }
        // The hyphen is written only when another kept character follows, so none appears at the
        // start or end.
        if (gap && !out.empty()) out += '-';
        gap = false;
        out.append(text, start, pos - start);
    }
    return out;
}

// The limit applies to the text alone: with n = 130 a longer text comes back as 130 characters
// plus three dots. Line breaks turn into spaces first, so the result fits on one line.
std::string shorten(const Value& value, std::size_t n) {
    std::string text = pavo_base::text_form(value);
    std::replace(text.begin(), text.end(), '\n', ' ');
    const std::string_view trimmed = pavo_base::strip(text);
    if (pavo_base::cp_length(trimmed) > n) return std::string(pavo_base::cp_slice(trimmed, 0, n)) + "...";
    return std::string(trimmed);
}

// ---- the catalog file --------------------------------------------------------

namespace {

// A missing, unreadable or malformed file gives a catalog without categories, so the installed
// skills can still be shown. JSON that parses is returned whatever its type, and
// normalize_categories checks the shape.
Value read_catalog_file(const fs::path& path) {
    auto empty = [] { return Value(Dict{{"categories", List()}}); };
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return empty();
    auto bytes = pavo_base::read_file_bytes(path);
    if (!bytes) return empty();
    std::string text = pavo_documents::decode_output(*bytes);
    // The decoder turned CR LF into LF; JSON reads both alike.
    auto parsed = pavo_base::parse_json(text);
    if (!parsed) return empty();
    return *parsed;
}

} // namespace

Value load_raw_catalog(const StoreSettings& store) {
    return read_catalog_file(store.folders.app_dir / "skill_catalog.json");
}

List normalize_categories(const StoreSettings& store, const Value& data) {
    List result;
    if (!data.is_dict()) return result;
    const Value categories = data.as_dict().get("categories");
    if (!categories.is_list()) return result;
    for (const Value& entry : categories.as_list()) {
        if (!entry.is_dict()) continue;
        const Dict& c = entry.as_dict();
        // The name may come from the title or id, and the id from the name, so a category with
        // just one of them gets both. A wholly anonymous one is called "未分类".
        const std::string name = first_text(c, {"name", "title", "id"}, "未分类");
        const std::string cid = first_text(c, {"id"}, name);
        const Value skill_list = first_set(c, {"skills", "items"}, Value(List()));
        List skills;
        if (skill_list.is_list()) {
            for (const Value& s : skill_list.as_list()) {
                if (!s.is_dict()) continue;
                // A record of its own: the parsed catalog behind it is shared.
                Dict x = s.as_dict();
                // Every record leaves with a usable id: one that has only a label gets that label,
                // and one with none of these fields gets "skill".
                x.set("id", first_text(x, {"id", "codex_skill", "label", "display_name", "name"}, "skill"));
                // The same entry is also left out in selected_from and local_installed_skills, so
                // a change here has to be made in all three places.
                if (norm(x.get("id")) == "officecli") continue;
                if (!x.contains("category_name")) x.set("category_name", name);
                if (!x.contains("category_id")) x.set("category_id", cid);
                if (!x.contains("display_name")) x.set("display_name", first_set(x, {"name", "label", "id"}));
                // The order matters: description is filled from desc first, then desc from
                // description, so a record with either one ends up with both.
                if (!x.contains("description")) x.set("description", first_set(x, {"desc", "summary"}));
                if (!x.contains("desc")) x.set("desc", first_set(x, {"description"}));
                const std::string url = std::string(pavo_base::strip(first_text(x, {"repo_url", "url"})));
                // Always rewritten, trimmed and possibly taken from "url", so later code needs to
                // test only repo_url.
                x.set("repo_url", url);
                bool installed = truthy(x.get("installed")) || truthy(x.get("local")) || truthy(x.get("builtin")) ||
                                 x.get("source_type") == Value("builtin");
                if (is_agent_browser_skill(x)) {
                    // For the browser skill the flags in the catalog are overruled: the check must
                    // pass and the folder must exist.
                    installed = browser_ready() && fs::is_directory(skill_dest(store, x));
                    x.set("installed", installed);
                    x.set("local", installed);
                } else if (url.empty() && BUILTIN_CATEGORY_IDS.contains(cid)) {
                    installed = true;
                    if (!x.contains("local")) x.set("local", true);
                }
                x.set("installed", installed);
                skills.push_back(x);
            }
        }
        result.push_back(Dict{{"id", cid},
                              {"name", name},
                              {"skills", skills},
                              {"description", first_set(c, {"description", "use_when"})}});
    }
    return result;
}

namespace {

// The "selected" category over the catalog's categories read once by the caller.
Dict selected_from(const StoreSettings& store, const std::vector<std::string>& selected_ids, const List& catalog) {
    // Every record by key and by normalised key, the later winning.
    Dict pool;
    // Storing each record under its exact and its normalised key lets a selection match either
    // way. Local records are added first, so a catalog record with the same key replaces them.
    auto add = [&](const Dict& record, const Dict* category) {
        const std::string key = skill_key(record), normalised = norm(key);
        const Dict kept = category ? with_category(record, *category) : record;
        pool.set(key, kept);
        pool.set(normalised, kept);
    };
    for (const Value& local : local_installed_skills(store)) add(local.as_dict(), nullptr);
    for (const Value& category : catalog) {
        const Dict& cat = category.as_dict();
        // as_list relies on normalize_categories having written a list here, even for a category
        // without skills.
        for (const Value& skill : cat.get("skills").as_list()) add(skill.as_dict(), &cat);
    }
    List skills;
    for (const std::string& id : selected_ids) {
        const std::string key = norm(id);
        if (key == "officecli") continue;
        // An exact match is preferred. Failing that, a selection saved as "Blender MCP" still
        // finds the record "blender-mcp".
        const Value* found = pool.find(id);
        if (!found) found = pool.find(key);
        if (found) {
            // Marked on a copy because the pool holds the same record under two keys and may be
            // asked for it again.
            Dict copy = shallow(found->as_dict());
            copy.set("selected", true);
            skills.push_back(copy);
        } else {
            // A selection without a record stays visible as a placeholder, so the user can still
            // see it and the order of the chosen ids is kept.
            skills.push_back(Dict{{"id", id},
                                  {"name", id},
                                  {"display_name", id},
                                  {"description", "这个 Skill 已被选择，但当前目录中没有找到完整元数据。"},
                                  {"category_id", "selected"},
                                  {"category_name", "已选择"},
                                  {"installed", true},
                                  {"local", true}});
        }
    }
    return Dict{{"id", "selected"}, {"name", "已选择"}, {"skills", skills}, {"description", SELECTED_DESCRIPTION}};
}

} // namespace

Dict selected_category(const StoreSettings& store, const std::vector<std::string>& selected_ids) {
    return selected_from(store, selected_ids, normalize_categories(store, load_raw_catalog(store)));
}

List catalog_categories(const StoreSettings& store, const std::vector<std::string>& selected_ids) {
    // One read of the catalog file serves the "selected" category and the rest.
    const List catalog = normalize_categories(store, load_raw_catalog(store));
    // Placed first on purpose: the first category with a given key wins below, so a catalog
    // category that also uses the id "selected" cannot displace this one.
    List candidates{selected_from(store, selected_ids, catalog)};
    for (const Value& c : catalog) candidates.push_back(c);
    List result;
    std::set<std::string> seen;
    for (const Value& candidate : candidates) {
        const Dict record = candidate.as_dict();
        const std::string cid = first_text(record, {"id", "name"});
        if (HIDDEN_CATEGORY_IDS.contains(cid)) {
            const List skills = record.get("skills").as_list();
            const bool any_url =
                std::any_of(skills.begin(), skills.end(), [](const Value& s) { return truthy(s.get("repo_url")); });
            if (!any_url) continue;
        }
        const std::string key = norm(cid);
        // Ids that differ only in case or punctuation count as duplicates, and a category whose id
        // normalises to nothing is dropped.
        if (key.empty() || !seen.insert(key).second) continue;
        result.push_back(record);
    }
    return result;
}

List flatten_skills(const StoreSettings& store) {
    Dict by_key;
    for (const Value& category : catalog_categories(store)) {
        for (const Value& skill : category.as_dict().get("skills").as_list()) {
            const Dict x = with_category(skill.as_dict(), category.as_dict());
            const std::string key = norm(x.get("id"));
            if (key.empty()) continue;
            // A skill listed in several categories becomes one record: fields of the later one
            // win, and fields that only the earlier one had remain.
            if (Value* existing = by_key.find(key)) existing->as_dict().update(x);
            else by_key.set(key, x);
        }
    }
    List out;
    for (const auto& [key, record] : by_key) out.push_back(record);
    return out;
}

// ---- accessors -----------------------------------------------------------------

std::string skill_name(const Dict& s) {
    return first_text(s, {"display_name", "name", "label", "id"}, "Skill");
}

std::string skill_desc(const Dict& s) {
    return shorten(first_set(s, {"description", "desc", "summary"}), 130);
}

std::string skill_key(const Dict& s) {
    // A null fallback tells "none of these is set" apart from a real value, so that skill_name can
    // supply the display name or, at the very least, "Skill".
    const Value v = first_set(s, {"id", "codex_skill", "label"}, Value());
    return v.is_null() ? skill_name(s) : pavo_base::text_form(v);
}

std::string skill_plugin(const Dict& s) {
    return first_text(s, {"codex_skill", "plugin", "category_name"}, "Skill");
}

std::string skill_url(const Dict& s) {
    return std::string(pavo_base::strip(first_text(s, {"repo_url", "url"})));
}

// ---- installed skills -------------------------------------------------------

std::vector<fs::path> installed_roots(const StoreSettings& store) {
    const StoreFolders& folders = store.folders;
    // The roots are alternatives and are not merged: the application's own skills are used only
    // when the user's folder is missing, cannot be listed or holds no skill folders.
    for (const fs::path& root : {folders.user_skills, folders.app_dir / "skills"}) {
        if (!fs::exists(root)) continue;
        std::vector<fs::path> subs;
        try {
            for (const auto& entry : fs::directory_iterator(root))
                if (entry.is_directory() &&
                    !pavo_runtime::skills::is_install_work_folder(entry.path().filename().string()))
                    subs.push_back(entry.path());
        } catch (const fs::filesystem_error&) {
            // A listing that fails halfway is discarded, so the next root is tried instead of
            // showing an arbitrary part.
            subs.clear();
        }
        // Directory order is unspecified, so sorting gives a steady list; case is ignored.
        std::stable_sort(subs.begin(), subs.end(), [](const fs::path& a, const fs::path& b) {
            return pavo_base::lower(a.filename().string()) < pavo_base::lower(b.filename().string());
        });
        if (!subs.empty()) return subs;
    }
    return {};
}

namespace {

fs::path skill_doc_path(const fs::path& root) {
    // The order is the priority: a README.md is used only when there is no SKILL.md beside it.
    for (const char* name : {"SKILL.md", "README.md", "AGENTS.md", "prompt.md"})
        if (fs::is_regular_file(root / name)) return root / name;
    return {};
}

} // namespace

List local_installed_skills(const StoreSettings& store) {
    List out;
    for (const fs::path& folder : installed_roots(store)) {
        const std::string name = folder.filename().string();
        // The normalised folder name becomes the id, while codex_skill keeps the real one, which
        // skill_dest reads first. A folder whose name normalises to nothing uses its own name as
        // the id.
        const std::string k = norm(name);
        if (k == "officecli") continue;
        if (BROWSER_SKILL_KEYS.contains(k) && !browser_ready()) continue;
        auto [title, desc] = read_skill_doc_title(folder);
        const std::string shown = title.empty() ? name : title;
        out.push_back(Dict{{"id", k.empty() ? name : k},
                           {"name", shown},
                           {"display_name", shown},
                           {"description", desc},
                           {"desc", desc},
                           {"category_id", "selected"},
                           {"category_name", "已选择"},
                           {"codex_skill", name},
                           {"label", name},
                           {"local_path", folder.string()},
                           {"installed", true},
                           {"local", true},
                           {"source_type", "installed"}});
    }
    return out;
}

bool is_local_skill(const StoreSettings& store, const Dict& s) {
    // Answered before the flags below, so a browser skill marked as installed still counts as
    // absent while the browser is not ready.
    if (is_agent_browser_skill(s)) return browser_ready() && fs::is_directory(skill_dest(store, s));
    // One set flag is enough, and the disk is then not consulted. A record from
    // local_installed_skills passes this way.
    for (std::string_view flag : {"installed", "local", "builtin", "local_path"})
        if (truthy(s.get(flag))) return true;
    try {
        return fs::exists(skill_dest(store, s));
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "a folder that cannot be looked at holds no installed skill");
        return false;
    }
}

fs::path skill_dest(const StoreSettings& store, const Dict& s) {
    // codex_skill comes before id here, unlike in skill_key, because the folder is named after it.
    std::string name =
        std::string(pavo_base::strip(first_text(s, {"codex_skill", "id", "label", "display_name"}, "skill")));
    // Replacing separators makes the name one path component, so the result lies directly inside
    // the user's skill folder.
    for (char& c : name)
        if (c == '/' || c == '\\' || c == '\0') c = '-';
    // "a/b." becomes "a-b", while ".." is left empty and falls back to "skill" instead of naming
    // the parent folder.
    name = std::string(pavo_base::strip_chars(name, " ."));
    if (name.empty()) name = "skill";
    return store.folders.user_skills / name;
}

bool ignored_skill_relative_path(const fs::path& relative) {
    // Every component is tested, so a file at any depth below such a folder is ignored, not just
    // the folder itself.
    for (const fs::path& part : relative) {
        const std::string low = pavo_base::lower(part.string());
        if (low == ".git" || low == ".github" || low == "__pycache__") return true;
    }
    const std::string file = pavo_base::lower(relative.filename().string());
    return file == pavo_base::lower(SKILL_SOURCE_META) || file == ".ds_store" || file.ends_with(".pyc") ||
           file.ends_with(".pyo");
}

// Returns pairs of relative and full path in case-insensitive order, independent of how the disk
// lists them. A missing root gives an empty list, but a failure during the walk is thrown.
std::vector<std::pair<std::string, fs::path>> iter_skill_files(const fs::path& root) {
    std::vector<std::pair<std::string, fs::path>> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    std::vector<std::pair<std::string, fs::path>> entries;
    // With its default options the iterator does not descend into linked folders.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path rel = entry.path().lexically_relative(root);
        entries.emplace_back(rel.generic_string(), entry.path());
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return pavo_base::lower(a.first) < pavo_base::lower(b.first);
    });
    for (auto& [rel, full] : entries) {
        // A file, or a link that leads to one (wherever it leads).
        if (!fs::is_regular_file(full, ec)) continue;
        if (ignored_skill_relative_path(rel)) continue;
        out.emplace_back(rel, full);
    }
    return out;
}

// Either the install kind or one of the naming fields is enough, so catalog records and records
// built from a folder are both recognised.
bool is_agent_browser_skill(const Dict& s) {
    if (pavo_base::lower(pavo_base::strip(pavo_base::text_form(s.get("install_kind")))) == "agent-browser") return true;
    for (std::string_view k : {"id", "codex_skill", "label"})
        if (BROWSER_SKILL_KEYS.contains(norm(s.get(k)))) return true;
    return false;
}

bool is_blender_mcp_skill(const Dict& s) {
    // Unlike the browser test, this one also accepts a skill that merely names the tool as its
    // companion.
    for (std::string_view k : {"id", "codex_skill", "label", "companion_tool"})
        if (BLENDER_SKILL_KEYS.contains(norm(s.get(k)))) return true;
    return false;
}

std::pair<std::string, std::string> read_skill_doc_title(const fs::path& root) {
    const fs::path doc = skill_doc_path(root);
    const std::string folder = root.filename().string();
    if (doc.empty()) return {folder, DEFAULT_LOCAL_DESCRIPTION};
    const std::string text = safe_read(doc);
    std::string title, desc;
    // Counts the "---" lines: the first opens the front matter, the second closes it, and later
    // ones are ordinary rules that leave in_front false.
    int rules = 0;
    bool in_front = false;
    auto value_after_colon = [](std::string_view line) {
        const std::string_view rest = pavo_base::strip(line.substr(line.find(':') + 1));
        return std::string(pavo_base::strip_chars(rest, "\"'"));
    };
    for (std::string_view raw : pavo_base::splitlines(text)) {
        const std::string_view line = pavo_base::strip(raw);
        if (line == "---") {
            ++rules;
            in_front = rules == 1;
            continue;
        }
        if (in_front) {
            const std::string low = pavo_base::lower(line);
            // The first value wins, and as the front matter is read before the body, its name
            // takes precedence over a heading.
            if (low.starts_with("name:") && title.empty()) title = value_after_colon(line);
            else if (low.starts_with("description:") && desc.empty()) desc = value_after_colon(line);
            continue;
        }
        if (line.empty()) continue;
        if (line.starts_with("#") && title.empty()) {
            // A line made up only of "#" gives an empty title, so the search goes on with the next
            // heading.
            title = std::string(pavo_base::strip(line.substr(
                line.find_first_not_of('#') == std::string_view::npos ? line.size() : line.find_first_not_of('#'))));
            continue;
        }
        // Takes the first ordinary line of the body, skipping headings and lines that begin with
        // "!" as Markdown images do, and keeps at most 160 characters.
        if (desc.empty() && !line.starts_with("#") && !line.starts_with("!"))
            desc = std::string(pavo_base::cp_slice(line, 0, 160));
        if (!title.empty() && !desc.empty()) break;
    }
    // Both parts have a fallback, so an unreadable or empty document still gives the folder name
    // and the default description.
    return {title.empty() ? folder : title, desc.empty() ? DEFAULT_LOCAL_DESCRIPTION : desc};
}

// The limit counts characters and is applied after the whole file has been read and decoded, so it
// shortens the result but not the reading.
std::string safe_read(const fs::path& path, std::size_t limit) {
    try {
        auto bytes = pavo_base::read_file_bytes(path);
        if (!bytes) return {};
        const std::string text = pavo_documents::decode_output(*bytes);
        return std::string(pavo_base::cp_slice(text, 0, static_cast<std::int64_t>(limit)));
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "a document that does not read gives no title");
        return {};
    }
}

} // namespace pavo_runtime::skills
