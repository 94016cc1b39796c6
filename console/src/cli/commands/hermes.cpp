// Hermes' two memory blobs (MEMORY.md and USER.md) and their switches.
#include <cstdio>
#include <iostream>
#include <iterator>

#include <fmt/format.h>

#include "cli/commands/commands.h"
#include "cli/local_env_check.h"
#include "cli/ui/colors.h"
#include "hermes_config/hermes_config.h"
#include "settings/config.h"

namespace brindle::cli::commands::hermes {

namespace {

using hermes_config::HermesMemoryKind;

void line(const std::string& text) { std::puts(text.c_str()); }

}  // namespace

error::Status execute(const Matches& m) {
    const std::string word = m.word(2);
    const HermesMemoryKind kind = m.get_or("kind", "memory") == "user" ? HermesMemoryKind::User : HermesMemoryKind::Memory;
    const std::string kind_name(hermes_config::memory_kind_text(kind));
    if (word == "show") {
        auto text = hermes_config::read_memory_file(kind);
        if (!text) return std::unexpected(text.error());
        std::fputs(text->c_str(), stdout);
        return {};
    }
    if (word == "set") {
        std::string content;
        if (auto given = m.get("content")) {
            content = *given;
        } else {
            content.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
            if (std::cin.bad()) return std::unexpected(CoreError::message("Failed to read stdin: read error"));
        }
        if (auto ok = hermes_config::write_memory_file(kind, content); !ok) return ok;
        line(ui::colors::success(fmt::format("✓ Wrote {} bytes to Hermes {} memory", content.size(), kind_name)));
        return {};
    }
    if (word == "clear") {
        if (!m.flag("yes")) {
            line(ui::colors::warning(fmt::format("Refusing to clear Hermes {} memory without --yes", kind_name)));
            return {};
        }
        if (auto ok = hermes_config::write_memory_file(kind, ""); !ok) return ok;
        line(ui::colors::success(fmt::format("✓ Cleared Hermes {} memory", kind_name)));
        return {};
    }
    if (word == "enable" || word == "disable") {
        auto result = hermes_config::set_memory_enabled(kind, word == "enable");
        if (!result) return std::unexpected(result.error());
        line(ui::colors::success(fmt::format("✓ Hermes {} memory {}", kind_name, word == "enable" ? "enabled" : "disabled")));
        return {};
    }
    if (word == "limits") {
        auto s = hermes_config::read_memory_settings();
        if (!s) return std::unexpected(s.error());
        line("Hermes memory limits:");
        line(fmt::format("  memory: {} chars, enabled: {}", s->memory_char_limit, s->memory_enabled));
        line(fmt::format("  user:   {} chars, enabled: {}", s->user_char_limit, s->user_profile_enabled));
        return {};
    }
    return not_built(m, "the system file manager launcher");
}

}  // namespace brindle::cli::commands::hermes
