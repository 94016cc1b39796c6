/*
 * Reports the state of the FFmpeg runtime and runs its installation on a background thread. The
 * state is not stored: status() works it out from the active ids, the last failure text and what
 * is on disk. install_async() marks the id active, and its worker runs install_ffmpeg(), keeps a
 * failure's text, clears the mark and then reports the final status. The lock guards both records
 * and the thread list, and is not held during the installation itself.
 */
#include "pavo_runtime/installs/tools/environment_manager.h"

#include "pavo_base/text.h"
#include "pavo_runtime/media/runtime_resolver.h"

namespace fs = std::filesystem;

namespace pavo_runtime::installs::tools::environment_manager {
namespace {

// Both public calls go through this, so " FFmpeg " and "ffmpeg" share one entry in active_ and
// last_failure_.
std::string normalise(std::string_view id) {
    return pavo_base::lower(pavo_base::strip(id));
}

RuntimeEnvironmentStatus make(std::string id, EnvironmentState state, std::string label, std::string detail,
                              double progress, std::string path) {
    return RuntimeEnvironmentStatus{std::move(id), state, std::move(label), std::move(detail),
                                    progress,      0.0,   std::move(path)};
}

bool has_entries(const fs::path& p) {
    std::error_code ec;
    // When the folder cannot be opened, the iterator made with ec equals the end iterator, so an
    // unreadable folder counts as empty instead of throwing.
    return fs::is_directory(p, ec) && fs::directory_iterator(p, ec) != fs::directory_iterator();
}

} // namespace

std::string_view to_text(EnvironmentState state) {
    switch (state) {
        case EnvironmentState::NOT_INSTALLED: return "not_installed";
        case EnvironmentState::DOWNLOADING: return "downloading";
        case EnvironmentState::INSTALLED: return "installed";
        case EnvironmentState::INVALID: return "invalid";
        case EnvironmentState::FAILED: return "failed";
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer.
    return "invalid";
}

pavo_base::Dict RuntimeEnvironmentStatus::as_dict() const {
    return pavo_base::Dict{{"environment_id", environment_id},
                           {"state", std::string(to_text(state))},
                           {"label", label},
                           {"detail", detail},
                           {"progress", progress},
                           {"speed_mbps", speed_mbps},
                           {"install_path", install_path}};
}

// download_root_ is built from paths_, so paths_ must stay declared before it in the class.
RuntimeEnvironmentManager::RuntimeEnvironmentManager(std::optional<pavo_data::PavoDataPaths> data_paths)
    : paths_(data_paths ? *data_paths : pavo_data::PavoDataPaths::defaults()),
      download_root_(paths_.root / "downloads") {
    paths_.ensure();
    fs::create_directories(download_root_);
}

RuntimeEnvironmentManager::~RuntimeEnvironmentManager() {
    // The workers use this object through their captured pointer, so each must end before the
    // members go. Finished threads also stay in workers_ until here.
    for (pavo_jobs::Thread& t : workers_) t.join();
}

// The order of the checks decides the answer: a running installation hides everything else, and a
// working runtime hides an old failure. A failure text is shown as INVALID when the folder has
// entries and as FAILED when it is empty or absent.
RuntimeEnvironmentStatus RuntimeEnvironmentManager::status(std::string_view environment_id) {
    const std::string id = normalise(environment_id);
    // Copied under the lock so that the detector, which looks at the disk, runs without holding
    // it.
    std::string failure;
    {
        std::lock_guard lock(lock_);
        if (active_.contains(id))
            return make(id, EnvironmentState::DOWNLOADING, "下载中", "正在准备运行环境…", 0.0, "");
        if (auto it = last_failure_.find(id); it != last_failure_.end()) failure = it->second;
    }
    if (id != "ffmpeg") return make(id, EnvironmentState::INVALID, "暂不可安装", "没有经过验证的官方下载器。", 0.0, "");
    const fs::path root = install_root();
    pavo_runtime::media::local::FFmpegRuntimeStatus detected =
        pavo_runtime::media::local::FFmpegRuntimeResolver(root).detect();
    if (detected.available)
        return make(id, EnvironmentState::INSTALLED, "环境已就绪", detected.message, 1.0, root.string());
    if (has_entries(root))
        return make(id, EnvironmentState::INVALID, "修复环境",
                    failure.empty() ? "FFmpeg 目录存在，但缺少可用的 ffmpeg / ffprobe。" : failure, 0.0, root.string());
    if (!failure.empty()) return make(id, EnvironmentState::FAILED, "重试下载", failure, 0.0, root.string());
    return make(id, EnvironmentState::NOT_INSTALLED, "下载环境", "约 150～250 MB，安装到 Pavo 独立数据目录。", 0.0,
                root.string());
}

// A false return has two forms: for an unknown id `completed` is called at once on the caller's
// thread, while for an id already being installed no callback is called.
bool RuntimeEnvironmentManager::install_async(std::string_view environment_id, ProgressCallback progress,
                                              ProgressCallback completed) {
    const std::string id = normalise(environment_id);
    if (id != "ffmpeg") {
        if (completed) completed(status(id));
        return false;
    }
    {
        std::lock_guard lock(lock_);
        if (active_.contains(id)) return false;
        active_.insert(id);
        // A new attempt starts clean; otherwise the text of the last failure could outlive a later
        // success.
        last_failure_.erase(id);
        workers_.push_back(
            pavo_jobs::start_thread([this, id, progress = std::move(progress), completed = std::move(completed)] {
                // Linux limits a thread name to 15 characters; this one has 11.
                pthread_setname_np(pthread_self(), "pavo-ffmpeg");
                try {
                    install_ffmpeg(progress);
                } catch (const std::exception& e) {
                    std::lock_guard inner(lock_);
                    last_failure_[id] = e.what();
                }
                {
                    std::lock_guard inner(lock_);
                    // Must come before the final status() call, which would otherwise still answer
                    // DOWNLOADING.
                    active_.erase(id);
                }
                if (completed) completed(status(id));
            }));
    }
    return true;
}

// Runs the callback on the calling thread, and lets its exceptions through to the caller.
// Out-of-range input is clamped: a progress of 1.2 is reported as 1.0 and a negative speed as 0.
void RuntimeEnvironmentManager::emit(const ProgressCallback& callback, double progress, const std::string& label,
                                     const std::string& detail, double speed) const {
    RuntimeEnvironmentStatus s{"ffmpeg",
                               EnvironmentState::DOWNLOADING,
                               label,
                               detail,
                               std::clamp(progress, 0.0, 1.0),
                               std::max(0.0, speed),
                               install_root().string()};
    if (callback) callback(s);
}

} // namespace pavo_runtime::installs::tools::environment_manager
