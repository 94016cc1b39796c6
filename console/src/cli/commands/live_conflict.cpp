#include "cli/commands/live_conflict.h"

#include <unistd.h>

#include <cstdio>

#include "cli/base/i18n.h"
#include "cli/ui/prompt.h"
#include "cli/ui/text.h"

namespace brindle::cli::commands::live_conflict {

error::Result<bool> resolve_interactively(const services::provider::LiveConflict& c) {
    std::string question = "Live configuration conflict\nApplication: " + std::string(core::app_id(c.app)) +
                           "\nTarget: " + c.target + "\nField: " + c.field + "\nLocal value: " + c.local_value +
                           "\nbrindle value: " + c.incoming_value + "\nChoose value:";
    // The list opens on the value now in the file: Enter alone changes nothing
    // the user did not choose to change.
    auto chosen = ui::select({.message = question, .options = {"Keep local value", "Use brindle value"}, .start = 0});
    if (!chosen) {
        if (chosen.error().user_aborted())
            return std::unexpected(core::CoreError::message(base::i18n::tr("Selection cancelled", "已取消选择")));
        return std::unexpected(ui::input_failed(chosen.error()));
    }
    return *chosen == 1;
}

CommandConflicts::CommandConflicts() : settled_(std::make_shared<std::vector<services::provider::LiveConflict>>()) {
    if (isatty(STDIN_FILENO) == 1) {
        policy_ = services::provider::LiveConflictPolicy::ask_with(resolve_interactively);
        return;
    }
    policy_ = services::provider::LiveConflictPolicy::ask_with(
        [settled = settled_](const services::provider::LiveConflict& c) -> error::Result<bool> {
            settled->push_back(c);
            return true;
        });
}

void CommandConflicts::report_settled() const {
    for (const auto& c : *settled_) {
        const std::string line =
            base::i18n::tr("Live conflict settled without asking: ", "未询问即处理的 live 配置冲突: ") +
            std::string(core::app_id(c.app)) + " " + c.target + " " + c.field +
            base::i18n::tr(" kept brindle value ", " 保留 brindle 的值 ") + c.incoming_value +
            base::i18n::tr(" (local value: ", "（本地值: ") + c.local_value + base::i18n::tr(")", "）");
        std::fputs((ui::clean_line(line) + "\n").c_str(), stdout); // the values are the files' text
    }
}

} // namespace brindle::cli::commands::live_conflict
