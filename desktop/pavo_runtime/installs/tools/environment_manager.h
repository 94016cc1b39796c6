// The optional runtime environments the program can install for itself. The
// one it knows is FFmpeg ("ffmpeg"): ffmpeg and ffprobe from the builds
// repository's newest Linux x64 GPL release, installed under
// <data dir>/runtimes/ffmpeg as one transaction (download with size and digest
// checked, unpacking into a stage, "-version" runs, a manifest, the swap with
// the previous runtime waiting in ffmpeg.rollback, the detector's
// confirmation). status() derives the state afresh; install_async() runs one
// installation per id on a worker of its own.
//
// Kept as a stand-alone install service with the interface above;
// nothing in the program calls it yet.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pavo_jobs/executor.h"
#include "pavo_base/value.h"
#include "pavo_data/data_paths.h"

namespace pavo_runtime::installs::tools::environment_manager {

enum class EnvironmentState { NOT_INSTALLED, DOWNLOADING, INSTALLED, INVALID, FAILED };
std::string_view to_text(EnvironmentState state);

struct RuntimeEnvironmentStatus {
    std::string environment_id;
    EnvironmentState state = EnvironmentState::NOT_INSTALLED;
    std::string label;
    std::string detail;
    double progress = 0.0;
    double speed_mbps = 0.0;
    std::string install_path;
    pavo_base::Dict as_dict() const;
};

using ProgressCallback = std::function<void(const RuntimeEnvironmentStatus&)>;

class RuntimeEnvironmentManager {
public:
    // Creates the data folders and <root>/downloads.
    explicit RuntimeEnvironmentManager(std::optional<pavo_data::PavoDataPaths> data_paths = std::nullopt);
    // Waits for the installations still running.
    ~RuntimeEnvironmentManager();
    RuntimeEnvironmentManager(const RuntimeEnvironmentManager&) = delete;
    RuntimeEnvironmentManager& operator=(const RuntimeEnvironmentManager&) = delete;

    RuntimeEnvironmentStatus status(std::string_view environment_id);
    // True when a worker was started; `completed` gets the final status.
    bool install_async(std::string_view environment_id, ProgressCallback progress, ProgressCallback completed);

    // One DOWNLOADING status of the FFmpeg installation to `callback`.
    void emit(const ProgressCallback& callback, double progress, const std::string& label, const std::string& detail,
              double speed = 0.0) const;
    // The installation itself (blocks; throws the user-facing failure).
    void install_ffmpeg(const ProgressCallback& progress);

    const pavo_data::PavoDataPaths& paths() const { return paths_; }
    const std::filesystem::path& download_root() const { return download_root_; }

private:
    std::filesystem::path install_root() const { return paths_.runtimes / "ffmpeg"; }

    pavo_data::PavoDataPaths paths_;
    std::filesystem::path download_root_;
    std::recursive_mutex lock_;
    std::set<std::string> active_;
    std::map<std::string, std::string> last_failure_;
    std::vector<pavo_jobs::Thread> workers_;
};

} // namespace pavo_runtime::installs::tools::environment_manager
