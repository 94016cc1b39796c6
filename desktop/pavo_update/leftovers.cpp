#include "pavo_update/leftovers.h"

#include <set>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_update/spawn.h"
#include "pavo_update/version_config.h"
#include "pavo_base/errors.h"

namespace fs = std::filesystem;

namespace pavo_update {
namespace {

bool newer_than(const std::string& version, const std::string& running) {
    try {
        return compare_versions(version, running) > 0;
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "a version this release cannot order is left alone");
        return true; // not a version this release can order: left alone
    }
}

// The package a state folder's pending update names, and its version.
struct Pending {
    fs::path package;
    std::string version;
};

std::optional<Pending> pending_of(const fs::path& state_folder) {
    auto bytes = pavo_base::read_file_bytes(state_folder / "pending.json");
    if (!bytes) return std::nullopt;
    auto parsed = pavo_base::parse_json(*bytes);
    if (!parsed || !parsed->is_dict()) return std::nullopt;
    const pavo_base::Value package = parsed->get("package");
    const pavo_base::Value config = parsed->get("config");
    if (!package.is_string() || !config.is_dict()) return std::nullopt;
    const pavo_base::Value version = config.get("latest_version");
    return Pending{fs::path(package.as_string()), version.is_string() ? version.as_string() : std::string()};
}

// A check ends silently whatever fails; a file that stays is tried again at
// the next start or check.
void remove_file(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

// The updater copy is in use while an installation runs (or its progress
// window shows, which the guard starts only then).
bool installation_running(const fs::path& state_folder) {
    auto state = read_install_state(state_folder);
    if (!state || !installation_under_way(pavo_base::to_str(state->get("status")))) return false;
    const pavo_base::Value pid = state->get("pid");
    return !pid.is_int() || process_alive(static_cast<long>(pid.as_int()));
}

} // namespace

std::optional<std::string> update_file_version(const std::string& name) {
    if (!name.starts_with("pavo-")) return std::nullopt;
    std::string rest = name;
    if (const auto bad = rest.find(".part.bad-"); bad != std::string::npos) rest.resize(bad);
    else if (rest.ends_with(".part")) rest.resize(rest.size() - 5);
    const std::string ext = pavo_base::lower(rest.size() >= 4 ? rest.substr(rest.size() - 4) : std::string());
    if (ext != ".zip" && ext != ".exe") return std::nullopt;
    std::string version = rest.substr(5, rest.size() - 9);
    if (version.empty()) return std::nullopt;
    return version;
}

void clear_update_leftovers(const fs::path& install_dir, const BackgroundContext& context,
                            const std::optional<std::string>& downloading) {
    std::error_code ec;
    if (!fs::is_directory(context.updates, ec)) return;
    const fs::path own_state = update_paths(install_dir, context);
    // This installation's pending update that is installed (or passed) is
    // done with; its package then goes with the others below.
    if (auto pending = pending_of(own_state); pending && !newer_than(pending->version, context.app_version))
        remove_file(own_state / "pending.json");
    if (fs::exists(own_state / kUpdaterName, ec) && !installation_running(own_state))
        remove_file(own_state / kUpdaterName);

    std::set<fs::path> named;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(context.updates, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind)) {
            if (auto pending = pending_of(it->path())) named.insert(fs::weakly_canonical(pending->package, kind));
        } else if (it->is_regular_file(kind)) {
            files.push_back(it->path());
        }
    }
    for (const fs::path& file : files) {
        const auto version = update_file_version(file.filename().string());
        if (!version) continue;
        std::error_code resolve;
        if (named.contains(fs::weakly_canonical(file, resolve))) continue;
        const bool passed = !newer_than(*version, context.app_version);
        const bool other = downloading && *version != *downloading;
        if (passed || other) remove_file(file);
    }
}

} // namespace pavo_update
