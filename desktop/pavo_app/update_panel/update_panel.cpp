#include "pavo_app/update_panel/update_panel.h"

#include <cmath>

#include <fmt/format.h>

#include "pavo_jobs/executor.h"
#include "pavo_base/errors.h"
#include "ctk/ctk.h"
#include "pavo_app/dialog/modal.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_ui/palette.h"
#include "pavo_update/leftovers.h"
#include "pavo_version/pavo_version.h"
#include "tk/timers.h"
#include "tk/ui.h"

namespace fs = std::filesystem;

namespace pavo_app::update_panel {
namespace {

using pavo_update::UpdateKind;
using pavo_update::VersionConfig;

constexpr std::string_view CARD = pavo_ui::palette::ACCOUNT_CARD;
constexpr std::string_view TEXT = pavo_ui::palette::DIALOG_TEXT;
constexpr std::string_view TEXT2 = pavo_ui::palette::ACCOUNT_TEXT2;
using pavo_ui::palette::font;

fs::path state_file(const fs::path& settings) {
    return settings / "announcement-state.json";
}

// One version remembered in a small settings file ({"<key>": "<version>"}).
bool version_recorded(const fs::path& file, std::string_view key, const std::string& version) {
    auto bytes = pavo_base::read_file_bytes(file);
    if (!bytes) return false;
    auto parsed = pavo_base::parse_json(*bytes);
    if (!parsed || !parsed->is_dict()) return false;
    pavo_base::Value seen = parsed->get(key);
    std::string text = pavo_base::truthy(seen) ? pavo_base::to_str(seen) : "";
    return pavo_base::strip(text) == pavo_base::strip(version);
}

void record_version(const fs::path& file, std::string_view key, const std::string& version) {
    fs::create_directories(file.parent_path());
    pavo_base::Dict record{{std::string(key), std::string(pavo_base::strip(version))}};
    pavo_base::atomic_write_file(file, pavo_base::to_json(record, pavo_base::kJsonIndent2), {.create_parents = false});
}

fs::path notice_file(const fs::path& settings) {
    return settings / "package-update-notice.json";
}

// A notice's sentences, one label each: Tk wraps only at blanks, which
// Chinese text has few of.
void add_sentences(const ctk::Parent& parent, const std::vector<std::string>& lines, int wraplength, int padx,
                   int pady) {
    for (const std::string& line : lines)
        ctk::CTkLabel::create(parent, {{"text", line},
                                       {"wraplength", wraplength},
                                       {"justify", "left"},
                                       {"anchor", "w"},
                                       {"text_color", std::string(TEXT2)}})
            ->pack({{"fill", "x"}, {"padx", padx}, {"pady", pady}});
}

// The notice's 知道了, which closes it.
void add_close_button(const std::shared_ptr<dialog::ModalDialog>& notice) {
    std::weak_ptr<dialog::ModalDialog> weak = notice;
    ctk::CTkButton::create(notice->body, {{"text", "知道了"}, {"command", ctk::Command([weak] {
                                                                   if (auto w = weak.lock()) w->destroy();
                                                               })}})
        ->pack({{"pady", 14}});
}

} // namespace

std::string format_bytes(double value) {
    double number = std::isnan(value) ? 0.0 : std::max(0.0, value);
    for (const char* unit : {"B", "KB", "MB", "GB"}) {
        bool last = std::string_view(unit) == "GB";
        if (number < 1024 || last) {
            if (std::string_view(unit) == "B") return fmt::format("{} B", pavo_base::round_half_even(number));
            return fmt::format("{:.1f} {}", pavo_base::round_half_even(number, 1), unit);
        }
        number /= 1024;
    }
    return "0 B";
}

bool announcement_seen(const fs::path& settings, const std::string& version) {
    return version_recorded(state_file(settings), "last_seen_version", version);
}

void mark_announcement_seen(const fs::path& settings, const std::string& version) {
    record_version(state_file(settings), "last_seen_version", version);
}

bool package_notice_seen(const fs::path& settings, const std::string& version) {
    return version_recorded(notice_file(settings), "last_noticed_version", version);
}

void mark_package_notice_seen(const fs::path& settings, const std::string& version) {
    record_version(notice_file(settings), "last_noticed_version", version);
}

UpdatePanel* update_panel(const window::WindowExtensions& window) {
    return dynamic_cast<UpdatePanel*>(window.component(UPDATE_PANEL));
}

UpdatePanel::UpdatePanel(window::OwnerWindow& owner, const window_state::StatePaths& paths,
                         billing_client::Client billing)
    : billing_(std::move(billing)), owner_(owner), settings_(paths.settings), program_folder_(paths.app_dir) {}

UpdatePanel::~UpdatePanel() {
    *alive_ = false;
    stop_check_ = true;
    {
        std::lock_guard lock(status_lock_);
        if (downloader_) downloader_->cancel();
    }
    worker_.join();
}

// The first check is queued with the window's other start-up steps, after
// its reveal and the account fetch.
void UpdatePanel::build() {
    auto alive = alive_;
    tk::after(FIRST_CHECK_MS, [this, alive] {
        if (*alive && !owner_.destroy_started()) check_updates_once();
    });
}

pavo_update::BackgroundContext UpdatePanel::context() const {
    pavo_update::BackgroundContext c = pavo_update::BackgroundContext::defaults();
    c.updates = pavo_data::PavoDataPaths::at(settings_.parent_path()).updates;
    return c;
}

std::string UpdatePanel::last_error() const {
    std::lock_guard lock(status_lock_);
    return error_;
}

void UpdatePanel::set_error(const std::string& text) {
    std::lock_guard lock(status_lock_);
    error_ = text;
}

void UpdatePanel::check_updates_once() {
    if (check_started_.exchange(true)) return;
    worker_.join();                                             // the previous check has ended
    worker_ = pavo_jobs::start_thread([this] { run_check(); }); // joined before the panel goes
}

void UpdatePanel::run_check() {
    try {
        pavo_update::clear_refused_downloads(context().updates);
        clear_leftovers(std::nullopt);
        VersionConfig config = VersionConfig::from_payload(pavo_base::Value(billing_.get_version_config(&stop_check_)));
        UpdateKind kind = pavo_update::decide_update(pavo_version::APP_VERSION, config);
        clear_leftovers(config.latest_version);
        {
            std::lock_guard lock(status_lock_);
            config_ = config;
        }
        if (!config.release_notes.empty() && kind == UpdateKind::NONE &&
            config.latest_version == pavo_version::APP_VERSION &&
            !announcement_seen(settings_, config.latest_version)) {
            auto alive = alive_;
            tk::post([this, alive, config, kind] {
                if (*alive) show_update_page(config, kind);
            });
        }
        if (kind != UpdateKind::NONE) {
            switch (ownership()) {
                case pavo_update::InstallationOwner::package_manager:
                    // Its package manager updates it: nothing is downloaded.
                    if (!package_notice_seen(settings_, config.latest_version)) {
                        auto alive = alive_;
                        tk::post([this, alive, config] {
                            if (*alive && !owner_.destroy_started()) show_package_manager_notice(config);
                        });
                    }
                    break;
                case pavo_update::InstallationOwner::nobody:
                    // Nothing can be installed: nothing is downloaded, and the
                    // user learns once per release why this copy stays behind.
                    if (!package_notice_seen(settings_, config.latest_version)) {
                        auto alive = alive_;
                        tk::post([this, alive, config] {
                            if (*alive && !owner_.destroy_started()) show_read_only_notice(config);
                        });
                    }
                    throw pavo_base::RuntimeError(std::string(READ_ONLY_REASON));
                case pavo_update::InstallationOwner::user: stage(config); break;
            }
        }
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) { set_error(error.what()); });
    }
    end_check();
}

// Under the update lock: the hand-over at close reads what is kept.
void UpdatePanel::clear_leftovers(const std::optional<std::string>& downloading) {
    std::lock_guard lock(update_lock_);
    try {
        pavo_update::clear_update_leftovers(program_folder_, context(), downloading);
    } catch (const std::exception& e) {
        // A check and its download go on beside what was left; the next start
        // or check clears it again.
        pavo_base::drop_error(e, "the update folder is cleared again at the next start or check");
    }
}

void UpdatePanel::stage(const VersionConfig& config) {
    std::string url = pavo_base::lower(config.package_url);
    url = url.substr(0, url.find('?'));
    if (!url.ends_with(".zip")) throw pavo_base::RuntimeError("后台更新需要 ZIP 发布包");
    auto downloader = std::make_shared<pavo_update::UpdateDownloader>(config, context().updates);
    {
        std::lock_guard lock(status_lock_);
        downloader_ = downloader;
        // A window that closed or went meanwhile has found no downloader to
        // cancel: nothing is downloaded for it any more.
        if (closing_ || !*alive_) return;
    }
    fs::path package = downloader->download_and_verify();
    std::lock_guard lock(update_lock_);
    if (closing_ || !*alive_) return;
    pavo_update::stage_update(package, config, program_folder_, context());
    ready_ = true;
}

void UpdatePanel::end_check() {
    check_started_ = false;
    auto alive = alive_;
    tk::post([this, alive] {
        if (!*alive || owner_.destroy_started()) return;
        tk::after(CHECK_INTERVAL_MS, [this, alive] {
            if (*alive && !owner_.destroy_started()) check_updates_once();
        });
    });
}

void UpdatePanel::install_update_on_close() {
    {
        // The window is closing: a manifest request or a download under way
        // stops (every build).
        stop_check_ = true;
        std::lock_guard lock(status_lock_);
        if (downloader_) downloader_->cancel();
    }
    if (!pavo_version::is_compiled_app()) return;
    try {
        std::lock_guard lock(update_lock_);
        // Only a folder its user owns is handed to the updater: one the
        // package manager owns is never rewritten behind its back.
        if (ownership() != pavo_update::InstallationOwner::user) return;
        pavo_update::launch_pending(program_folder_, context());
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) { set_error(error.what()); });
    }
}

pavo_update::InstallationOwner UpdatePanel::ownership() {
    std::lock_guard lock(owner_lock_);
    if (!ownership_) ownership_ = pavo_update::installation_owner(program_folder_);
    return *ownership_;
}

void UpdatePanel::show_package_manager_notice(const VersionConfig& config) {
    show_release_notice(config, {"此 Pavo 由系统的软件包管理器安装，不会自行下载更新。",
                                 "请用系统的软件包管理器更新，例如：", "sudo apt update && sudo apt upgrade"});
}

void UpdatePanel::show_read_only_notice(const VersionConfig& config) {
    show_release_notice(config, {std::string(READ_ONLY_REASON),
                                 "安装目录：" + program_folder_.string() + "（更新需要写入该目录及其上级目录）",
                                 "请把本程序的文件夹放到你有写入权限的位置后从那里运行，或请有权限的用户更新它。"});
}

void UpdatePanel::show_release_notice(const VersionConfig& config, const std::vector<std::string>& reason) {
    if (noticed_version_ == config.latest_version) return;
    noticed_version_ = config.latest_version;
    try {
        mark_package_notice_seen(settings_, config.latest_version);
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) { set_error(error.what()); });
    }
    if (notice_ && notice_->exists()) notice_->destroy();
    notice_ = dialog::make_modal(owner_.root() ? owner_.root()->path() : std::string("."),
                                 std::string(PACKAGE_NOTICE_TITLE), "560x330", {}, false);
    auto body = notice_->body;
    ctk::CTkLabel::create(body, {{"text", "发现新版本 Pavo " + config.latest_version},
                                 {"font", font(20, "bold")},
                                 {"text_color", std::string(TEXT)}})
        ->pack({{"anchor", "w"}, {"padx", 28}, {"pady", 16}});
    std::vector<std::string> lines{"当前版本为 " + std::string(pavo_version::APP_VERSION) + "。"};
    lines.insert(lines.end(), reason.begin(), reason.end());
    add_sentences(body, lines, 440, 28, 2);
    add_close_button(notice_);
}

void UpdatePanel::show_update_page(const VersionConfig& config, UpdateKind) {
    auto identity = std::make_tuple(config.latest_version, config.title, config.release_notes);
    if (last_announcement_ == identity) return;
    last_announcement_ = identity;
    try {
        mark_announcement_seen(settings_, config.latest_version);
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) { set_error(error.what()); });
    }
    if (window_) {
        try {
            window_->destroy();
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    }
    window_ =
        dialog::make_modal(owner_.root() ? owner_.root()->path() : std::string("."), "Pavo 公告", "620x450", {}, false);
    auto body = window_->body;
    ctk::CTkLabel::create(body, {{"text", config.title}, {"font", font(22, "bold")}, {"text_color", std::string(TEXT)}})
        ->pack({{"anchor", "w"}, {"padx", 28}, {"pady", 16}});
    auto notes = ctk::CTkScrollableFrame::create(body, {{"fg_color", std::string(CARD)}});
    notes->pack({{"fill", "both"}, {"expand", true}, {"padx", 28}, {"pady", 12}});
    add_sentences(notes, config.release_notes, 510, 12, 6);
    add_close_button(window_);
}

} // namespace pavo_app::update_panel
