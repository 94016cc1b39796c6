/*
 * Builds the updated installation beside the running one and exchanges the two folders in a single
 * rename. swap_in drives it: link_tree clones the installation into next, overlay moves the
 * package's files over the clone, and the exchange then leaves the old folder under the name next,
 * to be renamed previous. The clone shares its files with the live installation through hard
 * links, so files in it are replaced by name and not opened for writing. The package source is
 * used up by the move.
 */
#include "updater/swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace updater {
namespace {

// Reads errno, so it has to be called straight after the failed system call.
[[noreturn]] void fail(const char* what, const fs::path& a, const fs::path& b = {}) {
    throw fs::filesystem_error(what, a, b, std::error_code(errno, std::generic_category()));
}

// A copy of `from` at `to` made of hard links (a copy where linking is refused).
void link_tree(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) fail("lstat", from);
    // mkdir refuses an existing folder, so the target must be gone before the call; swap_in clears
    // next for this.
    if (::mkdir(to.c_str(), st.st_mode & 07777) != 0) fail("mkdir", to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const fs::path& src = entry.path();
        const fs::path dst = to / src.filename();
        fs::file_status s = entry.symlink_status();
        // Tested first and on the entry's own status, so a link to a folder is recreated as a link
        // and not descended into.
        if (fs::is_symlink(s)) {
            fs::create_symlink(fs::read_symlink(src), dst);
        } else if (fs::is_directory(s)) {
            link_tree(src, dst);
        } else if (fs::is_regular_file(s)) {
            if (::link(src.c_str(), dst.c_str()) != 0) {
                // Another file system, a refused link or a full link count leads to a real copy;
                // other errors end the run.
                if (errno != EXDEV && errno != EPERM && errno != EMLINK) fail("link", src, dst);
                fs::copy_file(src, dst);
                fs::permissions(dst, s.permissions());
            }
        }
    }
}

void remove_entry(const fs::path& p) {
    fs::file_status s = fs::symlink_status(p);
    if (!fs::exists(s) && !fs::is_symlink(s)) return;
    // The status is that of the name itself, so a link to a folder loses only the link and not the
    // folder's contents.
    if (fs::is_directory(s)) fs::remove_all(p);
    else fs::remove(p);
}

// Moves the package's files into the assembled tree, top-down.
void overlay(const fs::path& source, const fs::path& tree) {
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        const fs::path dst = tree / entry.path().filename();
        fs::file_status here = fs::symlink_status(dst);
        if (entry.is_directory()) {
            // A link or file of that name gives way to a real folder.
            if (!fs::is_directory(here) || fs::is_symlink(here)) {
                remove_entry(dst);
                fs::create_directory(dst);
            }
            overlay(entry.path(), dst);
            continue;
        }
        // rename cannot put a file over a folder, so a folder of that name has to go first.
        if (fs::is_directory(here) && !fs::is_symlink(here)) fs::remove_all(dst);
        // rename replaces the name itself: an old link is not followed.
        if (::rename(entry.path().c_str(), dst.c_str()) != 0) fail("rename", entry.path(), dst);
    }
}

} // namespace

fs::path stage_root_for(const fs::path& install_dir) {
    // A trailing slash leaves an empty filename: "/opt/pavo/" is taken as "/opt/pavo" and gives
    // "/opt/.pavo.pavo-update".
    fs::path dir = install_dir.filename().empty() ? install_dir.parent_path() : install_dir;
    return dir.parent_path() / ("." + dir.filename().string() + ".pavo-update");
}

fs::path package_source(const fs::path& unpacked) {
    std::vector<fs::directory_entry> top;
    for (const fs::directory_entry& e : fs::directory_iterator(unpacked)) top.push_back(e);
    if (top.size() == 1 && top[0].is_directory() && !top[0].is_symlink()) return top[0].path();
    return unpacked;
}

void swap_in(const fs::path& install_dir, const fs::path& source, const fs::path& stage_root) {
    const fs::path next = stage_root / "next", previous = stage_root / "previous";
    fs::create_directories(stage_root);
    // An interrupted run may have left a partial tree here.
    remove_entry(next);
    link_tree(install_dir, next);
    overlay(source, next);
    // The last rename cannot replace a folder that has contents, so the older backup goes before
    // the exchange.
    remove_entry(previous);
    if (::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) != 0)
        fail("renameat2", next, install_dir);
    if (::rename(next.c_str(), previous.c_str()) != 0) fail("rename", next, previous);
}

} // namespace updater
