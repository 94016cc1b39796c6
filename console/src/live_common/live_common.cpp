/*
 * Resolves where the managed tools keep their settings and carries out writes to those places.
 * Writes meet in write_text_atomic: write_json_file works a value into the file's present text and
 * hands the result on, and write_backup sends its copy the same way before it prunes the folder.
 * That shared path lets one process-wide predicate make a chosen write fail. Failed writes come
 * back as error values for the caller to pass on.
 */
#include "text/text.h"
#include "live_common/live_common.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "device_settings/claude_paths.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "file_layer/files.h"
#include "file_layer/json_files.h"
#include "device_settings/settings.h"
#include "text/clock.h"

namespace brindle::live_common {

bool path_exists(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present, and write_backup will not take its name.
    auto st = fs::symlink_status(path, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

fs::path app_config_dir(core::AppType app) {
    if (app != core::AppType::Claude)
        if (auto dir = device_settings::get_override_dir(app)) return *dir;
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset. The three tools that test this then get a path relative to
    // the working directory, such as ".config/opencode".
    const bool no_home = !home || !*home;
    switch (app) {
        case core::AppType::Claude: return device_settings::get_claude_config_dir();
        case core::AppType::Codex:
            if (const char* codex_home = std::getenv("CODEX_HOME"); codex_home && !text::is_blank(codex_home)) {
                std::error_code ec;
                // CODEX_HOME counts only while it names an existing directory; otherwise the
                // default under the home folder is used.
                if (fs::is_directory(codex_home, ec)) return fs::path(codex_home);
            }
            return config_dir::home_dir() / ".codex";
        case core::AppType::Gemini: return config_dir::home_dir() / ".gemini";
        case core::AppType::OpenCode:
            return no_home ? fs::path(".config") / "opencode" : config_dir::home_dir() / ".config" / "opencode";
        case core::AppType::Hermes: return no_home ? fs::path(".hermes") : config_dir::home_dir() / ".hermes";
        case core::AppType::OpenClaw: return no_home ? fs::path(".openclaw") : config_dir::home_dir() / ".openclaw";
    }
    return {};
}

bool app_config_dir_exists(core::AppType app) {
    // For Claude the MCP file alone is enough, even where the configuration folder is absent.
    if (app == core::AppType::Claude && path_exists(device_settings::get_claude_mcp_path())) return true;
    return path_exists(app_config_dir(app));
}

Result<std::optional<std::string>> read_text_if_exists(const fs::path& path) {
    return file_layer::read_text_file(path);
}

std::string local_timestamp() {
    return text::format_now("%Y%m%d_%H%M%S", text::Zone::Local);
}

namespace {
std::function<bool(const fs::path&)>& write_failure() {
    static std::function<bool(const fs::path&)> fail;
    return fail;
}
} // namespace

void set_write_failure_for_tests(std::function<bool(const fs::path&)> fail) {
    write_failure() = std::move(fail);
}

Status write_text_atomic(const fs::path& path, std::string_view text, bool secret) {
    // The predicate is empty until a test sets one, and calling an empty std::function throws, so
    // it is tested before the call.
    if (write_failure() && write_failure()(path))
        return std::unexpected(error::core_error_io(path, std::make_error_code(std::errc::io_error)));
    return file_layer::write_text_atomic(path, text, secret);
}

Status write_json_file(const fs::path& path, const json::Value& value, bool secret) {
    // Every JSON file of a managed tool holds an object: anything else (null
    // from settings that did not read, a number) would leave the tool without
    // its settings, so the file keeps what it has.
    if (!value.is_object())
        return std::unexpected(error::core_error_localized(
            "live.document.not_object", "拒绝写入 " + path.string() + ": 内容不是 JSON 对象",
            "Refusing to write " + path.string() + ": the content is not a JSON object"));
    // The user's layout stays: only what changed is written (see json_files.h).
    auto text = file_layer::json_file_update(path, value);
    if (!text) return std::unexpected(text.error());
    // No text means there is nothing to change: this succeeds without reaching the writer, so a
    // test predicate is not asked either.
    if (!*text) return {};
    return write_text_atomic(path, **text, secret);
}

fs::path backup_folder(std::string_view name) {
    return config_dir::get_app_config_dir() / "backups" / std::string(name);
}

Result<fs::path> write_backup(const BackupSpec& spec, std::string_view text) {
    if (auto st = file_layer::create_dir_all_checked(spec.folder); !st) return std::unexpected(st.error());
    fs::path target = spec.folder / (spec.stem + spec.extension);
    // With first_counter 2, a taken "hermes_X.yaml" leads to "hermes_X_2.yaml", then
    // "hermes_X_3.yaml", until a name is free.
    for (std::size_t n = spec.first_counter; path_exists(target); ++n)
        target = spec.folder / fmt::format("{}_{}{}", spec.stem, n, spec.extension);
    if (auto st = write_text_atomic(target, text); !st) return std::unexpected(st.error());

    // At least one backup is kept, so a retention count of 0 cannot remove the one just written.
    std::size_t keep = std::max<std::size_t>(1, device_settings::get_backup_retain_count());
    std::vector<std::pair<fs::file_time_type, fs::path>> backups;
    std::error_code ec;
    fs::directory_iterator it(spec.folder, ec);
    if (ec) return std::unexpected(error::core_error_io(spec.folder, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string ext = it->path().extension().string();
        if (ext.empty()) continue;
        ext.erase(0, 1);
        // Files are matched by extension alone, without the dot. The stem is not looked at, so
        // other files of a listed kind in this folder count towards the limit too.
        if (std::find(spec.kept_kinds.begin(), spec.kept_kinds.end(), ext) == spec.kept_kinds.end()) continue;
        std::error_code tec;
        auto when = fs::last_write_time(it->path(), tec);
        if (tec) continue;
        backups.emplace_back(when, it->path());
    }
    // This test also keeps the unsigned subtraction below from wrapping. With 12 backups and keep
    // 10, the loop removes entries 0 and 1, the oldest two.
    if (backups.size() > keep) {
        std::stable_sort(backups.begin(), backups.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t k = 0; k < backups.size() - keep; ++k) {
            std::error_code rec;
            // remove also returns false, with no error set, when the file is already gone; that
            // case gets no warning.
            if (!fs::remove(backups[k].second, rec) && rec) {
                spdlog::warn("[{}] Failed to remove old {} backup {}: {}", spec.log_target, spec.log_what,
                             backups[k].second.string(), rec.message());
            }
        }
    }
    return target;
}

} // namespace brindle::live_common
