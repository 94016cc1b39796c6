#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/grammar/completion.h"

namespace brindle::cli::commands {

error::Status completions(const Matches& m) {
    if (m.path.size() == 1) {
        auto shell = grammar::shell_from_name(m.get_or("shell", ""));
        if (!shell) return std::unexpected(CoreError::invalid_input("a shell is required"));
        std::string script = grammar::completion_script(grammar::brindle_command(), *shell);
        std::fwrite(script.data(), 1, script.size(), stdout);
        return {};
    }
    return not_built(m, "managed completions");
}

}  // namespace brindle::cli::commands
