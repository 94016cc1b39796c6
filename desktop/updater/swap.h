// Putting an unpacked package in place in one step. The new installation is
// assembled beside the old one (same file system): a hard-linked copy of the
// installation, the package's files moved over it (an existing name is
// replaced, never written through), then the two folders change places with
// one renameat2(RENAME_EXCHANGE). Files the package lacks survive; the old
// folder is "previous" in the stage until the new release has started, when
// the updater removes the whole stage.
#pragma once

#include <filesystem>

namespace updater {

// <parent of the installation>/.<name>.pavo-update: the stage of one installation.
std::filesystem::path stage_root_for(const std::filesystem::path& install_dir);

// The folder whose contents the package installs: its one top-level folder
// when it holds nothing else, else the unpacked folder itself.
std::filesystem::path package_source(const std::filesystem::path& unpacked);

// Assembles <stage>/next from the installation and `source`, exchanges it with
// the installation and keeps the old one as <stage>/previous. Throws the file
// system's error; before the exchange the installation is untouched.
void swap_in(const std::filesystem::path& install_dir, const std::filesystem::path& source,
             const std::filesystem::path& stage_root);

} // namespace updater
