// The proxy and failover groups.
#include "cli/grammar/groups.h"

namespace brindle::cli::grammar {

Command proxy_command() {
    return group(
        "proxy", "Manage local multi-app proxy",
        {
            leaf("show", "Show current proxy configuration and routes"),
            leaf("enable", "Enable the persisted proxy switch"),
            leaf("disable", "Disable the persisted proxy switch"),
            leaf(
                "config", "Configure the selected app's proxy route",
                {option("listen_address", "listen-address", "LISTEN_ADDRESS", "Set the global proxy listen address"),
                 option("listen_port", "listen-port", "LISTEN_PORT", "Set the selected app's daemon worker listen port")
                     .u16()}),
            leaf("serve", "Start the local proxy in the foreground for debugging",
                 {option("listen_address", "listen-address", "LISTEN_ADDRESS",
                         "Override listen address for this run only"),
                  option("listen_port", "listen-port", "LISTEN_PORT", "Override listen port for this run only").u16(),
                  option("takeovers", "takeover", "TAKEOVERS",
                         "Enable manual takeover for the given app while this foreground session is running")
                      .one_of(values::kApp)
                      .many()}),
        });
}

Command failover_command() {
    auto id = [] { return positional("id", "ID", "").req(); };
    return group("failover", "Manage automatic failover and provider queue",
                 {
                     leaf("show", "Show automatic failover status and queue"),
                     leaf("enable", "Enable automatic failover for the selected app"),
                     leaf("disable", "Disable automatic failover for the selected app"),
                     leaf("list", "List queued failover providers"),
                     leaf("available", "List providers that can be added to the failover queue"),
                     leaf("add", "Add a provider to the failover queue", {id()}),
                     leaf("remove", "Remove a provider from the failover queue", {id()}),
                     leaf("move", "Move a queued provider up or down",
                          {id(), positional("direction", "DIRECTION", "").req().one_of(values::kDirection)}),
                     leaf("clear", "Clear the failover queue", {flag("yes", "yes", "Confirm clearing the queue")}),
                 });
}

Command update_command() {
    return leaf(
        "update", "Update brindle binary to latest release",
        {option("version", "version", "VERSION", "Target version (example: v4.6.2). Defaults to latest release"),
         flag("check", "check", "Only check for updates; do not download or replace the binary"),
         flag("json", "json", "Print machine-readable JSON for --check").requires_({"check"})});
}

Command completions_command() {
    Command c = leaf("completions", "Generate, install, inspect, or uninstall shell completions",
                     {positional("generator_shell", "SHELL", "The shell to generate completions for")
                          .one_of(values::kCompletionShell)});
    auto shell = [](const char* help) {
        return option("shell", "shell", "SHELL", help).one_of(values::kManagedCompletionShell).def("auto");
    };
    c.subcommands = {
        leaf("install", "Install managed shell completions for bash or zsh",
             {shell("Shell to manage automatically"),
              flag("activate", "activate", "Explicitly modify the shell rc file with a managed activation block")}),
        leaf("status", "Show managed shell completions status for bash or zsh",
             {shell("Shell to inspect or uninstall")}),
        leaf("uninstall", "Remove managed shell completions for bash or zsh", {shell("Shell to inspect or uninstall")}),
    };
    c.help_when_empty = true;
    return c;
}

} // namespace brindle::cli::grammar
