// The language of the console's messages: English unless Chinese was chosen
// in the device settings (the settings store reports the choice on every load
// and change), also when the settings cannot be read.
#pragma once

#include <string>

#include "error/errors.h"

namespace brindle::language {

// Whether the user-facing texts are English; Chinese otherwise.
bool english_messages();
void note_settings_language(bool english);
// An error in the language of the interface: the English text alone in an
// English session, both halves otherwise.
std::string shown_text(const core::CoreError& e);

} // namespace brindle::language
