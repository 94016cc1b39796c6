// Who may change an installation, which decides whether it updates itself.
// The package manager owns a program folder whose program its database lists:
// that installation is updated by it alone, never rewritten here (as root
// the updater could, and dpkg would then describe files that are no longer
// there). A folder that is not listed and that this user can replace (the
// folder and the one it lies in writable: the update swaps it by a rename in
// its parent) updates itself. Neither: nobody here can update it.
#pragma once

#include <filesystem>
#include <functional>

namespace pavo_update {

enum class InstallationOwner { package_manager, user, nobody };

struct OwnershipProbe {
    // True when the package database lists this file. Default: `dpkg-query
    // -S <file>` succeeds (no dpkg: nothing is listed).
    std::function<bool(const std::filesystem::path& file)> listed_by_package_manager;
    static OwnershipProbe defaults();
};

InstallationOwner installation_owner(const std::filesystem::path& program_folder,
                                     const OwnershipProbe& probe = OwnershipProbe::defaults());

} // namespace pavo_update
