// The settings group: the UI language here; the other settings subcommands
// need the settings command handler, which this build does not have yet.
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/i18n.h"
#include "cli/ui/colors.h"

namespace brindle::cli::commands::settings {

error::Status execute(const Matches& m) {
    if (m.word(1) == "language") {
        if (auto value = m.get("language")) {
            auto language = *value == "zh" ? i18n::Language::Chinese : i18n::Language::English;
            if (auto ok = i18n::set_language(language); !ok) return ok;
            std::puts(ui::colors::success(i18n::tr("✓ Language set to: ", "✓ 语言已设置为: ") + *value).c_str());
            return {};
        }
        std::puts(i18n::current_language() == i18n::Language::Chinese ? "zh" : "en");
        return {};
    }
    return not_built(m, "the settings command handler");
}

}  // namespace brindle::cli::commands::settings
