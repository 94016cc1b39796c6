/*
 * Turns one skill document into a flat catalog record using only text matching. build_catalog_item
 * drives the work: it reads the file, takes the front matter apart, and passes that map together
 * with the whole text to the description, section and label helpers. Their results then decide the
 * risk, tags and search text of the record. Nothing is kept between calls except the
 * function-local patterns and keyword tables, which are built on first use. Text that lacks some
 * part gives an empty field, while a file that cannot be read or is too large raises an exception.
 */
#include "pavo_runtime/skills/skill_document.h"

#include <algorithm>
#include <set>

#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"
#include "pavo_documents/child_process.h"
#include "pavo_documents/regex.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_documents::Regex;

namespace pavo_runtime::skills {
namespace {

// These limits count characters, not bytes, because cut applies them through cp_slice; a Chinese
// text therefore keeps as many characters as an English one.
constexpr std::size_t ITEM_CHARS = 300;
constexpr std::size_t DESCRIPTION_CHARS = 1200;
// Bounds keyword labelling only. The searches for environment variables, web addresses and install
// commands run over the whole document.
constexpr std::size_t CLASSIFIED_CHARS = 20000;
constexpr std::size_t SEARCH_TEXT_CHARS = 12000;
constexpr std::size_t DEPENDENCY_CHARS = 200;

// The key must start in the first column. frontmatter relies on this to tell a new key from an
// indented continuation line that happens to contain a colon.
const Regex& key_line() {
    static const Regex r(R"(^[A-Za-z_][\w-]*\s*:)");
    return r;
}
const Regex& paragraph_break() {
    static const Regex r(R"(\n\s*\n)");
    return r;
}
const Regex& white_run() {
    static const Regex r(R"(\s+)");
    return r;
}
// Matches a whole run, so several unsuitable characters in a row turn into a single "-" when
// build_catalog_item substitutes them.
const Regex& id_unsafe() {
    static const Regex r(R"([^a-zA-Z0-9._-]+)");
    return r;
}
// At least three characters must stand before the suffix, and no word character may follow it:
// "MY_TOKEN" matches, while "X_TOKEN" and "MY_TOKEN_ID" do not.
const Regex& env_key() {
    static const Regex r(R"(\b[A-Z][A-Z0-9_]{2,}(?:API_KEY|TOKEN|SECRET)\b)");
    return r;
}
const Regex& url_pattern() {
    static const Regex r(R"(https?://[^\s)>\]}`]+)", true);
    return r;
}
// Group 1 runs to the end of the line or to a closing backtick, so "pip install pandas numpy"
// gives one entry, "pandas numpy", rather than two.
const Regex& install_pattern() {
    static const Regex r(R"((?:pip\s+install|uv\s+(?:add|pip\s+install)|npm\s+install)\s+([^\n`]+))", true);
    return r;
}

std::string cut(std::string_view s, std::size_t chars) {
    return std::string(pavo_base::cp_slice(s, 0, static_cast<std::int64_t>(chars)));
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Calls `fn` with every non-overlapping match, left to right.
template <class Fn>
void each_match(const Regex& regex, std::string_view text, Fn&& fn) {
    // Resuming at the end of the last match keeps matches from overlapping: one of 3 bytes found
    // at 5 continues at 8. The position comes from pointer arithmetic, which holds only because
    // the groups are views into `text` and not copies.
    std::size_t offset = 0;
    while (offset <= text.size()) {
        auto m = regex.search(text, offset);
        if (!m) break;
        const std::string_view whole = m->group(0);
        fn(*m);
        const std::size_t end = static_cast<std::size_t>(whole.data() - text.data()) + whole.size();
        // An empty match would be found again at the same place for ever, so the search steps one
        // byte past it.
        offset = whole.empty() ? end + 1 : end;
    }
}

// The text with every character of `chars` removed wherever it stands.
std::string without_chars(std::string_view text, std::string_view chars) {
    // Works byte by byte. That suits ASCII marks, which never occur inside a multi-byte UTF-8
    // character; a non-ASCII entry in `chars` would be treated as separate bytes and damage other
    // characters.
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (chars.find(c) == std::string_view::npos) out.push_back(c);
    return out;
}

// Trims any of ".", "；" and ";" from the end.
std::string_view trim_end_stops(std::string_view s) {
    // Repeats until no stop is left, so mixed endings go as well: "numpy；." becomes "numpy". The
    // full-width semicolon takes several bytes and has to be removed as a whole suffix.
    for (;;) {
        if (s.ends_with(".") || s.ends_with(";")) s.remove_suffix(1);
        else if (s.ends_with("；")) s.remove_suffix(std::string_view("；").size());
        else return s;
    }
}

// Looks the key up with find because operator[] would need a mutable map and would insert the key.
// A missing key and an empty value look the same to the caller.
std::string value_of(const FrontMatter& fm, const std::string& key) {
    auto it = fm.find(key);
    return it == fm.end() ? std::string() : it->second;
}

List to_list(const std::vector<std::string>& texts) {
    List out;
    for (const std::string& t : texts) out.push_back(t);
    return out;
}

// Expects `searchable` to be lower-cased already; only the keywords are lowered here. Matching is
// by substring, so the stem "bibliograph" hits both "bibliography" and "bibliographic". Labels
// come out in table order, each row giving its label at most once.
std::vector<std::string> labels(const std::vector<KeywordRule>& rules, std::string_view searchable) {
    std::vector<std::string> out;
    for (const KeywordRule& rule : rules)
        if (std::any_of(rule.keywords.begin(), rule.keywords.end(),
                        [&](std::string_view k) { return contains(searchable, pavo_base::lower(k)); }))
            out.emplace_back(rule.label);
    return out;
}

} // namespace

FrontMatter frontmatter(std::string_view text) {
    FrontMatter out;
    if (!text.starts_with("---")) return out;
    const std::size_t close = text.find("---", 3);
    // An opening mark without a closing one gives no keys, so the body of the document is not
    // taken for front matter.
    if (close == std::string_view::npos) return out;
    const std::string_view block = text.substr(3, close - 3);
    std::string current;
    for (std::string_view line : pavo_base::splitlines(block)) {
        if (key_line().match(line)) {
            // The first colon splits the line, so a value may hold colons of its own, as a web
            // address does. key_line has already made sure that there is one.
            const std::size_t colon = line.find(':');
            std::string key = pavo_base::lower(pavo_base::strip(line.substr(0, colon)));
            // "Allowed-Tools" is stored as "allowed_tools", the spelling build_catalog_item asks
            // for. If a key is repeated, the later value replaces the earlier one.
            std::replace(key.begin(), key.end(), '-', '_');
            out[key] = std::string(pavo_base::strip_chars(pavo_base::strip(line.substr(colon + 1)), "'\""));
            current = std::move(key);
        } else if (!current.empty() && (line.starts_with(' ') || line.starts_with('\t'))) {
            // Continuation lines are joined by one space: "description: |" followed by "  First"
            // gives "| First", and read_description removes the bar later. The strip afterwards
            // drops the leading space left when the key's own line had no value. Blank lines are
            // skipped and do not end the value.
            std::string joined = out[current] + " " + std::string(pavo_base::strip(line));
            out[current] = std::string(pavo_base::strip(joined));
        }
    }
    return out;
}

std::vector<std::string> section_items(std::string_view text, const std::vector<std::string>& names,
                                       std::int64_t limit) {
    std::vector<std::string> wanted;
    for (const std::string& n : names) wanted.push_back(pavo_base::lower(n));
    std::vector<std::string> out;
    bool collecting = false;
    for (std::string_view line : pavo_base::splitlines(text)) {
        if (line.starts_with('#')) {
            std::string_view heading = line;
            while (heading.starts_with('#')) heading.remove_prefix(1);
            const std::string lowered = pavo_base::lower(pavo_base::strip(heading));
            // Every heading decides anew whether to collect, whatever its level, so a "###
            // Details" below "## Tools" ends the tools list. The name may be part of the heading:
            // "## Available Tools" matches "tools".
            collecting =
                std::any_of(wanted.begin(), wanted.end(), [&](const std::string& n) { return contains(lowered, n); });
            continue;
        }
        if (!collecting) continue;
        // Indentation is dropped first, so nested bullets count as items too. Prose between
        // bullets is passed over without ending the section.
        const std::string_view trimmed = pavo_base::strip(line);
        if (!trimmed.starts_with('-') && !trimmed.starts_with('*')) continue;
        std::string_view item = trimmed;
        // Removes all leading markers and spaces, which leaves nothing of a rule line such as
        // "---" or "***"; the empty check below then skips it.
        while (!item.empty() && (item.front() == '-' || item.front() == '*' || item.front() == ' '))
            item.remove_prefix(1);
        item = pavo_base::strip(item);
        if (item.empty()) continue;
        out.push_back(cut(item, ITEM_CHARS));
        if (static_cast<std::int64_t>(out.size()) >= limit) break;
    }
    return out;
}

std::string read_description(const FrontMatter& fm, std::string_view text) {
    // Must stay a named string, since `trimmed` is a view into it.
    const std::string given = value_of(fm, "description");
    // Block marks of YAML are stripped along with blanks, so a description consisting of just "|"
    // or "|-" counts as absent and the body is searched instead.
    const std::string_view trimmed = pavo_base::strip_chars(given, " |-\n");
    if (!trimmed.empty()) return cut(white_run().sub(trimmed, " "), DESCRIPTION_CHARS);
    std::vector<std::string_view> paragraphs;
    std::size_t start = 0;
    // Each break closes the paragraph before it. For "A\n\nB" the match stands at 1 with 2 bytes,
    // so "A" is stored and the next paragraph starts at 3; the text after the last break is added
    // below the loop.
    each_match(paragraph_break(), text, [&](const Regex::Match& m) {
        const std::size_t at = static_cast<std::size_t>(m.group(0).data() - text.data());
        paragraphs.push_back(text.substr(start, at - start));
        start = at + m.group(0).size();
    });
    paragraphs.push_back(text.substr(start));
    for (std::string_view paragraph : paragraphs) {
        const std::string cleaned = std::string(pavo_base::strip(without_chars(paragraph, "#>*_`")));
        // Hyphens are not among the removed marks, so a paragraph that opens with the front
        // matter's "---" is still recognised and skipped. The length is measured after cleaning:
        // 25 characters are too few, 26 are enough.
        if (cleaned.empty() || cleaned.starts_with("---") || pavo_base::cp_length(cleaned) <= 25) continue;
        return cut(white_run().sub(cleaned, " "), DESCRIPTION_CHARS);
    }
    return {};
}

SkillDocumentTooLarge::SkillDocumentTooLarge(const fs::path& path)
    : fs::filesystem_error("skill document larger than " + std::to_string(MAX_SKILL_DOCUMENT_BYTES) + " bytes", path,
                           std::make_error_code(std::errc::file_too_large)) {}

std::string read_skill_document(const fs::path& path) {
    // Asking for one byte beyond the limit is how an oversized file shows itself without being
    // read whole: 1048577 bytes returned means too large, while a file of exactly 1048576 bytes is
    // accepted.
    auto bytes = pavo_base::read_file_prefix(path, MAX_SKILL_DOCUMENT_BYTES + 1);
    if (!bytes) throw fs::filesystem_error("cannot read the skill document", path, bytes.error());
    if (bytes->size() > MAX_SKILL_DOCUMENT_BYTES) throw SkillDocumentTooLarge(path);
    std::string_view raw = *bytes;
    // The mark has to go before parsing, because frontmatter expects "---" as the very first
    // characters.
    if (pavo_base::has_utf8_bom(raw)) raw.remove_prefix(3);
    return pavo_documents::decode_output(std::string(raw));
}

// Keywords are lowered when compared, so their case here does not matter. The labels end up in the
// record's capabilities, tags and search text, so renaming one changes all three.
const std::vector<KeywordRule>& capability_rules() {
    static const std::vector<KeywordRule> rules = {
        {"literature search", {"literature search", "paper search", "论文检索", "文献检索", "scholarly search"}},
        {"doi metadata verification", {"doi", "metadata", "元数据"}},
        {"deduplication", {"deduplic", "去重"}},
        {"literature quality assessment", {"quality assessment", "quality appraisal", "文献质量"}},
        {"literature review", {"literature review", "systematic review", "文献综述"}},
        {"citation management", {"citation", "bibliograph", "reference management", "引用"}},
        {"scientific writing", {"scientific writing", "academic writing", "科研写作", "学术写作"}},
        {"scientific critical thinking", {"critical thinking", "批判性"}},
        {"hypothesis generation", {"hypothesis", "假设生成"}},
        {"research design", {"research design", "study design", "研究设计"}},
        {"experimental design", {"experimental design", "实验设计"}},
        {"statistical analysis", {"statistical", "statistics", "统计分析"}},
        {"peer review", {"peer review", "同行评审"}},
        {"scientific slides", {"scientific slides", "presentation", "pptx", "幻灯片"}},
        {"document parsing", {"document processing", "document parsing", "pdf", "docx", "文档解析"}},
        {"figures and technical roadmap", {"visualization", "schematic", "diagram", "图表", "技术路线"}},
        {"office automation", {"officecli", "word", "excel", "powerpoint", "office"}},
        {"writing naturalness", {"humanizer", "ai tone", "ai flavor", "自然", "去ai", "去 ai"}},
    };
    return rules;
}

// Applied to the same text as the capability table but independently of it, and rows may overlap:
// the word "citation" alone yields both "literature" and "citation".
const std::vector<KeywordRule>& subject_rules() {
    static const std::vector<KeywordRule> rules = {
        {"literature", {"literature", "paper", "citation", "文献", "论文"}},
        {"writing", {"writing", "review", "写作", "改写"}},
        {"citation", {"citation", "doi", "bibliograph", "引用"}},
        {"data", {"data", "database", "数据"}},
        {"statistics", {"statistic", "bayes", "统计"}},
        {"biology", {"bio", "genom", "protein", "biology"}},
        {"chemistry", {"chem", "molecule", "drug", "rdkit"}},
        {"medicine", {"clinical", "medical", "health"}},
        {"engineering", {"engineering", "simulation", "工程"}},
        {"figures", {"visual", "figure", "plot", "schematic", "图表"}},
        {"peer_review", {"peer review", "审稿", "评审"}},
        {"presentation", {"slide", "ppt", "presentation", "演示"}},
    };
    return rules;
}

Dict build_catalog_item(const CatalogSource& source, const fs::path& repo, const fs::path& path,
                        const std::string& commit, const Dict& license_info, const Dict& security, bool prompt_only) {
    // Both fields come from the catalog's own screening; a record without them is a programming error.
    const std::string rating = pavo_base::to_str(security.at("rating"));
    const std::int64_t executable_files = security.at("executable_file_count").as_int();

    const std::string text = read_skill_document(path);
    const FrontMatter fm = frontmatter(text);
    // A purely textual computation that does not touch the disk, so `path` and `repo` must both be
    // absolute or both be relative; otherwise the result is empty.
    std::string relative = path.lexically_relative(repo).generic_string();
    std::replace(relative.begin(), relative.end(), '\\', '/');

    const std::string fm_name = value_of(fm, "name");
    std::string base = fm_name;
    // Without a name in the front matter, a SKILL.md is called after its folder, so
    // "skills/pdf-tools/SKILL.md" gives "pdf-tools". A document with another file name takes the
    // id of its source.
    if (base.empty()) base = path.filename() == "SKILL.md" ? path.parent_path().filename().string() : source.id;
    // "My Skill (v2)" becomes "My-Skill-v2-" and then "my-skill-v2". A name written entirely in
    // Chinese shrinks to nothing and falls back to the source id.
    std::string local_id = pavo_base::lower(pavo_base::strip_chars(id_unsafe().sub(base, "-"), "-"));
    if (local_id.empty()) local_id = source.id;
    // A SKILL.md at the root of a repository of these kinds stands for the whole collection, so
    // its own name is overridden.
    if (relative == "SKILL.md" &&
        (source.kind == "tool_and_skills" || source.kind == "workflow_bundle" || source.kind == "multi_skill_bundle"))
        local_id = source.id + "-bundle";
    // The source prefix keeps equal local ids from different sources apart. One source goes
    // without it, so its ids are the bare local ones.
    const std::string id = source.id == "scientific-agent-skills" ? local_id : source.id + ":" + local_id;

    const std::string description = read_description(fm, text);
    const std::string searchable = pavo_base::lower(local_id + " " + description + " " + cut(text, CLASSIFIED_CHARS));
    const std::vector<std::string> capabilities = labels(capability_rules(), searchable);
    const std::vector<std::string> subjects = labels(subject_rules(), searchable);

    // Sets remove repeats and sort, so the lists do not depend on where or how often something is
    // mentioned.
    std::set<std::string> env;
    each_match(env_key(), text, [&](const Regex::Match& m) { env.emplace(m.group(0)); });
    const bool network = !env.empty() || url_pattern().search(text).has_value();
    std::set<std::string> dependencies;
    each_match(install_pattern(), text, [&](const Regex::Match& m) {
        dependencies.insert(cut(trim_end_stops(pavo_base::strip(m.group(1))), DEPENDENCY_CHARS));
    });

    // The front matter entry is placed ahead of the bullets after their limit of 12 has been
    // applied, so the list can hold 13 entries.
    std::vector<std::string> tools = section_items(text, {"tools", "工具"});
    const std::string allowed_tools = value_of(fm, "allowed_tools");
    if (!allowed_tools.empty()) tools.insert(tools.begin(), allowed_tools);

    // The repository's rating is used as soon as one of the three signals is present: a single web
    // address in the text is enough to replace "low" with it.
    const std::string risk = !network && dependencies.empty() && executable_files == 0 ? std::string("low") : rating;

    // Identity and description come first and the labels last, so the labels are the first to go
    // if the final cut shortens the text.
    std::string search_text = id + " " + local_id + " " + description + " " + source.name + " " + source.repository;
    for (const std::string& l : capabilities) search_text += " " + l;
    for (const std::string& l : subjects) search_text += " " + l;

    std::set<std::string> tags(subjects.begin(), subjects.end());
    tags.insert(capabilities.begin(), capabilities.end());
    tags.insert(source.category);
    tags.insert(source.kind);

    const std::string title = value_of(fm, "title");
    // prompt_only takes precedence, even for a source whose kind is "detector_tool".
    std::string kind = "skill";
    if (prompt_only) kind = "prompt_skill";
    else if (source.kind == "detector_tool") kind = "detector_tool";

    // The display name prefers the title, while name_en passes over it and uses the front matter
    // name or the local id. The installed, enabled and default flags start out false whatever the
    // document says.
    return Dict{
        {"id", id},
        {"local_id", local_id},
        {"name", !title.empty()     ? title
                 : !fm_name.empty() ? fm_name
                                    : local_id},
        {"name_en", !fm_name.empty() ? fm_name : local_id},
        {"name_zh", ""},
        {"description", description},
        {"capabilities", to_list(capabilities)},
        {"inputs", to_list(section_items(text, {"input", "输入"}))},
        {"outputs", to_list(section_items(text, {"output", "deliverable", "输出"}))},
        {"tools", to_list(tools)},
        {"dependencies", to_list({dependencies.begin(), dependencies.end()})},
        {"network_required", network},
        {"api_key_required", !env.empty()},
        {"required_environment_variables", to_list({env.begin(), env.end()})},
        {"risk", risk},
        {"subject_area", to_list(subjects)},
        {"tags", to_list({tags.begin(), tags.end()})},
        {"license", license_info},
        {"source_id", source.id},
        {"source_name", source.name},
        {"repository", source.repository},
        {"commit", commit},
        {"source_path", relative},
        {"kind", kind},
        {"category", source.category},
        {"installed", false},
        {"enabled", false},
        {"install_by_default", false},
        {"security_scan_required_before_install", executable_files > 0},
        {"search_text", cut(search_text, SEARCH_TEXT_CHARS)},
    };
}

} // namespace pavo_runtime::skills
