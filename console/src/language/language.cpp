/*
 * Keeps one process-wide atomic flag for the language and chooses between paired texts by it.
 * note_settings_language sets the flag, and the other functions read it when called, so a string
 * already returned keeps its language after a change.
 */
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

std::string text(std::string_view english, std::string_view chinese) {
    return std::string(english_messages() ? english : chinese);
}

std::string step_failed(std::string_view english, std::string_view chinese, const core::CoreError& why) {
    // shown_text returns a std::string, so this picks the string_view overload below.
    return step_failed(english, chinese, shown_text(why));
}

std::string step_failed(std::string_view english, std::string_view chinese, std::string_view why) {
    std::string out(english_messages() ? english : chinese);
    out += english_messages() ? " failed: " : "失败: ";
    out += why;
    return out;
}

} // namespace brindle::language
