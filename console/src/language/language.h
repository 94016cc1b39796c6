// The language of the console's messages: English unless Chinese was chosen
// in the device settings (the settings store reports the choice on every load
// and change), also when the settings cannot be read.
#pragma once

#include <string>
#include <string_view>

#include "error/errors.h"

namespace brindle::language {

// Whether the user-facing texts are English; Chinese otherwise.
bool english_messages();
void note_settings_language(bool english);
// An error in the language of the interface: the English text alone in an
// English session, both halves otherwise.
std::string shown_text(const core::CoreError& e);
// A text written in both languages, in the language of the interface: for the
// modules whose errors are plain strings.
std::string text(std::string_view english, std::string_view chinese);
// What failed and why, in the language of the interface: "<english> failed:
// <why>" or "<chinese>失败: <why>", the error in the same language.
std::string step_failed(std::string_view english, std::string_view chinese, const core::CoreError& why);
std::string step_failed(std::string_view english, std::string_view chinese, std::string_view why);

} // namespace brindle::language
