/*
 * Measures a clone folder while git fills it and throws CloneRefused once a size, entry or time
 * bound is passed. git_step hands the runner a callback to the watch, which checks the clock on
 * each call and walks the folder only when the next walk is due. A last walk follows a run that
 * succeeded. A file too large for git to allocate is caught separately, through the text of git's
 * own error, since it fails before it reaches the disk.
 */
#include "pavo_runtime/skills/clone_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "pavo_runtime/skills/tree_copy.h"

namespace fs = std::filesystem;

namespace pavo_runtime::skills {
namespace {

// A value equal to its bound still passes; only more than the bound is refused.
bool past(const CloneTally& t, const CloneBounds& b) {
    return t.tree_bytes > b.tree_bytes || t.git_bytes > b.git_bytes || t.tree_entries > b.entries ||
           t.git_entries > b.entries;
}

constexpr double MIB = 1048576.0;

// The two phrases must come in this order, with other text allowed between them.
bool is_allocation_refusal(std::string_view text) {
    const size_t at = text.find("attempting to allocate");
    return at != std::string_view::npos && text.find("over limit", at) != std::string_view::npos;
}

} // namespace

// A cap of 50 gives 52428800 bytes for the tree and 85983232 for git's folder, which is 32 MiB
// more. The time bound keeps its default.
CloneBounds CloneBounds::for_cap(double cap_mb) {
    CloneBounds b;
    b.cap_mb = cap_mb;
    b.tree_bytes = static_cast<std::uintmax_t>(cap_mb * MIB);
    b.git_bytes = b.tree_bytes + CLONE_GIT_OVERHEAD_BYTES;
    b.entries = pavo_runtime::skills::MAX_SKILL_TREE_ENTRIES;
    return b;
}

std::string oversize_message(double size_mb, double cap_mb) {
    char text[160];
    std::snprintf(text, sizeof text, "Skill 过大，未安装：%.1f MB，超过上限 %g MB（设置项 max_skill_size_mb）", size_mb,
                  cap_mb);
    return text;
}

std::string oversize_file_message(double cap_mb) {
    return fmt::format("Skill 过大，未安装：仓库中有文件超过上限 {:g} MB（设置项 max_skill_size_mb）", cap_mb);
}

// The first walk is due at once. started_ is declared before next_walk_, so it is set by the time
// it is copied.
CloneWatch::CloneWatch(fs::path folder, CloneBounds bounds)
    : folder_(std::move(folder)), bounds_(bounds), started_(Clock::now()), next_walk_(started_) {}

CloneTally CloneWatch::tally(const fs::path& folder, const CloneBounds& bounds) {
    CloneTally t;
    // Folders still to list, each with whether it lies in git's folder. Git
    // renames and removes files as it works: what vanishes is passed over.
    std::vector<std::pair<fs::path, bool>> pending{{folder, false}};
    while (!pending.empty() && !past(t, bounds)) {
        // Moved out before pop_back destroys the element; the loop below also appends to the same
        // vector.
        auto [dir, in_git] = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            // A link counts as one entry but is neither entered nor sized, so it cannot lead the
            // walk out of the folder or into a loop.
            const fs::file_status st = it->symlink_status(entry_ec);
            if (entry_ec) continue;
            // Only a ".git" directly in the clone folder starts git's side; one deeper down, as in
            // "sub/.git", counts as tree.
            const bool git_side = in_git || (dir == folder && it->path().filename() == ".git");
            (git_side ? t.git_entries : t.tree_entries) += 1;
            if (fs::is_directory(st)) {
                pending.emplace_back(it->path(), git_side);
            } else if (fs::is_regular_file(st)) {
                const std::uintmax_t size = it->file_size(entry_ec);
                if (!entry_ec) (git_side ? t.git_bytes : t.tree_bytes) += size;
            }
            if (past(t, bounds)) break;
        }
    }
    return t;
}

void CloneWatch::operator()() {
    const Clock::time_point now = Clock::now();
    // Tested before the walk interval, so a timeout is noticed even between walks.
    if (std::chrono::duration<double>(now - started_).count() > bounds_.seconds)
        throw CloneRefused(fmt::format("Skill 下载超时，未安装：超过 {} 秒", bounds_.seconds));
    if (now < next_walk_) return;
    check_now();
}

void CloneWatch::check_now() {
    const Clock::time_point now = Clock::now();
    const CloneTally t = tally(folder_, bounds_);
    // A walk that takes long is made less often, so the watch costs at most
    // about a fifth of the time.
    const auto cost = Clock::now() - now;
    // Counted from the start of the walk: one of 10 ms is followed by the next after 100 ms, one
    // of 50 ms after 200 ms.
    next_walk_ = now + std::max<Clock::duration>(std::chrono::milliseconds(100), cost * 4);
    if (t.tree_entries > bounds_.entries || t.git_entries > bounds_.entries)
        throw CloneRefused(pavo_runtime::skills::skill_tree_too_large_message());
    // The walk stopped at the first excess, so the size shown is what was counted up to then, not
    // the whole clone.
    if (t.tree_bytes > bounds_.tree_bytes)
        throw CloneRefused(oversize_message(static_cast<double>(t.tree_bytes) / MIB, bounds_.cap_mb));
    if (t.git_bytes > bounds_.git_bytes)
        throw CloneRefused(oversize_message(static_cast<double>(t.git_bytes) / MIB, bounds_.cap_mb));
}

void CloneWatch::note(const std::string& line) {
    // Once set, the flag stays, so the lines git prints after the refusal do not hide it.
    allocation_refused_ = allocation_refused_ || is_allocation_refusal(line);
}

void CloneWatch::git_step(std::vector<std::string> cmd, const GitRun& run) {
    // Placed after the program name and before the subcommand, where git takes its global options;
    // cmd must not be empty.
    cmd.insert(cmd.begin() + 1, {"-c", "core.bigFileThreshold=1024g"});
    const pavo_process::EnvSettings env{{"GIT_ALLOC_LIMIT", std::to_string(bounds_.git_bytes)}};
    try {
        run(cmd, env, [this] { (*this)(); });
    } catch (const ProcessError& e) {
        if (allocation_refused_ || is_allocation_refusal(e.what()))
            throw CloneRefused(oversize_file_message(bounds_.cap_mb));
        throw;
    }
    check_now();
}

} // namespace pavo_runtime::skills
