// The main window's side of the update system. 500 ms after the window is
// built, and 30 minutes after the end of every check, a worker reads the
// version manifest; a newer release's ZIP package is downloaded, verified and
// staged in the background, without a word to the user. When the window
// closes the staged package goes to the background updater. When the running
// release is the latest and has release notes, they are shown once per
// version in the window "Pavo 公告". Failures stay silent (last_error()).
// An installation the package manager owns downloads nothing and is never
// handed to the updater: the window says once per release that a newer one
// exists and that the package manager updates it ("Pavo 更新"). A copy whose
// folder its user may not write downloads nothing either, and the same window
// says once per release that it cannot update itself, and why.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pavo_jobs/executor.h"
#include "billing_client/client.h"
#include "pavo_app/window/window_parts.h"
#include "pavo_update/background.h"
#include "pavo_update/downloader.h"
#include "pavo_update/installation_owner.h"
#include "pavo_update/version_config.h"

namespace pavo_app::dialog {
class ModalDialog;
}

namespace pavo_app::update_panel {

inline constexpr std::string_view UPDATE_PANEL = "update_panel";
inline constexpr int FIRST_CHECK_MS = 500;
inline constexpr int CHECK_INTERVAL_MS = 1800000;

// "0 B", "1023 B", "1.5 KB", … up to GB.
std::string format_bytes(double value);

// <settings>/announcement-state.json: {"last_seen_version": …}.
bool announcement_seen(const std::filesystem::path& settings, const std::string& version);
void mark_announcement_seen(const std::filesystem::path& settings, const std::string& version);
// <settings>/package-update-notice.json: {"last_noticed_version": …}, the
// newer release a package-managed installation has told its user of.
bool package_notice_seen(const std::filesystem::path& settings, const std::string& version);
void mark_package_notice_seen(const std::filesystem::path& settings, const std::string& version);
inline constexpr std::string_view PACKAGE_NOTICE_TITLE = "Pavo 更新";
// Why a copy nobody may write stays at its release (also its last_error()).
inline constexpr std::string_view READ_ONLY_REASON = "安装目录不可写，无法自动更新。";

class UpdatePanel final : public window::WindowComponent {
public:
    // The settings folder and the program folder come from `paths`; the
    // manifest is asked for with `billing`.
    UpdatePanel(window::OwnerWindow& owner, const window_state::StatePaths& paths, billing_client::Client billing = {});
    ~UpdatePanel() override;
    void build() override;
    void close() override {
        closing_ = true;
        install_update_on_close();
    }

    // UI thread.
    void check_updates_once();
    void install_update_on_close();
    void show_update_page(const pavo_update::VersionConfig& config, pavo_update::UpdateKind kind);
    // A newer release for an installation the package manager owns.
    void show_package_manager_notice(const pavo_update::VersionConfig& config);
    // A newer release for a copy whose folder this user may not write.
    void show_read_only_notice(const pavo_update::VersionConfig& config);

    // Who owns the program folder; asked once per run (any thread).
    pavo_update::InstallationOwner ownership();

    // What the last checks found (no screen shows it).
    bool check_running() const { return check_started_; }
    bool update_ready() const { return ready_; }
    std::string last_error() const;
    std::shared_ptr<dialog::ModalDialog> announcement() const { return window_; }
    std::shared_ptr<dialog::ModalDialog> package_notice() const { return notice_; }

private:
    void run_check();
    // What the update folder no longer needs goes (see pavo_update/leftovers.h).
    // "Pavo 更新": the newer release, the running one and `reason`'s lines.
    void show_release_notice(const pavo_update::VersionConfig& config, const std::vector<std::string>& reason);
    void clear_leftovers(const std::optional<std::string>& downloading);
    void stage(const pavo_update::VersionConfig& config);
    void end_check();
    void set_error(const std::string& text);
    pavo_update::BackgroundContext context() const;

    // The worker touches none of the window: it reads these copies and posts
    // to the UI thread (tk::post), where the panel's own flag guards each step.
    billing_client::Client billing_;
    window::OwnerWindow& owner_;
    std::filesystem::path settings_;
    std::filesystem::path program_folder_;
    std::atomic<bool> check_started_{false};
    std::atomic<bool> ready_{false};
    std::atomic<bool> closing_{false};    // the window is closing: nothing more is staged
    std::atomic<bool> stop_check_{false}; // the manifest request under way stops
    std::mutex update_lock_;              // staging against the hand-over at close
    mutable std::mutex status_lock_;      // the fields below
    std::optional<pavo_update::VersionConfig> config_;
    std::shared_ptr<pavo_update::UpdateDownloader> downloader_;
    std::string error_;
    std::optional<std::tuple<std::string, std::string, std::vector<std::string>>> last_announcement_;
    std::shared_ptr<dialog::ModalDialog> window_;
    std::mutex owner_lock_;
    std::optional<pavo_update::InstallationOwner> ownership_;
    std::string noticed_version_; // UI thread: the release told of in this run
    std::shared_ptr<dialog::ModalDialog> notice_;
    pavo_jobs::Thread worker_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

UpdatePanel* update_panel(const window::WindowExtensions& window);

} // namespace pavo_app::update_panel
