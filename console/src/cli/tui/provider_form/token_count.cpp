// Context-window sizes as typed in the form: "200k", "1.5m", "200_000".
#include "cli/commands/provider_forms.h"
#include "cli/tui/provider_form/internal.h"
#include "text/text.h"

namespace brindle::cli::tui::provider_form {

std::optional<std::uint64_t> parse_token_count(std::string_view input) {
    // The command-line forms read sizes the same way.
    return commands::provider_input::read_token_count(input);
}

std::string compact_token_count(std::string_view input) {
    const auto n = parse_token_count(input);
    if (!n) return std::string(text::trim(input));
    if (*n >= 1000000 && *n % 1000000 == 0) return std::to_string(*n / 1000000) + "m";
    if (*n >= 1000 && *n % 1000 == 0) return std::to_string(*n / 1000) + "k";
    return std::to_string(*n);
}

} // namespace brindle::cli::tui::provider_form
