#include "pavo_update/installation_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "pavo_process/owned_process.h"

namespace fs = std::filesystem;

namespace pavo_update {
namespace {

bool writable(const fs::path& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool dpkg_lists(const fs::path& file) {
    pavo_process::ProcessOptions options;
    options.argv = {"dpkg-query", "--search", file.string()};
    options.stdin_stream = pavo_process::Stream::null_device();
    options.stdout_stream = pavo_process::Stream::null_device();
    options.stderr_stream = pavo_process::Stream::null_device();
    try {
        // It reads every package's file list: a fraction of a second.
        return pavo_process::OwnedProcess::spawn(options)->wait(30) == 0;
    } catch (const std::system_error&) {
        return false; // no dpkg on this system: no package lists the program
    } catch (const pavo_process::ProcessTimeout&) {
        return false;
    }
}

} // namespace

OwnershipProbe OwnershipProbe::defaults() {
    return OwnershipProbe{dpkg_lists};
}

InstallationOwner installation_owner(const fs::path& program_folder, const OwnershipProbe& probe) {
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::absolute(program_folder), ec);
    if (ec) folder = program_folder;
    // The program file itself is what a package lists (its folder may be
    // shared with other packages' files).
    if (probe.listed_by_package_manager && probe.listed_by_package_manager(folder / "pavo"))
        return InstallationOwner::package_manager;
    if (writable(folder) && writable(folder.parent_path())) return InstallationOwner::user;
    return InstallationOwner::nobody;
}

} // namespace pavo_update
