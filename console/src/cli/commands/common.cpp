#include <unistd.h>

#include "cli/commands/commands.h"
#include "cli/base/i18n.h"

namespace brindle::cli::commands {

std::optional<core::AppType> app_from_cli(std::string_view typed) {
    if (typed == "open-code") return core::AppType::OpenCode;
    if (typed == "open-claw") return core::AppType::OpenClaw;
    if (typed == "opencode" || typed == "openclaw") return std::nullopt;
    return core::app_from_id(typed);
}

error::Status not_built(const Matches& m, std::string_view missing) {
    std::string words = "brindle";
    for (const auto& w : m.path) words += " " + w;
    return std::unexpected(core::CoreError::message(base::i18n::texts::not_available(words, missing)));
}

} // namespace brindle::cli::commands
