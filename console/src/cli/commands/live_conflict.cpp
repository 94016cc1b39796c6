#include "cli/commands/live_conflict.h"

#include <unistd.h>

#include "cli/i18n.h"
#include "cli/ui/prompt.h"

namespace brindle::cli::commands::live_conflict {

error::Result<bool> resolve_interactively(const services::provider::LiveConflict& c) {
    std::string question = "Live configuration conflict\nApplication: " + std::string(core::app_id(c.app)) +
                           "\nTarget: " + c.target + "\nField: " + c.field + "\nLocal value: " + c.local_value +
                           "\nbrindle value: " + c.incoming_value + "\nChoose value:";
    // Enter alone writes what the command was asked to write: keeping a local
    // key or address would leave the tool on another provider.
    auto chosen = ui::select({.message = question, .options = {"Keep local value", "Use brindle value"}, .start = 1});
    if (!chosen) {
        if (chosen.error().user_aborted())
            return std::unexpected(core::CoreError::message(i18n::tr("Selection cancelled", "已取消选择")));
        return std::unexpected(ui::input_failed(chosen.error()));
    }
    return *chosen == 1;
}

services::provider::LiveConflictPolicy interactive_policy() {
    if (isatty(STDIN_FILENO) != 1) return services::provider::LiveConflictPolicy::use_incoming();
    return services::provider::LiveConflictPolicy::ask_with(resolve_interactively);
}

} // namespace brindle::cli::commands::live_conflict
