// The provider group, with its usage-query sub-group.
#include "cli/grammar/groups.h"

namespace brindle::cli::grammar {

namespace {

Arg id(const char* help) {
    return positional("id", "ID", help).req();
}

Command usage_query_command() {
    return group(
        "usage-query", "Configure provider Usage Query",
        {
            leaf("show", "Show a provider Usage Query configuration",
                 {id("Provider ID to inspect"), flag("json", "json", "Output raw Usage Query configuration as JSON")}),
            leaf("set", "Set a provider Usage Query configuration",
                 {
                     id("Provider ID to update"),
                     flag("enabled", "enabled", "Enable Usage Query").conflicts_with({"disabled"}),
                     flag("disabled", "disabled", "Disable Usage Query while keeping the configuration")
                         .conflicts_with({"enabled"}),
                     option("template", "template", "TEMPLATE", "Usage Query template exposed by the TUI")
                         .one_of(values::kUsageQueryTemplate),
                     option("code", "code", "CODE", "JavaScript code for the Usage Query request/extractor"),
                     option("timeout", "timeout", "TIMEOUT", "Script timeout in seconds").u64(),
                     option("auto_query_interval", "auto-query-interval", "MINUTES",
                            "Automatic query interval in minutes; 0 disables automatic querying")
                         .u64(),
                     option("api_key", "api-key", "API_KEY", "API key used by the general template"),
                     option("base_url", "base-url", "BASE_URL", "Base URL used by the general and newapi templates"),
                     option("access_token", "access-token", "ACCESS_TOKEN", "Access token used by the newapi template"),
                     option("user_id", "user-id", "USER_ID", "User ID used by the newapi template"),
                 }),
            leaf("clear", "Clear a provider Usage Query configuration", {id("Provider ID to update")}),
        });
}

} // namespace

Command provider_command() {
    return group(
        "provider", "Manage providers (list, switch, export, speedtest, stream-check, fetch-models, quota)",
        {
            leaf("list", "List all providers"),
            leaf("current", "Show current provider"),
            leaf("switch", "Switch to a provider", {id("Provider ID to switch to")}),
            leaf("add", "Add a new provider",
                 {option("template", "template", "TEMPLATE", "Provider template to apply before creation")
                      .one_of(values::kProviderTemplate)}),
            leaf("edit", "Edit a provider", {id("Provider ID to edit")}),
            leaf("delete", "Delete a provider", {id("Provider ID to delete")}),
            leaf("duplicate", "Duplicate a provider",
                 {id("Provider ID to duplicate"), flag("edit", "edit", "Edit copied provider fields before saving")}),
            leaf("import-live", "Import providers from the current live app config"),
            leaf("remove-from-config", "Remove a provider from additive live app config without deleting it",
                 {id("Provider ID to remove from live config")}),
            leaf("set-default", "Set the default provider/model for apps that support it",
                 {id("Provider ID to set as default"),
                  option("model", "model", "MODEL",
                         "OpenClaw model ID to set as primary; defaults to the first live model")}),
            leaf("speedtest", "Test provider endpoint speed", {id("Provider ID to test")}),
            leaf("stream-check", "Run stream health check for a provider", {id("Provider ID to check")}),
            leaf("fetch-models", "Fetch remote model list for a provider",
                 {positional("id", "ID", "Provider ID to query"),
                  option("base_url", "base-url", "BASE_URL", "Base URL to query without saving a provider")
                      .conflicts_with({"id"}),
                  option("api_key", "api-key", "API_KEY", "API key for the one-off request").requires_({"base_url"}),
                  option("auth", "auth", "AUTH", "Authentication/header strategy for the one-off request")
                      .one_of(values::kAuthStrategy)
                      .requires_({"base_url"})}),
            leaf("quota", "Query provider quota or usage",
                 {id("Provider ID to query"), flag("json", "json", "Output raw quota result as JSON")}),
            usage_query_command(),
            leaf("export", "Export a Claude provider to a standalone settings file",
                 {id("Provider ID to export"),
                  option("output", "output", "OUTPUT",
                         "Output path (default: {cwd}/.claude/settings.local.json) If path is a directory, appends "
                         "settings-{provider-name}.json")
                      .short_('o')}),
        });
}

} // namespace brindle::cli::grammar
