// `brindle update`: hands the parsed options to the self-update service and
// prints its lines in their colour roles.
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/commands/console_io.h"
#include "cli/ui/colors.h"
#include "cli/ui/text.h"
#include "self_update/update.h"
#include "device_settings/settings.h"

namespace brindle::cli::commands::update {

using self_update::LineRole;
using self_update::UpdateCommand;
using self_update::UpdateOutput;

error::Status execute(const Matches& m) {
    auto settings = self_update::load_update_settings(brindle::device_settings::settings_path());
    if (!settings) return std::unexpected(settings.error());

    UpdateCommand cmd;
    cmd.version = m.get("version");
    cmd.check = m.flag("check");
    cmd.json = m.flag("json");

    const UpdateOutput out = [&cmd](LineRole role, const std::string& text) {
        if (cmd.json) { // machine-readable: never coloured, and exact for the program reading it
            console_io::file_text(text, false);
            std::fputc('\n', stdout);
            return;
        }
        std::string painted;
        switch (role) {
            case LineRole::Info: painted = ui::colors::info(text); break;
            case LineRole::Success: painted = ui::colors::success(text); break;
            case LineRole::Warning: painted = ui::colors::warning(text); break;
            case LineRole::Highlight: painted = ui::colors::highlight(text); break;
        }
        std::printf("%s\n", ui::clean_line(painted).c_str());
        std::fflush(stdout);
    };
    return self_update::execute(*settings, cmd, out);
}

} // namespace brindle::cli::commands::update
