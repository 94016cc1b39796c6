// The subcommands of `brindle config` that copy the whole database out or
// replace it: backup, restore, export, import and reset.
#pragma once

#include <optional>
#include <string>

#include "error/errors.h"

namespace brindle::cli::commands::config_command::backup_cmd {

error::Status backup(const std::optional<std::string>& name);
error::Status restore_from_backup(const std::string& id);
error::Status restore_from_file(const std::string& path);
error::Status restore_interactive();
error::Status export_to(const std::string& path);
error::Status import_from(const std::string& path);
error::Status reset();

} // namespace brindle::cli::commands::config_command::backup_cmd
