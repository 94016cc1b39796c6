/*
 * Copies a folder tree without following links out of it, and swaps a finished copy into place.
 * One recursive walk shares the canonical root, the chain of open folders, the running budget and
 * the failure list, so limits and errors cover the whole tree. Installing is separate: the
 * caller's function fills a staging folder, then renames put it in place.
 */
#include "pavo_runtime/skills/tree_copy.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace pavo_runtime::skills {
namespace {

// `stack` holds the resolved folders being copied, so a link back to one of
// them (a loop) is left out.
using SkipName = std::function<bool(const std::string&)>;

// What the copy has taken so far; past either bound the copy stops.
struct Budget {
    std::size_t entries = 0;
    std::uintmax_t bytes = 0;
    void take(std::uintmax_t size) {
        // Compares with the room left instead of adding first, so a huge size cannot wrap the sum.
        // The root folder counts as an entry: the 20000th entry is accepted, the 20001st throws.
        if (++entries > MAX_SKILL_TREE_ENTRIES || size > MAX_SKILL_TREE_BYTES - bytes)
            throw SkillTreeTooLarge(skill_tree_too_large_message());
        bytes += size;
    }
};

// The files that could not be copied, each with its path inside the tree and
// the reason; the copy goes on past them.
using Failures = std::vector<std::string>;

void copy_folder(const fs::path& from, const fs::path& to, const fs::path& root, std::set<fs::path>& stack,
                 const SkipName& skip, Budget& budget, Failures& failed) {
    budget.take(0);
    fs::create_directory(to);
    // Owner access is added because a read-only source folder would give a copy that cannot be
    // filled.
    fs::permissions(to, fs::status(from).permissions() | fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(from)) {
        if (skip && skip(entry.path().filename().string())) continue;
        const fs::path target_path = to / entry.path().filename();
        fs::path real = entry.path();
        fs::file_status st = entry.symlink_status();
        if (fs::is_symlink(st)) {
            std::error_code ec;
            real = fs::canonical(entry.path(), ec);
            if (ec || !strictly_inside(real, root)) continue; // dangling or leading out
            st = fs::status(real, ec);
            if (ec) continue;
        }
        if (fs::is_directory(st)) {
            const fs::path resolved = fs::canonical(real);
            if (stack.contains(resolved)) continue;
            stack.insert(resolved);
            copy_folder(real, target_path, root, stack, skip, budget, failed);
            // Only folders on the current path stay listed, so two links to one folder each get a
            // full copy and only a loop is cut.
            stack.erase(resolved);
        } else if (fs::is_regular_file(st)) {
            budget.take(fs::file_size(real));
            std::error_code ec;
            if (fs::copy_file(real, target_path, ec); !ec)
                fs::last_write_time(target_path, fs::last_write_time(real, ec), ec);
            if (ec)
                failed.push_back(entry.path().lexically_relative(root).generic_string() + "（" + ec.message() + "）");
        }
    }
}

std::string random_suffix() {
    // The process id separates processes and the counter separates calls within one, as in
    // 4242.0.1a2b3c4d.
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    return fmt::format("{}.{}.{:08x}", ::getpid(), counter++, device());
}

} // namespace

std::string skill_tree_too_large_message() {
    return fmt::format("技能文件夹过大（超过 {} 个条目或 {} MB），已停止复制。", MAX_SKILL_TREE_ENTRIES,
                       MAX_SKILL_TREE_BYTES >> 20);
}

bool is_install_work_folder(const std::string& name) {
    return name.starts_with(".") &&
           (name.find(".staging-") != std::string::npos || name.find(".old-") != std::string::npos);
}

// Compares path parts, not characters: /a/bc against /a/b gives ../bc and is refused, while a
// child named ..x passes.
bool strictly_inside(const fs::path& path, const fs::path& root) {
    const fs::path rel = path.lexically_relative(root);
    if (rel.empty() || rel == ".") return false;
    return *rel.begin() != "..";
}

void copy_skill_tree(const fs::path& source, const fs::path& destination, const SkipName& skip) {
    // Link targets are compared as canonical paths, so the root must be canonical too.
    const fs::path root = fs::canonical(source);
    std::set<fs::path> stack{root};
    Budget budget;
    Failures failed;
    copy_folder(root, destination, root, stack, skip, budget, failed);
    if (!failed.empty()) throw SkillTreeCopyError(skill_tree_copy_failed_message(failed));
}

std::string skill_tree_copy_failed_message(const std::vector<std::string>& files) {
    return fmt::format("技能文件未能全部复制（{} 个）：{}", files.size(), fmt::join(files, "；"));
}

void install_staged(const fs::path& destination, const std::function<void(const fs::path&)>& fill) {
    const fs::path parent = destination.parent_path();
    const std::string name = destination.filename().string();
    // Staging sits beside the destination because a rename cannot cross file systems.
    const fs::path staging = parent / ("." + name + ".staging-" + random_suffix());
    const fs::path aside = parent / ("." + name + ".old-" + random_suffix());
    try {
        fill(staging);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(staging, ec);
        throw;
    }
    std::error_code ec;
    // Looks at the entry itself, so even a dangling link counts as an earlier copy and is moved
    // aside.
    const bool had_old = fs::exists(fs::symlink_status(destination, ec));
    try {
        if (had_old) fs::rename(destination, aside);
        fs::rename(staging, destination);
    } catch (...) {
        // Puts the earlier copy back only when the name is free; if the first rename failed, it
        // never moved.
        if (had_old && !fs::exists(fs::symlink_status(destination, ec))) fs::rename(aside, destination, ec);
        fs::remove_all(staging, ec);
        throw;
    }
    if (had_old) fs::remove_all(aside, ec);
}

} // namespace pavo_runtime::skills
