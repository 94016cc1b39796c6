/*
 * Builds the skill text placed in front of a user's prompt. enhance_prompt calls
 * build_skill_context, which looks up the chosen ids in the merged catalog, finds matching folders
 * on disk, reads one document per folder and stops at a total length. Ids, catalog fields and
 * folder names are compared through norm, so changing it changes all of these matches. The loaded
 * catalog is shared state behind a mutex, while catalog files and skill documents are read from
 * disk again for every prompt.
 */
#include "pavo_runtime/codex/codex_skills.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/bridge/brindle_folders.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/turn_context.h"
#include "pavo_state/refs.h"
#include "pavo_version/pavo_version.h"
#include "pavo_base/errors.h"

namespace fs = std::filesystem;

namespace pavo_runtime::codex {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_form;
using pavo_base::truthy;
using pavo_base::Value;

namespace {

// The order is the priority: read_skill_doc takes the first of these that has any text.
constexpr std::string_view kSkillFiles[] = {"SKILL.md",  "skill.md",  "AGENTS.md", "README.md",
                                            "readme.md", "prompt.md", "PROMPT.md"};
constexpr std::string_view kCutMark = "\n...（已截断）";

// The mutex guards loaded, so users copy the catalog out under the lock and work on their copy.
struct Config {
    std::mutex mutex;
    // A copy nobody changes: a new catalog replaces it whole.
    std::optional<List> loaded;
};
Config& config() {
    static Config loader;
    return loader;
}

// A folder given by the caller wins. Otherwise the app root is looked up once and kept for the
// life of the process.
fs::path program_dir(const SkillFolders& folders) {
    if (!folders.program_dir.empty()) return folders.program_dir;
    static const fs::path app = pavo_version::app_root();
    return app;
}

fs::path data_dir(const SkillFolders& folders) {
    if (!folders.data_dir.empty()) return folders.data_dir;
    return bridge::get_pavo_data_dir();
}

std::string valid_text(const std::string& bytes) {
    if (pavo_base::is_valid_utf8(bytes)) return bytes;
    std::string out;
    // The loop has no step of its own: decode_utf8 moves pos forward past what it has read.
    for (std::size_t pos = 0; pos < bytes.size();) pavo_base::append_utf8(out, pavo_base::decode_utf8(bytes, pos));
    return out;
}

// An empty file gives an empty string; nullopt is kept for files that cannot be opened or break
// off with a read error.
std::optional<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return buffer.str();
}

// Entries that are not records are passed over without a message, and a value that is no list adds
// nothing.
void object_items(const Value& list, std::vector<Dict>& out) {
    if (const List* l = list.if_list())
        for (const Value& v : l->items())
            if (const Dict* d = v.if_dict()) out.push_back(*d);
}

// Accepts a bare list of skills, or a record with "skills", "items" and "categories". All three
// are collected, in that order, so a skill listed twice appears twice here and is merged later by
// catalog_items.
std::vector<Dict> items_of(const Value& data) {
    std::vector<Dict> out;
    if (data.is_list()) {
        object_items(data, out);
        return out;
    }
    const Dict* d = data.if_dict();
    if (!d) return out;
    object_items(d->get("skills"), out);
    object_items(d->get("items"), out);
    const Value categories_value = d->get("categories");
    if (const List* categories = categories_value.if_list()) {
        for (const Value& c : categories->items()) {
            const Dict* category = c.if_dict();
            if (!category) continue;
            Value list = category->get("skills");
            if (!truthy(list)) list = category->get("items");
            if (!truthy(list)) continue;
            Value name = category->get("name");
            if (!truthy(name)) name = category->get("title");
            if (!truthy(name)) name = category->get("id");
            std::vector<Dict> taken;
            object_items(list, taken);
            for (Dict& item : taken) {
                // The item's own category_name wins, even an empty one, because the test is for
                // the key and not for its value.
                if (!item.contains("category_name")) item.set("category_name", name);
                out.push_back(item);
            }
        }
    }
    return out;
}

// Read afresh at every call: a catalog replaced while the program runs is
// seen by the next prompt. A byte-order mark is not part of JSON, so a file
// that starts with one is skipped like any other file that does not parse.
std::vector<Dict> catalog_file_items(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    auto bytes = read_bytes(path);
    if (!bytes) return {};
    auto parsed = pavo_base::parse_json(valid_text(*bytes));
    return parsed ? items_of(*parsed) : std::vector<Dict>{};
}

// The first truthy field decides, even if norm leaves nothing of it. An id without Latin letters
// or digits therefore gives an empty key, and catalog_items skips the item.
std::string identity_key(const Dict& item) {
    for (auto key : {"id", "codex_skill", "name", "display_name", "label"}) {
        const Value v = item.get(key);
        if (truthy(v)) return norm(v);
    }
    return {};
}

std::string first_filled(const Dict& d, std::initializer_list<const char*> keys) {
    for (auto k : keys) {
        const Value v = d.get(k);
        if (truthy(v)) return text_form(v);
    }
    return {};
}

// When no relative path can be formed, the full path serves as the label.
std::string relative_text(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    fs::path rel = fs::relative(path, root, ec);
    return (ec || rel.empty() ? path : rel).string();
}

// The first non-empty Markdown file no deeper than two folders below `root`,
// folders visited top-down with their files first.
std::string search_markdown(const fs::path& root, const fs::path& folder, int depth) {
    std::vector<fs::path> files, folders;
    std::error_code ec;
    // The folder is listed completely before a file is read, so a document at this level beats one
    // further down. Directory order is unspecified, so which of several siblings comes first is
    // not fixed.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) folders.push_back(it->path());
        else if (it->path().extension() == ".md") files.push_back(it->path());
    }
    for (const auto& f : files) {
        std::string text = safe_read(f, FALLBACK_DOC_CHARS);
        if (!text.empty()) return "【" + relative_text(root, f) + "】\n" + text;
    }
    // The root is depth 0, so files at depth 2 are still read and nothing below. The limit also
    // ends the descent when a linked folder points back to a parent.
    if (depth >= 2) return {};
    for (const auto& sub : folders) {
        std::string found = search_markdown(root, sub, depth + 1);
        if (!found.empty()) return found;
    }
    return {};
}

} // namespace

// nullopt removes the catalog. The copy is made before the lock is taken, so the lock covers just
// the swap.
void set_loaded_skill_catalog(std::optional<List> catalog) {
    std::optional<List> copy;
    if (catalog) copy = *catalog;
    std::lock_guard lock(config().mutex);
    config().loaded = std::move(copy);
}

// An empty list counts as loaded; only nullopt does not.
bool has_loaded_skill_catalog() {
    std::lock_guard lock(config().mutex);
    return static_cast<bool>(config().loaded);
}

// Runs of other characters become one dash between kept ones: " My Skill_v2!" gives "my-skill-v2".
// A gap is written when the next kept character arrives, so no dash stands at either end. Letters
// outside a-z are dropped, and a name made only of them gives "", which callers treat as no key.
std::string norm(const Value& value) {
    const std::string text = pavo_base::lower(pavo_base::strip(text_form(value)));
    std::string out;
    bool gap = false;
    for (char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!keep) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out.push_back('-');
        gap = false;
        out.push_back(c);
    }
    return out;
}

// Sources are read from weakest to strongest: the loaded catalog, then skill_catalog.json in the
// program folder, then the one under runtime.
std::vector<Dict> catalog_items(const SkillFolders& folders) {
    std::vector<Dict> sources;
    std::optional<List> loaded;
    {
        std::lock_guard lock(config().mutex);
        loaded = config().loaded;
    }
    if (loaded)
        for (const Value& v : loaded->items())
            if (const Dict* d = v.if_dict()) sources.push_back(*d);
    const fs::path app = program_dir(folders);
    for (const fs::path& file : {app / "skill_catalog.json", app / "runtime" / "skill_catalog.json"})
        for (Dict& d : catalog_file_items(file)) sources.push_back(d);
    // The map sorts by key, so this list remembers the order in which the skills first appeared.
    std::vector<std::string> order;
    std::map<std::string, Dict> merged;
    for (const Dict& item : sources) {
        const std::string key = identity_key(item);
        if (key.empty()) continue;
        auto it = merged.find(key);
        if (it == merged.end()) {
            order.push_back(key);
            it = merged.emplace(key, Dict()).first;
        }
        // Merging goes field by field: {id: a, desc: x} followed by {id: A, name: N} gives id A,
        // desc x and name N. A later empty value replaces an earlier filled one too.
        for (const auto& [k, v] : item) it->second.set(k, v);
    }
    std::vector<Dict> out;
    for (const auto& key : order) out.push_back(merged[key]);
    return out;
}

// Compares the id with five fields of each item, and the first match in catalog order is returned.
// Each call gathers the catalog again, including its files.
Dict find_skill(const std::string& sid, const SkillFolders& folders) {
    const std::string target = norm(Value(sid));
    if (!target.empty()) {
        for (const Dict& item : catalog_items(folders)) {
            for (auto key : {"id", "codex_skill", "name", "display_name", "label"}) {
                const std::string k = norm(item.get(key));
                if (!k.empty() && k == target) return item;
            }
        }
    }
    // An unknown id yields a stand-alone entry, so the caller can still list it by the name the
    // user chose.
    return Dict{{"id", sid}, {"name", sid}, {"desc", ""}};
}

std::string skill_title(const Dict& skill, const std::string& sid) {
    std::string title = first_filled(skill, {"display_name", "name", "label", "id"});
    return title.empty() ? sid : title;
}

std::string skill_desc(const Dict& skill) {
    return first_filled(skill, {"description", "desc", "summary"});
}

// Directories, unreadable files and blank files all give "", which callers take as no document.
// The limit applies after the whole file has been read and trimmed.
std::string safe_read(const fs::path& path, std::size_t limit) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return {};
    auto bytes = read_bytes(path);
    if (!bytes) return {};
    std::string text = valid_text(*bytes);
    std::string trimmed(pavo_base::strip(pavo_base::lf_newlines(text)));
    if (pavo_base::cp_length(trimmed) > limit) {
        // The cut is made in code points so that no character is split. The mark comes on top, so
        // the result can be up to 9 code points longer than the limit.
        trimmed = std::string(pavo_base::rstrip(pavo_base::cp_slice(trimmed, 0, static_cast<std::int64_t>(limit))));
        trimmed += kCutMark;
    }
    return trimmed;
}

std::string read_skill_doc(const fs::path& root) {
    for (auto name : kSkillFiles) {
        const fs::path path = root / name;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        std::string text = safe_read(path);
        // A blank file does not end the search; the next name is tried, and after the last one any
        // Markdown file in the folder tree will do.
        if (!text.empty()) return "【" + std::string(name) + "】\n" + text;
    }
    try {
        return search_markdown(root, root, 0);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a skill folder that cannot be searched holds no document");
        return {};
    }
}

// Returns the folders whose names match one of the skill's keys, those in the data folder before
// those of the program. Callers that take just the first few rely on that order.
std::vector<fs::path> skill_roots(const std::string& sid, const Dict& skill, const SkillFolders& folders) {
    std::set<std::string> keys;
    if (auto k = norm(Value(sid)); !k.empty()) keys.insert(k);
    for (auto key : {"id", "codex_skill", "name", "display_name", "label"})
        if (auto k = norm(skill.get(key)); !k.empty()) keys.insert(k);
    const fs::path program = program_dir(folders);
    std::vector<fs::path> candidates;
    for (const fs::path& base :
         {data_dir(folders) / "skills", program / "runtime" / "installed-skills", program / "skills"}) {
        std::error_code ec;
        if (!fs::exists(base, ec)) continue;
        try {
            for (const auto& entry : fs::directory_iterator(base)) {
                if (entry.is_directory() && keys.count(norm(Value(entry.path().filename().string()))))
                    candidates.push_back(base / entry.path().filename());
            }
            // Often finds the same folders again; the duplicates are removed below. A key holds
            // nothing but a-z, 0-9 and inner dashes, so base / key is a direct child of base.
            for (const auto& key : keys)
                if (fs::is_directory(base / key)) candidates.push_back(base / key);
        } catch (const fs::filesystem_error&) {
            // A base that went or is unreadable midway: the rest of it is passed over.
        }
    }
    std::vector<fs::path> out;
    std::set<std::string> seen;
    for (const auto& c : candidates) {
        std::error_code ec;
        fs::path resolved = fs::canonical(c, ec);
        // Compared by resolved path in lower case, so a link and its target, or two spellings of
        // one folder, count once. The first spelling found is the one returned.
        const std::string compare = pavo_base::lower((ec ? c : resolved).string());
        if (seen.insert(compare).second) out.push_back(c);
    }
    return out;
}

std::pair<std::string, std::vector<std::string>> build_skill_context(const TurnContext& turn,
                                                                     const std::vector<std::string>& additional_skills,
                                                                     const SkillFolders& folders) {
    std::vector<std::string> values = turn.selected_skills;
    values.insert(values.end(), additional_skills.begin(), additional_skills.end());
    std::vector<std::string> ids;
    for (const std::string& v : values) {
        const std::string id(pavo_base::strip(v));
        // Duplicates are recognised by exact text after trimming, so "Foo" and "foo" both stay.
        // The turn's own skills come before the additional ones and thus win when the list is cut
        // to MAX_SKILLS.
        if (id.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
        ids.push_back(id);
    }
    if (ids.size() > MAX_SKILLS) ids.resize(MAX_SKILLS);
    if (ids.empty()) return {"", {}};
    std::vector<std::string> blocks, titles;
    std::size_t total = 0;
    for (const auto& id : ids) {
        const Dict item = find_skill(id, folders);
        const std::string title = skill_title(item, id);
        const std::string desc = skill_desc(item);
        const std::string kind = first_filled(item, {"plugin", "codex_skill", "category_name", "category"});
        std::vector<std::string> docs;
        auto roots = skill_roots(id, item, folders);
        // At most two folders per skill are read, which leaves room for the other skills.
        if (roots.size() > 2) roots.resize(2);
        for (const auto& root : roots) {
            const std::string doc = read_skill_doc(root);
            if (!doc.empty()) docs.push_back("本地路径：" + root.string() + "\n" + doc);
        }
        std::string block = "### " + title + "\n- ID: " + id + "\n- 类型/插件: " + (kind.empty() ? "未标注" : kind) +
                            "\n- 说明: " + (desc.empty() ? "无" : desc);
        if (!docs.empty()) {
            block += "\n- 状态: 已安装，本轮可作为技能上下文参考。\n";
            for (std::size_t i = 0; i < docs.size(); ++i) block += (i ? "\n\n" : "") + docs[i];
        } else {
            block += "\n- 状态: 未找到本地 SKILL.md/README/prompt 文件；仅注入 catalog 简介。";
        }
        // Measured before the block is moved away below. Separators and the introduction are not
        // part of the total.
        const std::size_t length = pavo_base::cp_length(block);
        // A block that does not fit is left out whole, and smaller ones after it are not tried.
        // Its title is not reported, so titles can be empty while the context still holds this
        // notice.
        if (total + length > MAX_TOTAL_SKILL_CONTEXT) {
            blocks.push_back("### 上下文截断\n已达到 Skill Context 长度上限，后续技能未展开。");
            break;
        }
        blocks.push_back(std::move(block));
        titles.push_back(title);
        total += length;
    }
    if (blocks.empty()) return {"", {}};
    // The live log recognises this heading by its first words and leaves the line out; see
    // kEnvelopeMarkers in codex_live_log.cpp.
    std::string context = "【Pavo Skill Context / 当前启用技能】\n"
                          "你正在 Pavo App 中执行任务。App 已选择以下 Skill。\n"
                          "请优先按照这些 Skill 的用途、约束和说明来完成任务。\n"
                          "如果某个 Skill 标记为未找到本地文件，只能作为 catalog 说明参考。\n";
    for (std::size_t i = 0; i < blocks.size(); ++i) context += (i ? "\n\n" : "") + blocks[i];
    return {context, titles};
}

std::pair<std::string, std::vector<std::string>> enhance_prompt(const TurnContext& turn, const std::string& prompt,
                                                                const std::vector<std::string>& additional_skills,
                                                                const SkillFolders& folders) {
    auto [context, titles] = build_skill_context(turn, additional_skills, folders);
    // Without a chosen skill the prompt goes out exactly as it came, with no task heading added.
    if (context.empty()) return {prompt, {}};
    return {context + "\n\n【用户任务】\n" + prompt, titles};
}

} // namespace pavo_runtime::codex
