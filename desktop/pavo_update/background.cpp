/*
 * Carries an update from one run of the program to the next through two JSON files in a state
 * folder of its own for each installation. stage_update leaves pending.json; launch_pending reads
 * it at close, drops it when it is not newer than the running release, and otherwise starts a copy
 * of the updater and records its pid in install-state.json. guard_installation reads that record
 * at the next start and holds the start back only while the recorded process is still the updater.
 * The steps meet only when given the same installation folder.
 */
#include "pavo_update/background.h"

#include <unistd.h>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_update/file_digest.h"
#include "pavo_update/spawn.h"
#include "pavo_version/pavo_version.h"
#include "pavo_base/errors.h"

namespace fs = std::filesystem;

namespace pavo_update {
namespace {

using pavo_base::Dict;
using pavo_base::Value;

// Written whole or not at all: a reader never meets half a file.
void write_whole(const fs::path& target, std::string_view text) {
    pavo_base::atomic_write_file(target, text, {.create_parents = false});
}

// Takes a pid stored as a JSON number or as a string of digits. The limit of nine digits keeps
// std::stol in range, so a longer string, a sign or an empty string gives nothing instead of an
// exception.
std::optional<long> pid_of(const Value& v) {
    if (v.is_int()) return static_cast<long>(v.as_int());
    if (!v.is_string()) return std::nullopt;
    const std::string& s = v.as_string();
    if (s.empty() || s.size() > 9) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    return std::stol(s);
}

// A missing key throws with the key as its message; a value that is not a string goes through
// to_str instead of being refused.
std::string member_text(const Dict& d, std::string_view key) {
    const Value* v = d.find(key);
    if (!v) throw InvalidValueError(std::string(key));
    return pavo_base::to_str(*v);
}

} // namespace

fs::path resolved_path(const fs::path& p) {
    // weakly_canonical accepts a path whose last parts do not exist. The trailing slash goes
    // because the text is hashed: "/opt/pavo/" and "/opt/pavo" must lead to one state folder.
    fs::path out = fs::weakly_canonical(fs::absolute(p));
    std::string text = out.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

BackgroundContext BackgroundContext::defaults() {
    return BackgroundContext{pavo_data::PavoDataPaths::defaults().updates, std::string(pavo_version::APP_VERSION),
                             [](const std::vector<std::string>& argv) { return start_detached(argv); }};
}

std::string installation_identity(const fs::path& install_dir) {
    // Linux paths are case-sensitive: two spellings are two folders.
    return small_sha256(resolved_path(install_dir).string()).substr(0, 20);
}

fs::path update_paths(const fs::path& install_dir, const BackgroundContext& context) {
    fs::path folder = context.updates / installation_identity(install_dir);
    fs::create_directories(folder);
    return folder;
}

void stage_update(const fs::path& package, const VersionConfig& config, const fs::path& install_dir,
                  const BackgroundContext& context) {
    fs::path folder = update_paths(install_dir, context);
    // The package path is stored resolved, since it is used in a later step that may have another
    // working directory. An earlier pending record is replaced.
    Dict record{{"package", resolved_path(package).string()}, {"config", config.as_dict()}};
    pavo_base::atomic_write_file(folder / "pending.json", pavo_base::to_json(record), {.create_parents = false});
}

std::optional<pid_t> launch_pending(const fs::path& install_dir, const BackgroundContext& context) {
    fs::path folder = update_paths(install_dir, context);
    fs::path pending = folder / "pending.json";
    std::error_code ec;
    if (!fs::is_regular_file(pending, ec)) return std::nullopt;
    auto bytes = pavo_base::read_file_bytes(pending);
    if (!bytes) throw fs::filesystem_error("read", pending, bytes.error());
    auto parsed = pavo_base::parse_json(*bytes);
    if (!parsed) throw InvalidValueError(parsed.error().message);
    if (!parsed->is_dict()) throw InvalidValueError("pending.json");
    const Dict& record = parsed->as_dict();
    const Value* config_value = record.find("config");
    if (!config_value || !config_value->is_dict()) throw InvalidValueError("config");
    const Dict& config = config_value->as_dict();
    // With 2.1 pending and 2.1 running the comparison gives 0 and the record goes. Starting the
    // updater below leaves the record in place, so a later close can try again while the old
    // release still runs.
    if (compare_versions(member_text(config, "latest_version"), context.app_version) <= 0) {
        fs::remove(pending, ec);
        return std::nullopt;
    }
    fs::path package = member_text(record, "package");
    if (pavo_base::lower(package.extension().string()) != ".zip")
        throw InvalidValueError("后台自动更新需要完整 ZIP 更新包。");
    fs::path target = resolved_path(install_dir);
    // The updater runs from the state folder, outside the folder it replaces,
    // a copy with the shipped file's permissions and time.
    const fs::path shipped = target / "install" / kUpdaterName;
    fs::path worker = folder / kUpdaterName;
    // An updater left by an earlier update is overwritten. guard_installation recognises the
    // running copy by this file name and starts the same copy for the progress window.
    fs::copy_file(shipped, worker, fs::copy_options::overwrite_existing);
    fs::permissions(worker, fs::status(shipped).permissions());
    fs::last_write_time(worker, fs::last_write_time(shipped));
    // Read before the start, so a record without a digest throws while no updater runs yet.
    std::string sha256 = member_text(config, "sha256");
    pid_t pid = context.start({worker.string(), "--target", target.string(), "--package", package.string(), "--sha256",
                               sha256, "--wait-pid", std::to_string(::getpid()), "--state-root", folder.string()});
    // Written after the start because the pid is known only then; when the start throws, no new
    // state is left behind.
    write_install_state(folder, Dict{{"status", "waiting"}, {"progress", 0}, {"pid", static_cast<long long>(pid)}});
    return pid;
}

bool installation_under_way(std::string_view status) {
    return status == "waiting" || status == "installing" || status == "rollback";
}

void write_install_state(const fs::path& state_folder, const Dict& state) {
    write_whole(state_folder / "install-state.json", pavo_base::to_json(state));
}

// A missing file, broken JSON or JSON that is no object all give nothing, whereas launch_pending
// throws on a malformed pending.json.
std::optional<Dict> read_install_state(const fs::path& state_folder) {
    auto bytes = pavo_base::read_file_bytes(state_folder / "install-state.json");
    if (!bytes) return std::nullopt;
    auto parsed = pavo_base::parse_json(*bytes, {.skip_bom = true});
    if (!parsed || !parsed->is_dict()) return std::nullopt;
    return parsed->as_dict();
}

bool guard_installation(const fs::path& install_dir, const BackgroundContext& context) {
    fs::path folder = update_paths(install_dir, context); // a failure here reaches start-up
    try {
        auto state = read_install_state(folder);
        if (!state || !installation_under_way(pavo_base::to_str(state->get("status")))) return false;
        auto pid = pid_of(state->get("pid"));
        // A state left at "installing" by an updater that has died does not block the program.
        if (!pid || !process_alive(*pid)) return false;
        // A recorded pid that the system has given to another program since
        // does not hold the start back.
        if (fs::path(process_program(*pid)).filename() != kUpdaterName) return false;
        // The start is held only once the updater's progress window is on
        // its way: a start that would show nothing goes on as usual.
        start_detached({(folder / kUpdaterName).string(), "--state-root", folder.string(), "--progress-only"});
        return true;
    } catch (const std::exception& e) {
        // Unreadable state, a process that cannot be asked, a progress window
        // that cannot start: the program starts normally, nothing said.
        pavo_base::drop_error(e, "the start goes on when no installation can be shown under way");
        return false;
    }
}

} // namespace pavo_update
