// Gemini CLI's .env: what the reader takes from any text renders to a file that
// reads back to the same variables, and the variables of a provider's settings
// are either refused for the file or come back from it unchanged but for
// trimming, so no value can add or change another variable.
#include "fuzz.h"
#include "gemini_config/gemini_config.h"
#include "json/reader.h"

namespace gc = brindle::gemini_config;
namespace json = brindle::json;

namespace {

std::string show(const gc::EnvMap& env) {
    std::string out;
    for (const auto& [k, v] : env) out += k + "=" + v + "|";
    return out.substr(0, 300);
}

} // namespace

FUZZ_TARGET(gemini_env) {
    const gc::EnvMap read = gc::parse_env_text(data);
    const gc::EnvMap again = gc::parse_env_text(gc::render_env_text(read));
    FUZZ_CHECK(again == read, show(read) + " -> " + show(again));
    FUZZ_CHECK(gc::settings_json_to_env(gc::env_to_settings_json(read)) == read, show(read));

    auto settings = json::parse(data);
    if (!settings) return;
    const gc::EnvMap wanted = gc::settings_json_to_env(*settings);
    if (!gc::env_file_problem(wanted)) {
        // The reader drops names it does not take and trims values; it never
        // finds a variable or a value that was not asked for.
        const gc::EnvMap written = gc::parse_env_text(gc::render_env_text(wanted));
        for (const auto& [k, v] : written) {
            auto it = wanted.find(k);
            FUZZ_CHECK(it != wanted.end() && it->second.find(v) != std::string::npos,
                       show(wanted) + " -> " + show(written));
        }
    }
    // Settings the add and edit checks take are ones the file can hold.
    if (gc::validate_gemini_settings(*settings)) FUZZ_CHECK(!gc::env_file_problem(wanted), show(wanted));
}
