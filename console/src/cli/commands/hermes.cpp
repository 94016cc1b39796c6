// Hermes' two memory blobs (MEMORY.md and USER.md), their switches and
// budgets, and the folder that holds them.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>

#include <fmt/format.h>

#include "cli/commands/commands.h"
#include "cli/commands/console_io.h"
#include "cli/ui/text.h"
#include "process/desktop_open.h"
#include "core/test_switch.h"
#include "cli/ui/colors.h"
#include "hermes_config/hermes_config.h"

namespace brindle::cli::commands::hermes {

namespace {

namespace fs = std::filesystem;
using hermes_config::HermesMemoryKind;

void line(const std::string& text) {
    std::puts(ui::clean_line(text).c_str());
}

// Runs the desktop's folder opener on `dir` and waits for it.
error::Status open_folder(const fs::path& dir) {
    if (auto why = process::open_in_desktop(dir))
        return std::unexpected(core::CoreError::message("无法打开目录 " + dir.string() + ": " + *why)
                                   .in_english("Failed to open directory " + dir.string() + ": " + *why));
    return {};
}

std::size_t size_of(HermesMemoryKind kind) {
    auto text = hermes_config::read_memory_file(kind);
    return text ? text->size() : 0;
}

} // namespace

error::Status execute(const Matches& m) {
    const std::string word = m.word(2);
    const HermesMemoryKind kind =
        m.get_or("kind", "memory") == "user" ? HermesMemoryKind::User : HermesMemoryKind::Memory;
    // The kind's value followed by " memory", as the messages call the file:
    // "user memory", and "memory memory" for the agent's own.
    const std::string kind_name = std::string(kind == HermesMemoryKind::User ? "user" : "memory") + " memory";
    if (word == "show") {
        auto text = hermes_config::read_memory_file(kind);
        if (!text) return std::unexpected(text.error());
        if (text->empty()) {
            line(ui::colors::info("Hermes " + kind_name + " is empty (file not created yet)"));
            return {};
        }
        console_io::file_text(*text, true);
        return {};
    }
    if (word == "set") {
        std::string content;
        if (auto given = m.get("content")) {
            content = *given;
        } else {
            content.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
            if (std::cin.bad())
                return std::unexpected(core::CoreError::config("读取标准输入失败: " + std::string(std::strerror(errno)))
                                           .in_english("Failed to read stdin: " + std::string(std::strerror(errno))));
        }
        if (auto ok = hermes_config::write_memory_file(kind, content); !ok) return ok;
        line(ui::colors::success(fmt::format("✓ Wrote {} bytes to Hermes {}", content.size(), kind_name)));
        return {};
    }
    if (word == "clear") {
        if (!m.flag("yes")) {
            line(ui::colors::warning(fmt::format("Refusing to clear Hermes {} without --yes", kind_name)));
            return {};
        }
        if (auto ok = hermes_config::write_memory_file(kind, ""); !ok) return ok;
        line(ui::colors::success(fmt::format("✓ Cleared Hermes {}", kind_name)));
        return {};
    }
    if (word == "enable" || word == "disable") {
        const bool enable = word == "enable";
        auto result = hermes_config::set_memory_enabled(kind, enable);
        if (!result) return std::unexpected(result.error());
        line(ui::colors::success(fmt::format("✓ {} Hermes {}", enable ? "Enabled" : "Disabled", kind_name)));
        return {};
    }
    if (word == "limits") {
        auto s = hermes_config::read_memory_settings();
        if (!s) return std::unexpected(s.error());
        line("Hermes memory limits:");
        line(fmt::format("  memory:  {} chars  (enabled: {})", s->memory_char_limit, s->memory_enabled));
        line(fmt::format("  user:    {} chars  (enabled: {})", s->user_char_limit, s->user_profile_enabled));
        line("");
        line("Current usage (file size in bytes; Hermes truncates at character budget on load):");
        line(fmt::format("  memory:  {} bytes", size_of(HermesMemoryKind::Memory)));
        line(fmt::format("  user:    {} bytes", size_of(HermesMemoryKind::User)));
        return {};
    }
    if (word == "open-dir") {
        const fs::path dir = hermes_config::get_hermes_dir() / "memories";
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected(error::core_error_io(dir, ec));
        if (!core::test_switch("BRINDLE_TEST_DISABLE_OPEN"))
            if (auto ok = open_folder(dir); !ok) return ok;
        line(ui::colors::success("Opened Hermes memories directory."));
        return {};
    }
    return not_built(m, "the Hermes memory command");
}

} // namespace brindle::cli::commands::hermes
