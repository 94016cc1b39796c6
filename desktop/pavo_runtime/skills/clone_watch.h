// How far a skill's Git clone may grow while git runs. A repository is
// refused as soon as its clone passes a bound, not after git has written all
// of it: the checked-out files against the skill size setting, git's own
// folder against the same plus room for its bookkeeping, the entries on
// either side against the tree copy's entry bound, and the whole download
// against a total time. Past a bound git's process group is ended by the
// runner and the caller removes the partial clone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_process/environment.h"
#include "pavo_runtime/skills/store_git.h"

namespace pavo_runtime::skills {

// The room git's folder has beyond the skill's own size: the index, the
// hooks and the commits and folder records of a depth-1 pack.
inline constexpr std::uintmax_t CLONE_GIT_OVERHEAD_BYTES = std::uintmax_t{32} << 20;
inline constexpr double SKILL_CLONE_TIMEOUT_SECONDS = 600;

struct CloneBounds {
    double cap_mb = 0;             // the skill size setting, for the refusal text
    std::uintmax_t tree_bytes = 0; // checked-out files (everything outside .git)
    std::uintmax_t git_bytes = 0;  // the .git folder
    std::size_t entries = 0;       // files and folders, on each side
    double seconds = SKILL_CLONE_TIMEOUT_SECONDS;
    // The bounds of a skill size setting of `cap_mb` megabytes.
    static CloneBounds for_cap(double cap_mb);
};

// A clone past a bound; the text is the one the user sees.
class CloneRefused : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

// "Skill 过大，未安装：<size> MB，超过上限 <cap> MB（设置项 max_skill_size_mb）":
// a tree past the cap.
std::string oversize_message(double size_mb, double cap_mb);
// "Skill 过大，未安装：仓库中有文件超过上限 <cap> MB（设置项 max_skill_size_mb）".
std::string oversize_file_message(double cap_mb);

// What a clone folder holds, counted without following links.
struct CloneTally {
    std::uintmax_t tree_bytes = 0, git_bytes = 0;
    std::size_t tree_entries = 0, git_entries = 0;
};

// A run watch (store_git.h) over `folder`: the time is counted from the
// watch's construction, so one watch held over several git runs bounds them
// together. Calling it throws CloneRefused past a bound; the folder is walked
// at most every 100 ms (less often when a walk itself takes long), and a walk
// stops once a bound is passed.
class CloneWatch {
public:
    CloneWatch(std::filesystem::path folder, CloneBounds bounds);
    void operator()();
    // The same, walking the folder now (after a run, which may have ended
    // between two walks).
    void check_now();

    // One git run of the clone. `run` starts git with the command it is given
    // (`cmd` with git told to take each file's contents in one allocation),
    // the environment (that allocation limited to the bound of git's folder,
    // so a file that inflates past it is refused before git inflates it) and
    // this watch; afterwards the folder is looked at once more. Git's refusal
    // of the allocation, in a line handed to `note` or in the text of the
    // ProcessError that `run` throws, becomes CloneRefused.
    using GitRun = std::function<void(const std::vector<std::string>& cmd, const pavo_process::EnvSettings& env,
                                      const RunWatch& watch)>;
    void git_step(std::vector<std::string> cmd, const GitRun& run);
    void note(const std::string& line);
    // One walk of the folder, stopping past `bounds`.
    static CloneTally tally(const std::filesystem::path& folder, const CloneBounds& bounds);

private:
    using Clock = std::chrono::steady_clock;
    std::filesystem::path folder_;
    CloneBounds bounds_;
    Clock::time_point started_;
    Clock::time_point next_walk_;
    bool allocation_refused_ = false;
};

} // namespace pavo_runtime::skills
