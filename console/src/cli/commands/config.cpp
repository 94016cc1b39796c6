// `brindle config`: showing the configuration, its paths and a database check
// here; backups, restore, export, import and reset in config_backup.cpp; the
// common snippets in config_common.cpp.
#include <cctype>
#include <filesystem>

#include "cli/base/i18n.h"
#include "cli/commands/commands.h"
#include "cli/commands/config_backup.h"
#include "cli/commands/config_common.h"
#include "cli/commands/console_io.h"
#include "cli/commands/prompt.h"
#include "cli/ui/colors.h"
#include "database/dao/catalog.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/record.h"
#include "json/writer.h"
#include "config_dir/config.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::commands::config_command {

namespace {

namespace fs = std::filesystem;
namespace colors = ui::colors;
using console_io::heading;
using console_io::line;

// Member names whose text values are credentials ("ANTHROPIC_AUTH_TOKEN", "apiKey",
// "proxyPassword", ...).
bool is_secret_name(std::string_view name) {
    std::string folded;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (folded == "authorization") return true;
    for (std::string_view end : {"key", "token", "secret", "password"})
        if (folded.ends_with(end)) return true;
    return false;
}

// Credentials are shown masked, as every other output shows them.
void mask_secrets(json::Value& v) {
    if (auto* object = v.if_object()) {
        for (auto& [name, member] : *object) {
            if (member.is_string() && !member.as_string().empty() && is_secret_name(name))
                member = json::Value(mask_secret(member.as_string()));
            else mask_secrets(member);
        }
    } else if (auto* items = v.if_array()) {
        for (auto& item : *items) mask_secrets(item);
    }
}

error::Status show() {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    json::Value shown = json::to_value((*state)->config());
    mask_secrets(shown);
    heading("Current Configuration");
    line();
    line(json::to_pretty_string(shown));
    return {};
}

error::Status path() {
    const fs::path dir = brindle::config_dir::get_app_config_dir();
    const fs::path db = dir / "brindle.db";
    heading("Configuration Paths");
    line("DB file:      " + db.string());
    line("Legacy JSON:  " + brindle::config_dir::get_app_config_path().string());
    line("Config dir:   " + dir.string());
    std::error_code ec;
    if (fs::exists(db, ec)) {
        line();
        line(colors::success("✓") + " Database exists");
        std::error_code sec;
        auto size = fs::file_size(db, sec);
        if (!sec) line("File size:    " + std::to_string(size) + " bytes");
        // A file that does not open is named here with the way out.
        if (auto opened = database::Database::open_read_only_at(db); !opened) {
            line(colors::error("✗") + " Database cannot be opened: " + cli::base::i18n::error_for_ui(opened.error()));
            line(colors::info("Replace it from a backup: brindle config restore --file <backup.sql>"));
        }
    } else {
        line();
        line(colors::error("✗") + " Database file does not exist");
        line(colors::info("Run brindle once to create the database."));
    }
    const fs::path backups = dir / "backups";
    fs::directory_iterator it(backups, ec);
    if (!ec) {
        std::size_t count = 0;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            ++count;
        }
        line();
        line("Backups dir:  " + backups.string());
        line("Backups:      " + std::to_string(count) + " backup(s) found");
    }
    return {};
}

error::Status validate() {
    const fs::path db_path = brindle::config_dir::get_app_config_dir() / "brindle.db";
    line(colors::info("Validating database..."));
    line();
    std::error_code ec;
    if (!fs::exists(db_path, ec)) {
        line(colors::error("✗ Database file does not exist"));
        line("Path: " + db_path.string());
        return {};
    }
    line(colors::success("✓") + " Database file exists");
    line("Path: " + db_path.string());
    auto db = database::Database::init();
    if (!db) return std::unexpected(db.error());
    line(colors::success("✓") + " Database schema is readable");
    std::size_t counts[5] = {};
    const char* apps[] = {"claude", "codex", "gemini"};
    for (int i = 0; i < 3; ++i) {
        auto providers = database::dao::providers::get_all_providers(**db, apps[i]);
        if (!providers) return std::unexpected(providers.error());
        counts[i] = providers->size();
    }
    auto servers = database::dao::mcp::get_all_mcp_servers(**db);
    if (!servers) return std::unexpected(servers.error());
    counts[3] = servers->size();
    auto skills = database::dao::skills::get_all_installed_skills(**db);
    if (!skills) return std::unexpected(skills.error());
    counts[4] = skills->size();
    line();
    line(colors::highlight("Database Summary:"));
    line("Claude providers:  " + std::to_string(counts[0]));
    line("Codex providers:   " + std::to_string(counts[1]));
    line("Gemini providers:  " + std::to_string(counts[2]));
    line("MCP servers:       " + std::to_string(counts[3]));
    line("Skills installed:  " + std::to_string(counts[4]));
    line();
    line(colors::success("✓ Database validation passed"));
    return {};
}

} // namespace

error::Status execute(const Matches& m, OptionalApp app) {
    const std::string word = m.word(1);
    if (word == "show") return show();
    if (word == "path") return path();
    if (word == "validate") return validate();
    if (word == "backup") return backup_cmd::backup(m.get("name"));
    if (word == "restore") {
        if (auto id = m.get("backup")) return backup_cmd::restore_from_backup(*id);
        if (auto file = m.get("file")) return backup_cmd::restore_from_file(*file);
        return backup_cmd::restore_interactive();
    }
    if (word == "export") return backup_cmd::export_to(m.get_or("file", ""));
    if (word == "import") return backup_cmd::import_from(m.get_or("file", ""));
    if (word == "reset") return backup_cmd::reset();
    if (word == "common") return config_common::execute(m, app.value_or(core::AppType::Claude));
    return not_built(m, "the configuration command handler");
}

} // namespace brindle::cli::commands::config_command
