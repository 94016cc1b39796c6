/*
 * Turns a catalog item into a folder below the installed-skills root, or removes that folder, and
 * keeps the catalog's status entry in step. An install resolves the source inside the repository
 * cache, passes the licence and scan gates, fills a staging folder with the copy and its
 * provenance, and records the status last. Install and uninstall both take their target from
 * destination, so one id leads to one folder for both. Enabling and disabling change only the
 * status entry.
 */
#include "pavo_runtime/skills/catalog_installer.h"

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_runtime/skills/errors.h"
#include "pavo_runtime/skills/security.h"
#include "pavo_runtime/skills/tree_copy.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;

namespace pavo_runtime::skills {
namespace {

// A missing field throws NotFoundError with the bare field name as its text. A field that is
// present goes through to_str, whatever its type.
std::string required_text(const Dict& item, std::string_view field) {
    const Value* v = item.find(field);
    if (!v) throw pavo_base::NotFoundError(std::string(field));
    return pavo_base::to_str(*v);
}

// An absent field becomes null, so the provenance file has the same keys for each skill. The value
// is passed on unconverted and need not be text.
Value text_or_null(const Dict& item, std::string_view field) {
    const Value* v = item.find(field);
    return v ? *v : Value();
}

} // namespace

IsolatedSkillInstaller::IsolatedSkillInstaller(SkillCatalog& c, std::optional<CatalogPaths> p)
    : catalog(c), paths(p ? *p : c.paths) {}

std::string IsolatedSkillInstaller::cache_name(const std::string& source_id) {
    // The three sources whose cache folder is named explicitly keep their id.
    return source_id;
}

// "a:b" becomes "a__b". Other characters, "/" and ".." included, pass through unchanged, so
// destination has to check the resulting path.
std::string IsolatedSkillInstaller::folder_name(const std::string& skill_id) {
    std::string out;
    for (char c : skill_id) {
        if (c == ':') out += "__";
        else out += c;
    }
    return out;
}

// Both sides are made absolute and resolved the same way before they are compared.
// weakly_canonical accepts a last part that does not exist yet, as on a first install.
fs::path IsolatedSkillInstaller::destination(const std::string& skill_id) const {
    const fs::path root = fs::weakly_canonical(fs::absolute(paths.installed_skills));
    const fs::path dest = fs::weakly_canonical(fs::absolute(paths.installed_skills / folder_name(skill_id)));
    // An id of ".." would resolve to the root's parent. It must stop here, because uninstall
    // removes whatever folder is returned.
    if (!strictly_inside(dest, root))
        throw pavo_base::ArgumentError("install destination is outside the installed skills root: " + dest.string());
    return dest;
}

fs::path IsolatedSkillInstaller::install(const std::string& skill_id, InstallApprovals approvals) {
    const Dict item = catalog.get(skill_id);
    const std::string source_id = required_text(item, "source_id");
    const std::string source_path = required_text(item, "source_path");
    fs::path repo = paths.repo_cache / source_id;
    if (!fs::is_directory(repo)) repo = paths.repo_cache / cache_name(source_id);

    // Resolved without requiring existence, so a missing source is reported as MissingFileError
    // with its path and not as a filesystem_error.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(repo / source_path));
    if (!fs::exists(resolved)) throw MissingFileError(resolved.string());
    // A source path that leads out of its repository (through ".." or a link)
    // would copy whatever it names into the user's skills.
    std::error_code ec;
    const fs::path repo_real = fs::canonical(repo, ec);
    // Equality is allowed because a source path of "." names the whole repository.
    if (ec || !(resolved == repo_real || strictly_inside(resolved, repo_real)))
        throw pavo_base::ArgumentError("skill source path leaves its repository: " + source_path);

    const Value license_value = item.get("license");
    // Anything but a non-empty object becomes an empty object, so as_dict is not called on another
    // type and the provenance holds an object.
    const Dict license = license_value.is_dict() && !license_value.as_dict().empty() ? license_value.as_dict() : Dict();
    if (license.get("status") == Value("unknown") && !approvals.approve_unknown_license)
        throw PermissionError("license is unknown; explicit approval is required");

    // A source path may name a file: for "skills/a/SKILL.md" the whole folder "skills/a" is
    // scanned and copied.
    const fs::path source_folder = fs::is_regular_file(resolved) ? resolved.parent_path() : resolved;
    const Dict scan = static_security_scan(source_folder);
    if (scan.get("executable_file_count").as_int() != 0 && !approvals.approve_executable_code)
        throw PermissionError("executable files require a reviewed security approval");

    // The root is made before destination resolves it, so the check runs against a folder that
    // exists.
    fs::create_directories(paths.installed_skills);
    const fs::path dest = destination(skill_id);

    const Dict provenance{{"schema_version", 1},
                          {"skill_id", skill_id},
                          {"repository", text_or_null(item, "repository")},
                          {"commit", text_or_null(item, "commit")},
                          {"source_path", text_or_null(item, "source_path")},
                          {"license", license},
                          {"security_scan", scan}};
    install_staged(dest, [&](const fs::path& staging) {
        copy_skill_tree(source_folder, staging);
        pavo_base::AtomicWriteOptions options;
        options.sync = true;
        options.mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
        // Written after the tree, so a file of this name in the source does not stand in for the
        // real provenance.
        pavo_base::atomic_write_file(staging / ".pavo-install.json",
                                     pavo_base::to_json(provenance, pavo_base::kJsonIndent2Crlf), options);
    });
    // Recorded only after the folder is in place: a failed copy leaves the old status. Installing
    // again also switches an enabled skill off.
    catalog.update_status(skill_id, true, false);
    return dest;
}

void IsolatedSkillInstaller::uninstall(const std::string& skill_id) {
    const fs::path dest = destination(skill_id);
    // symlink_status also sees a dangling link, which weakly_canonical leaves unresolved. If
    // nothing is there, the status is still cleared below.
    if (fs::exists(fs::symlink_status(dest))) fs::remove_all(dest);
    catalog.update_status(skill_id, false, false);
}

// The nullopt leaves the installed flag as it is; update_status refuses a skill that is not
// installed.
void IsolatedSkillInstaller::enable(const std::string& skill_id) {
    catalog.update_status(skill_id, std::nullopt, true);
}

void IsolatedSkillInstaller::disable(const std::string& skill_id) {
    catalog.update_status(skill_id, std::nullopt, false);
}

} // namespace pavo_runtime::skills
