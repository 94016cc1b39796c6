#include "cli/commands/config_backup.h"

#include <filesystem>
#include <initializer_list>

#include <spdlog/spdlog.h>

#include "cli/commands/console_io.h"
#include "cli/base/i18n.h"
#include "cli/ui/colors.h"
#include "database/database.h"
#include "services/backup/config_backup.h"
#include "services/provider/sync.h"
#include "config_dir/config.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::commands::config_command::backup_cmd {

namespace {

namespace fs = std::filesystem;
namespace colors = ui::colors;
namespace svc = services::backup;
using base::i18n::tr;
using console_io::heading;
using console_io::line;

void cancelled() {
    line(colors::info("Cancelled."));
}

error::Result<bool> ask(const std::string& question) {
    return console_io::ask_yes_no(question);
}

bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The file a restore or an import reads: "File '<path>' not found" when it is not there.
error::Status require_file(const std::string& path) {
    if (file_exists(path)) return {};
    return std::unexpected(
        core::CoreError::message("文件 '" + path + "' 不存在").in_english("File '" + path + "' not found"));
}

// What a replacement of the configuration will do, under a highlighted
// `title`, set off by blank lines.
void warning(const std::string& title, std::initializer_list<std::string> lines) {
    line();
    line(colors::highlight(title));
    for (const auto& l : lines) line(l);
    line();
}

// After a replacement the tools' live files follow the restored database; a
// failure there does not undo the restore.
void sync_live(app_state::AppState& state, const char* warning_prefix) {
    if (auto st = services::provider::sync_current_to_live(state); !st)
        spdlog::warn("{}{}", warning_prefix, cli::base::i18n::error_for_ui(st.error()));
}

// The common end of restore and import: confirmation, the replacement (which
// takes its own safety backup first), the live sync and the report.
struct Replacement {
    std::string question;
    std::string cancelled = "Cancelled.";
    std::optional<std::string> backup_id; // from the backups folder, else `file`
    std::string file;
    const char* sync_warning = "";
    std::string done;
    std::string safety_label; // printed before the safety backup's id
};

error::Status replace_database(const Replacement& r) {
    auto yes = ask(r.question);
    if (!yes) return std::unexpected(yes.error());
    if (!*yes) {
        line(colors::info(r.cancelled));
        return {};
    }
    auto state = ::brindle::cli::startup::open_state();
    if (!state && state.error().key() == "database.unreadable") {
        // The replacement is the way out of an unreadable database: the file
        // is kept aside and the restore starts from a new one.
        auto aside = app_state::set_unreadable_database_aside();
        if (!aside) return std::unexpected(aside.error());
        line(colors::warning(tr("The unreadable database was kept as " + aside->string(),
                                "无法读取的数据库已保留为 " + aside->string())));
        state = ::brindle::cli::startup::open_state();
    }
    if (!state) return std::unexpected(state.error());
    auto safety = r.backup_id ? svc::restore_backup(*r.backup_id, **state) : svc::import_sql(r.file, **state);
    if (!safety) return std::unexpected(safety.error());
    sync_live(**state, r.sync_warning);
    line(colors::success(r.done));
    if (!safety->empty()) line(colors::info(r.safety_label + *safety));
    line();
    line(colors::info("Note: Restart your CLI clients to apply the changes."));
    return {};
}

} // namespace

error::Status backup(const std::optional<std::string>& name) {
    if (name) line(colors::info("Creating backup with name '" + *name + "'..."));
    else line(colors::info("Creating backup of current configuration..."));
    const fs::path config_path = brindle::config_dir::get_app_config_path();
    auto id = svc::create_backup(config_path, name);
    if (!id) return std::unexpected(id.error());
    if (id->empty()) {
        line(colors::error("Failed to create backup."));
        return {};
    }
    line(colors::success("✓ Backup created: " + *id));
    line("Location: " + (config_path.parent_path() / "backups" / (*id + ".sql")).string());
    return {};
}

error::Status restore_from_backup(const std::string& id) {
    line(colors::info("Restoring from backup '" + id + "'..."));
    Replacement r;
    r.question = "This will replace your current configuration. Continue?";
    r.backup_id = id;
    r.sync_warning = "备份恢复后同步 live 配置失败: ";
    r.done = "✓ Configuration restored from backup '" + id + "'";
    r.safety_label = "  Pre-restore backup: ";
    return replace_database(r);
}

error::Status restore_from_file(const std::string& path) {
    line(colors::info("Restoring configuration from " + path + "..."));
    if (auto st = require_file(path); !st) return st;
    warning("Warning:", {"This will replace your current database with the SQL backup file.",
                         "A backup of the current state will be created first."});
    Replacement r;
    r.question = tr("Continue with restore?", "确认继续恢复？");
    r.file = path;
    r.sync_warning = "配置恢复后同步 live 配置失败: ";
    r.done = "✓ Configuration restored from " + path;
    r.safety_label = "  Pre-restore backup: ";
    return replace_database(r);
}

error::Status restore_interactive() {
    heading(tr("Available Backups", "可用备份"));
    auto entries = svc::list_backups(brindle::config_dir::get_app_config_path());
    if (!entries) return std::unexpected(entries.error());
    line();
    if (entries->empty()) {
        line(colors::info(tr("No backups found.", "未找到备份。")));
        line(colors::info(tr("Create a backup first: brindle config backup", "请先创建备份：brindle config backup")));
        return {};
    }
    line(tr("Found " + std::to_string(entries->size()) + " backup(s):",
            "找到 " + std::to_string(entries->size()) + " 个备份："));
    line();
    std::vector<std::string> labels;
    for (const auto& e : *entries) labels.push_back(e.display_name + " - " + e.id);
    auto chosen = console_io::choose(tr("Select backup to restore:", "选择要恢复的备份："), labels);
    if (!chosen) return std::unexpected(core::CoreError::message(tr("Selection cancelled", "已取消选择")));
    const svc::BackupEntry* entry = nullptr;
    for (const auto& e : *entries)
        if (labels[*chosen].find(e.id) != std::string::npos) {
            entry = &e;
            break;
        }
    if (!entry) return std::unexpected(core::CoreError::message(tr("Invalid selection", "选择无效")));
    warning(tr("Warning:", "警告："),
            {tr("This will replace your current configuration with the selected backup.",
                "这将用所选备份替换你当前的配置。"),
             tr("A backup of the current state will be created first.", "系统会先创建一次当前状态的备份。")});
    Replacement r;
    r.question = tr("Continue with restore?", "确认继续恢复？");
    r.cancelled = tr("Cancelled.", "已取消。");
    r.backup_id = entry->id;
    r.sync_warning = "备份恢复后同步 live 配置失败: ";
    r.done = "✓ Configuration restored from: " + entry->display_name;
    r.safety_label = "  Pre-restore backup: ";
    return replace_database(r);
}

error::Status export_to(const std::string& path) {
    line(colors::info("Exporting configuration to " + path + "..."));
    const fs::path target(path);
    if (file_exists(target)) {
        auto yes = ask("File '" + path + "' already exists. Overwrite?");
        if (!yes) return std::unexpected(yes.error());
        if (!*yes) {
            cancelled();
            return {};
        }
    }
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(error::core_error_io(target.parent_path(), ec));
    }
    if (auto st = svc::export_sql(target); !st) return st;
    line(colors::success("✓ Configuration exported to " + path));
    return {};
}

error::Status import_from(const std::string& path) {
    line(colors::info("Importing configuration from " + path + "..."));
    if (auto st = require_file(path); !st) return st;
    warning("Warning:", {"This will replace your current database with the imported SQL backup.",
                         "A backup will be created automatically."});
    Replacement r;
    r.question = "Continue with import?";
    r.file = path;
    r.sync_warning = "配置导入后同步 live 配置失败: ";
    r.done = "✓ Configuration imported from " + path;
    r.safety_label = "  Backup created: ";
    return replace_database(r);
}

error::Status reset() {
    heading("Reset Configuration");
    warning("Warning:", {"This will delete your current configuration and create a fresh default one.",
                         "All your providers, MCP servers, and settings will be lost."});
    line(colors::info("Consider creating a backup first:"));
    line("  brindle config backup");
    line();
    auto yes = ask("Are you sure you want to reset to default configuration?");
    if (!yes) return std::unexpected(yes.error());
    if (!*yes) {
        cancelled();
        return {};
    }
    auto id = svc::create_backup(brindle::config_dir::get_app_config_path(), std::nullopt);
    if (!id) return std::unexpected(id.error());
    const fs::path db = database::database_path();
    if (auto st = database::remove_database_files(db); !st) return std::unexpected(st.error());
    auto fresh = database::Database::init();
    if (!fresh) return std::unexpected(fresh.error());
    line(colors::success("✓ Configuration reset to defaults"));
    if (!id->empty()) {
        line(colors::info("  Backup created: " + *id));
        line(colors::info("  You can restore it later using: brindle config restore"));
    }
    return {};
}

} // namespace brindle::cli::commands::config_command::backup_cmd
