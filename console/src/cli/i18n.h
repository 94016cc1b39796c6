// The process-wide UI language (English or Chinese), kept in the device
// settings, and the shared localised texts of the command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error/errors.h"

namespace brindle::cli::i18n {

enum class Language { English, Chinese };

Language current_language();
// Switches the language at once, then persists it; a failed save is returned
// while the new language stays in effect.
error::Status set_language(Language language);
bool is_chinese_code(std::string_view code);

// Picks the text of the current language.
inline std::string tr(std::string_view en, std::string_view zh) {
    return std::string(current_language() == Language::Chinese ? zh : en);
}

// An error as the user interface shows it: in English with English prefixes
// and texts; in Chinese as the error's own text.
std::string error_shown(const core::CoreError& e);

namespace texts {
std::string interactive_requires_tty();
std::string not_available(std::string_view command, std::string_view missing);
// "3/5 in config": providers present in the live configuration out of all.
std::string in_config_count(std::size_t in_config, std::size_t total);
// "Failover queue is empty. Add at least one provider ..."
std::string failover_queue_empty();
} // namespace texts

} // namespace brindle::cli::i18n
