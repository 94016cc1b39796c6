// The whole command line of brindle, one expression per command. Parsing, the
// help pages, the command-line errors and the completion scripts all read it.
#include "cli/grammar/definition.h"
#include "cli/grammar/groups.h"

namespace brindle::cli::grammar {

namespace {

Command use_command() {
    return leaf("use", "Switch to a provider (shortcut for `provider switch <id>`)",
                {positional("id", "ID", "Provider ID to switch to").req()});
}

Command interactive_command() {
    Command c = leaf("interactive", "Enter interactive mode");
    c.aliases = {"ui"};
    return c;
}

Command internal_command() {
    Command c = group(
        "internal", "",
        {leaf("capture-codex-temp", "Persist Codex files written during `brindle start codex`",
              {positional("provider_id", "PROVIDER_ID", "").req(), positional("codex_home", "CODEX_HOME", "").req()})});
    c.hidden = true;
    return c;
}

Command build() {
    Command root;
    root.name = "brindle";
    root.version = "5.8.4";
    root.about = "One console for the providers of Claude Code, Codex, Gemini, OpenCode, OpenClaw and Hermes";
    root.long_about =
        "Unified management for Claude Code, Codex, Gemini, OpenCode, OpenClaw, and Hermes CLI provider "
        "configurations, MCP "
        "servers, skills, prompts, local proxy routes, and environment checks.\n\nRun without arguments to enter "
        "interactive mode.";
    root.args = {
        option("app", "app", "APP", "Specify the application type").short_('a').global_().one_of(values::kApp),
        flag("verbose", "verbose", "Enable verbose output").short_('v').global_(),
    };
    root.subcommands = {
        auth_command(),        provider_command(), use_command(),   mcp_command(),      prompts_command(),
        skills_command(),      config_command(),   proxy_command(), settings_command(), failover_command(),
        sessions_command(),    hermes_command(),   env_command(),   update_command(),   interactive_command(),
        completions_command(), internal_command(),
    };
    return root;
}

} // namespace

const Command& brindle_command() {
    static const Command root = build();
    return root;
}

} // namespace brindle::cli::grammar
