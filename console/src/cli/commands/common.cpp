#include <unistd.h>

#include "cli/commands/commands.h"
#include "cli/i18n.h"

namespace brindle::cli::commands {

std::optional<AppType> app_from_cli(std::string_view typed) {
    if (typed == "open-code") return AppType::OpenCode;
    if (typed == "open-claw") return AppType::OpenClaw;
    if (typed == "opencode" || typed == "openclaw") return std::nullopt;
    return app_from_id(typed);
}

error::Status not_built(const Matches& m, std::string_view missing) {
    std::string words = "brindle";
    for (const auto& w : m.path) words += " " + w;
    return std::unexpected(CoreError::message(i18n::texts::not_available(words, missing)));
}

error::Status interactive(OptionalApp) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return std::unexpected(CoreError::message(i18n::texts::interactive_requires_tty()));
    return std::unexpected(CoreError::message(i18n::texts::not_available("brindle interactive", "the terminal UI")));
}

} // namespace brindle::cli::commands
