// Choose the user-facing language for one turn.
//
// Explicit settings in the application state win ("response_language",
// "ui_language", "language", "locale"); otherwise only the latest user message
// decides: scripts first (kana, Hangul, Arabic, Cyrillic), then Han against Latin
// letters, then Latin hint words. The choice yields the instruction block added
// to the agent prompt and the turn's localized status texts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_state/refs.h"

namespace pavo_runtime::core {

// The state's explicit settings ("response_language", "ui_language",
// "language", "locale"), in the order they win: each a text, "" where it is
// unset or holds no text.
std::vector<std::string> explicit_language_settings(const pavo_state::StateRef& state);

// One of the eleven codes: zh-CN en ja ko ru ar es fr de pt it.
// The explicit settings come first (none: the text alone).
std::string detect_response_language(std::string_view text, const std::vector<std::string>& settings = {});
// The same with the state's own settings (an empty handle: the text alone).
std::string detect_response_language(std::string_view text, const pavo_state::StateRef& state);

// An explicit setting as a language code, or "" when it names none.
std::string normalized_explicit(std::string_view value);

// The three-line <pavo-response-language> block; unknown codes give English.
std::string response_language_instruction(std::string_view language);

// A status text in Chinese ("zh-CN") or English (every other code), with
// "{name}" placeholders filled from `values`. A missing value or malformed
// braces give the template unchanged; an unknown key gives the key itself.
std::string localized(std::string_view language, std::string_view key,
                      const std::vector<std::pair<std::string, std::string>>& values = {});

} // namespace pavo_runtime::core
