#include "language/language.h"

#include <atomic>

namespace brindle::language {

namespace {

// English unless Chinese was chosen, as the command line's language.
std::atomic<bool> g_settings_english{true};

} // namespace

bool english_messages() {
    return g_settings_english.load();
}

void note_settings_language(bool english) {
    g_settings_english.store(english);
}

std::string shown_text(const core::CoreError& e) {
    return english_messages() ? e.to_english_string() : e.to_string();
}

} // namespace brindle::language
