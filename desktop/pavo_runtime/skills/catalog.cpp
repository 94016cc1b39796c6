#include "pavo_runtime/skills/catalog.h"

#include <charconv>
#include <cmath>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/errors.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_runtime::skills {
namespace {

Dict default_state() {
    return Dict{{"schema_version", 1}, {"items", Dict()}};
}

// Catalog files are strict UTF-8 JSON objects; anything else fails the refresh.
Dict read_catalog_file(const fs::path& path) {
    auto bytes = pavo_base::read_file_bytes(path);
    if (!bytes) throw fs::filesystem_error("cannot read the catalog file", path, bytes.error());
    auto parsed = pavo_base::parse_json(*bytes);
    if (!parsed) throw CatalogFileError(path.string() + ": " + parsed.error().message);
    if (!parsed->is_dict()) throw CatalogFileError(path.string() + ": the catalog is not a JSON object");
    return parsed->as_dict();
}

List list_member(const Dict& doc, std::string_view key, const fs::path& path) {
    const Value value = doc.get(key, List());
    if (!value.is_list()) throw CatalogFileError(path.string() + ": \"" + std::string(key) + "\" is not a list");
    for (const Value& entry : value.as_list())
        if (!entry.is_dict())
            throw CatalogFileError(path.string() + ": an entry of \"" + std::string(key) + "\" is not an object");
    return value.as_list();
}

bool is_officecli(const Value& id) {
    return pavo_base::casefold(pavo_base::text_form(id)) == "officecli";
}

// The schema version as an integer: numbers cut toward zero, integer texts read.
std::int64_t schema_version_of(const Value& v) {
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    if (v.is_int()) return v.as_int();
    if (v.is_double() && std::isfinite(v.as_double())) return static_cast<std::int64_t>(std::trunc(v.as_double()));
    if (v.is_string()) {
        const std::string_view text = pavo_base::strip(v.as_string());
        std::int64_t out = 0;
        std::string_view digits = text;
        if (digits.starts_with('+')) digits.remove_prefix(1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return out;
    }
    throw pavo_base::TypeError("schema_version is not an integer");
}

struct LoadedState {
    Dict state;
    bool unusable_file = false; // a file is there, but the default state stands in for it
};

// Only a read error or broken JSON, another schema version or an items member
// that is no object give the default state; bytes that are not UTF-8, a top
// level that is no object or a schema version that is no integer fail the
// caller, so that nothing is written over such a file.
LoadedState read_state(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return {default_state()};
    auto bytes = pavo_base::read_file_bytes(file);
    if (!bytes) return {default_state(), true};
    if (!pavo_base::is_valid_utf8(*bytes)) throw CatalogFileError(file.string() + ": the state file is not UTF-8");
    auto parsed = pavo_base::parse_json(*bytes);
    if (!parsed) return {default_state(), true};
    if (!parsed->is_dict()) throw CatalogFileError(file.string() + ": the state file is not a JSON object");
    Dict state = parsed->as_dict();
    if (schema_version_of(state.get("schema_version", 0)) != 1) return {default_state(), true};
    if (!state.get("items").is_dict()) return {default_state(), true};
    return {state};
}

// The state file is the user's only record of what is installed: one that
// could not be read moves to a free name beside it before a new state takes
// its place, so its bytes are never lost.
void keep_aside(const fs::path& file) {
    fs::path aside = file;
    aside += ".unreadable";
    for (int n = 1; fs::exists(fs::symlink_status(aside)); ++n) {
        aside = file;
        aside += ".unreadable-" + std::to_string(n);
    }
    fs::rename(file, aside);
}

} // namespace

SkillCatalog::SkillCatalog(std::optional<CatalogPaths> given) : paths(given ? *given : CatalogPaths::defaults()) {
    refresh();
}

void SkillCatalog::refresh() {
    const fs::path audit = paths.program_catalogs / "skill_source_audit.json";
    List source;
    std::error_code ec;
    if (fs::is_regular_file(audit, ec)) {
        const Dict doc = read_catalog_file(audit);
        std::vector<Dict> repos;
        for (const Value& repo : list_member(doc, "repositories", audit))
            if (!is_officecli(repo.as_dict().get("id"))) repos.push_back(repo.as_dict());
        repositories = std::move(repos);
        source = list_member(doc, "catalog_items", audit);
    } else {
        const fs::path scientific = paths.program_catalogs / "scientific_skill_index.json";
        if (fs::is_regular_file(scientific, ec))
            source = list_member(read_catalog_file(scientific), "skills", scientific);
        repositories.clear();
    }
    const Dict state = load_state();
    const Dict status_items = state.get("items").as_dict();
    Dict fresh;
    for (const Value& entry : source) {
        Dict item = entry.as_dict();
        if (is_officecli(item.get("source_id")) || is_officecli(item.get("id"))) continue;
        const std::string id = pavo_base::text_form(item.at("id"));
        Dict status;
        if (const Value* found = status_items.find(id)) {
            if (!found->is_dict()) throw pavo_base::TypeError("the status entry of " + id + " is not an object");
            status = found->as_dict();
        }
        for (std::string_view flag : {"installed", "enabled"}) {
            const Value* own = status.find(flag);
            item.set(flag, pavo_base::truthy(own ? *own : item.get(flag)));
        }
        fresh.set(id, item);
    }
    items = fresh;
    std::vector<Dict> in_order;
    for (const auto& [id, item] : items) in_order.push_back(item.as_dict());
    search_index.build(in_order);
}

std::vector<Dict> SkillCatalog::all() const {
    std::vector<Dict> out;
    for (const auto& [id, item] : items) out.push_back(item.as_dict());
    return out;
}

Dict SkillCatalog::get(const std::string& skill_id) const {
    const Value* item = items.find(skill_id);
    if (!item) throw pavo_base::NotFoundError("catalog skill not found: " + skill_id);
    return item->as_dict();
}

std::vector<Dict> SkillCatalog::search(const std::string& query, const SearchFilters& filters) const {
    return search_index.search(query, filters);
}

std::vector<Dict> SkillCatalog::capability_search(const std::vector<Value>& capabilities, std::int64_t limit) const {
    std::string query;
    for (std::size_t i = 0; i < capabilities.size(); ++i) {
        if (i) query += ' ';
        query += pavo_base::to_str(capabilities[i]);
    }
    return search(query, SearchFilters{.limit = limit});
}

void SkillCatalog::update_status(const std::string& skill_id, std::optional<bool> installed,
                                 std::optional<bool> enabled) {
    if (!items.contains(skill_id)) throw pavo_base::NotFoundError(skill_id);
    auto [state, unusable_file] = read_state(paths.state_file);
    Dict& status_items = state.at("items").as_dict();
    Value& slot = status_items.setdefault(skill_id, Dict());
    if (!slot.is_dict()) throw pavo_base::TypeError("the status entry of " + skill_id + " is not an object");
    Dict& entry = slot.as_dict();
    if (installed) {
        entry.set("installed", *installed);
        if (!*installed) entry.set("enabled", false);
    }
    if (enabled) {
        const Value* own = entry.find("installed");
        const bool counts_installed =
            own ? pavo_base::truthy(*own) : pavo_base::truthy(items.at(skill_id).as_dict().get("installed"));
        if (*enabled && !counts_installed)
            throw pavo_base::ArgumentError("a skill must be installed before it can be enabled");
        entry.set("enabled", *enabled);
    }
    if (unusable_file) keep_aside(paths.state_file);
    write_state(state);
    refresh();
}

Dict SkillCatalog::load_state() const {
    return read_state(paths.state_file).state;
}

void SkillCatalog::write_state(const Dict& state) const {
    pavo_base::AtomicWriteOptions options;
    options.sync = false;
    pavo_base::atomic_write_file(paths.state_file, pavo_base::to_json(state, pavo_base::kJsonIndent2Crlf), options);
}

} // namespace pavo_runtime::skills
