// Skill folders brindle does not know yet (copied by hand into a tool, left
// by another agents tool, or lying in brindle's own folder) and their import.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "file_layer/files.h"
#include "json/record.h"
#include "services/skill/skill_service.h"
#include "config_dir/config.h"

namespace brindle::services::skill {

namespace {

// A place to look for skill folders; the label is what ends up in found_in.
struct Source {
    fs::path folder;
    std::string label;
};

// The order is a rule: tools first, then ~/.agents/skills, then brindle's own folder. Scan and
// import both take a skill from the first source that holds it.
std::vector<Source> sources() {
    std::vector<Source> out;
    // A tool whose folder cannot be determined is left out rather than failing the scan. A folder
    // returned here need not exist, as listing an unreadable one yields nothing.
    for (core::AppType a : core::kAllApps)
        if (auto dir = app_skills_dir(a)) out.push_back({*dir, std::string(core::app_id(a))});
    if (const char* home = std::getenv("HOME"); home && *home) {
        fs::path agents = fs::path(home) / ".agents" / "skills";
        std::error_code ec;
        if (fs::exists(agents, ec)) out.push_back({agents, "agents"});
    }
    if (auto ssot = ssot_dir()) out.push_back({*ssot, "brindle"});
    return out;
}

// A folder name given by the user names one folder, never a path.
bool plain_folder_name(std::string_view name) {
    // The name is joined to the source folders and to the master folder, so it must stay a single
    // path component: "pdf-tools" passes, while "", "..", "a/b" and "a\b" do not.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Origins are optional: without HOME, or with a lock file that cannot be read or parsed, the map
// is empty and imported skills become local records.
std::map<std::string, SkillLockOrigin> read_lock_origins() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    file_layer::FileRead read = file_layer::read_whole_file(fs::path(home) / ".agents" / ".skill-lock.json");
    if (read.status != file_layer::FileRead::Status::Read) return {};
    auto lock = json::from_text<core::AgentsLockFile>(read.text);
    if (!lock) return {};
    return collect_lock_origins(lock->skills);
}

} // namespace

Result<std::vector<UnmanagedSkill>> scan_unmanaged_skills() {
    auto store = load_skill_store();
    if (!store) return std::unexpected(store.error());
    std::vector<UnmanagedSkill> out;
    for (const auto& src : sources()) {
        for (const fs::path& folder : discovery::visible_subfolders(src.folder)) {
            std::string name = folder.filename().string();
            std::error_code ec;
            // Known skills are recognised by their exact folder name, and a folder without
            // SKILL.md is no skill.
            if (store->skills.contains(name) || !fs::exists(folder / "SKILL.md", ec)) continue;
            auto found =
                std::find_if(out.begin(), out.end(), [&](const UnmanagedSkill& u) { return u.directory == name; });
            if (found != out.end()) {
                // A name already listed only gains another label. For "pdf" in a tool's folder and
                // in ~/.agents/skills there is one entry with two labels, its title, description
                // and path taken from the tool's copy.
                if (std::find(found->found_in.begin(), found->found_in.end(), src.label) == found->found_in.end())
                    found->found_in.push_back(src.label);
                continue;
            }
            auto [title, desc] = discovery::read_skill_name_and_description(folder / "SKILL.md", name);
            out.push_back({name, std::move(title), std::move(desc), {src.label}, folder.string()});
        }
    }
    return out;
}

Result<std::vector<core::InstalledSkill>> import_unmanaged_skills(const std::vector<SkillImportRequest>& requests) {
    auto store = load_skill_store();
    if (!store) return std::unexpected(store.error());
    auto ssot = ssot_dir();
    if (!ssot) return std::unexpected(ssot.error());
    auto origins = read_lock_origins();
    // Repositories named by the lock file join the store once each, by owner and name; two
    // requests from one repository add it once, as the second finds the entry just pushed. Without
    // a branch, "HEAD" is used.
    for (const auto& req : requests) {
        auto o = origins.find(req.directory);
        if (o == origins.end()) continue;
        bool known = std::any_of(store->repos.begin(), store->repos.end(), [&](const core::SkillRepo& r) {
            return r.owner == o->second.owner && r.name == o->second.repo;
        });
        if (!known) store->repos.push_back({o->second.owner, o->second.repo, o->second.branch.value_or("HEAD"), true});
    }
    const auto srcs = sources();
    const HttpClient defaults = build_http_client().value_or(HttpClient{});
    std::vector<core::InstalledSkill> result;
    for (const auto& req : requests) {
        // Unusable requests are passed over without an error, here and below, so the result can
        // hold fewer skills than were requested.
        if (!plain_folder_name(req.directory)) continue;
        std::optional<fs::path> from;
        for (const auto& src : srcs) {
            std::error_code ec;
            if (!fs::exists(src.folder / req.directory, ec)) continue;
            spdlog::debug("Skill '{}' found in source '{}'", req.directory, src.label);
            // The first source wins; the loop runs on only to log the other places holding the
            // folder.
            if (!from) from = src.folder / req.directory;
        }
        std::error_code ec;
        if (!from || !fs::exists(*from / "SKILL.md", ec)) continue;
        fs::path master = *ssot / req.directory;
        // An existing master is kept. This also covers a skill found only in brindle's own folder,
        // where source and master are the same path and there is nothing to copy.
        if (!fs::exists(master, ec))
            if (auto st = discovery::copy_dir_recursive(*from, master); !st) return std::unexpected(st.error());
        auto [name, desc] = discovery::read_skill_name_and_description(master / "SKILL.md", req.directory);
        core::InstalledSkill rec;
        if (auto o = origins.find(req.directory); o != origins.end()) {
            const SkillLockOrigin& org = o->second;
            // Owner "o", repository "r" and folder "pdf" give the id "o/r:pdf"; without an origin
            // it is "local:pdf". With branch "main" and no skill path, the readme link ends in
            // "/o/r/blob/main/pdf/SKILL.md".
            rec.id = org.owner + "/" + org.repo + ":" + req.directory;
            rec.repo_owner = org.owner;
            rec.repo_name = org.repo;
            rec.repo_branch = org.branch;
            rec.readme_url = defaults.repo_host + "/" + org.owner + "/" + org.repo + "/blob/" +
                             org.branch.value_or("HEAD") + "/" + org.skill_path.value_or(req.directory + "/SKILL.md");
        } else {
            rec.id = "local:" + req.directory;
        }
        rec.name = std::move(name);
        rec.description = std::move(desc);
        rec.directory = req.directory;
        rec.installed_at = static_cast<json::i64>(std::time(nullptr));
        rec.apps = req.apps;
        // Inserted as a copy, since the record is moved into the result next.
        store->skills.insert_or_assign(req.directory, rec);
        result.push_back(std::move(rec));
    }
    // Records are saved once, after all copies. A copy that fails earlier returns before this,
    // leaving folders already copied without a record; the next scan lists them under "brindle".
    if (auto st = save_skill_store(*store); !st) return std::unexpected(st.error());
    return result;
}

Result<std::vector<core::InstalledSkill>> import_unmanaged_skills_found(const std::vector<std::string>& directories) {
    auto scanned = scan_unmanaged_skills();
    if (!scanned) return std::unexpected(scanned.error());
    std::vector<SkillImportRequest> requests;
    for (const auto& dir : directories) {
        // The flags start empty and are filled from the scan's labels; a name the scan did not
        // return is passed on without flags, and the import makes its own checks on it.
        SkillImportRequest r{dir, {}};
        for (const auto& u : *scanned)
            if (u.directory == dir) {
                r.apps = apps_from_names(u.found_in);
                break;
            }
        requests.push_back(std::move(r));
    }
    return import_unmanaged_skills(requests);
}

} // namespace brindle::services::skill
