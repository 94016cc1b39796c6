// The command groups other than provider, proxy, failover, update and completions.
#include "cli/grammar/groups.h"
#include "core/cli_values.h"

namespace brindle::cli::grammar {

namespace {

// The tools whose sessions can be browsed, as the session browser reads them.
std::string session_provider_check(const std::string& value) {
    if (core::cli_values::parse_loose_app(value)) return {};
    return "unsupported provider '" + value + "'. Allowed: claude, codex, gemini, opencode, openclaw, hermes";
}

Arg json_flag() {
    return flag("json", "json", "Print machine-readable JSON");
}

Arg apps_option(const char* help) {
    Arg a = option("apps", "apps", "APP[,APP]", help).many();
    a.split_commas = true;
    return a;
}

// `--json` (inline JSON text) and `--file` (a file holding it), at most one.
void add_json_input(Command& c) {
    c.args.push_back(option("json", "json", "JSON", "Inline JSON object").conflicts_with({"file"}));
    c.args.push_back(option("file", "file", "FILE", "Read JSON object from file").conflicts_with({"json"}));
}

Command json_set(const char* about) {
    Command c = leaf("set", about);
    add_json_input(c);
    return c;
}

// The seven list-editing subcommands shared by tool rules and fallback models.
Command list_group(const char* name, const char* about, const char* item_id, const char* item_name, bool rules) {
    auto item = [&] { return positional(item_id, item_name, "").req(); };
    auto index = [] { return positional("index", "INDEX", "").req().u64(); };
    return group(
        name, about,
        {
            leaf("list", rules ? "List rules" : "List fallback models", {json_flag()}),
            leaf("add", rules ? "Add a rule" : "Add a fallback model", {item()}),
            leaf("remove", rules ? "Remove a rule by exact value" : "Remove a fallback model by exact value", {item()}),
            leaf("set-at", rules ? "Set a rule by 1-based list index" : "Set a fallback model by 1-based list index",
                 {index(), item()}),
            leaf("insert-at",
                 rules ? "Insert a rule before a 1-based list index; use len+1 to append"
                       : "Insert a fallback model before a 1-based list index; use len+1 to append",
                 {index(), item()}),
            leaf("remove-at",
                 rules ? "Remove one rule by 1-based list index" : "Remove one fallback model by 1-based list index",
                 {index()}),
            leaf("clear", rules ? "Clear all rules" : "Clear all fallback models"),
        });
}

Command openclaw_command() {
    auto filename = [] { return positional("filename", "FILENAME", "").req(); };
    return group(
        "openclaw", "Manage OpenClaw config, workspace, and daily memory",
        {
            leaf("path", "Show OpenClaw config paths"),
            leaf("health", "Check OpenClaw config health", {json_flag()}),
            group("dir", "Manage OpenClaw config directory override",
                  {leaf("show", "Show current OpenClaw config directory", {json_flag()}),
                   leaf("set", "Set OpenClaw config directory override",
                        {positional("path", "PATH", "Directory containing openclaw.json").req().non_empty()}),
                   leaf("clear", "Clear OpenClaw config directory override")}),
            group("env", "Manage OpenClaw env config",
                  {leaf("show", "Show OpenClaw env config", {json_flag()}),
                   json_set("Replace OpenClaw env config from JSON"),
                   leaf("put", "Set one env key to a JSON value, or a string when parsing fails",
                        {positional("key", "KEY", "").req(), positional("value", "VALUE", "").req()}),
                   leaf("unset", "Remove one env key", {positional("key", "KEY", "").req()})}),
            group("tools", "Manage OpenClaw tools config",
                  {leaf("show", "Show OpenClaw tools config", {json_flag()}),
                   json_set("Replace OpenClaw tools config from JSON"),
                   leaf("profile", "Set or clear tools profile",
                        {positional("profile", "PROFILE", "Profile value supported by the TUI")
                             .one_of(values::kOpenClawToolsProfile)
                             .conflicts_with({"clear"}),
                         flag("clear", "clear", "Clear the profile field")}),
                   list_group("allow", "Manage tools allow rules", "rule", "RULE", true),
                   list_group("deny", "Manage tools deny rules", "rule", "RULE", true)}),
            group("agents", "Manage OpenClaw agents defaults",
                  {leaf("show", "Show OpenClaw agents defaults", {json_flag()}),
                   json_set("Replace OpenClaw agents defaults from JSON"),
                   leaf("primary", "Set or clear primary model",
                        {positional("model", "MODEL", "Primary model id").conflicts_with({"clear"}),
                         flag("clear", "clear", "Clear primary model")}),
                   list_group("fallback", "Manage fallback model list", "model", "MODEL", false),
                   group("runtime", "Manage runtime defaults",
                         {leaf("set", "Set a runtime field",
                               {positional("field", "FIELD", "").req().one_of(values::kOpenClawRuntimeField),
                                positional("value", "VALUE", "").req()}),
                          leaf("unset", "Unset a runtime field",
                               {positional("field", "FIELD", "").req().one_of(values::kOpenClawRuntimeField)})})}),
            group("workspace", "Manage OpenClaw workspace files",
                  {leaf("list", "List allowed OpenClaw workspace files", {json_flag()}),
                   leaf("exists", "Check whether an allowed workspace file exists", {filename(), json_flag()}),
                   leaf("show", "Show workspace file content", {filename()}),
                   leaf("set", "Write workspace file content, reading stdin when --content is omitted",
                        {filename(), option("content", "content", "CONTENT", "Inline file content")}),
                   leaf("open-dir", "Open the OpenClaw workspace directory in the system file manager")}),
            group("memory", "Manage OpenClaw daily memory files",
                  {leaf("list", "List daily memory files", {json_flag()}),
                   leaf("show", "Show daily memory file content", {filename()}),
                   leaf("set", "Write daily memory content, reading stdin when --content is omitted",
                        {filename(), option("content", "content", "CONTENT", "Inline file content")}),
                   leaf("search", "Search daily memory files", {positional("query", "QUERY", "").req(), json_flag()}),
                   leaf("delete", "Delete a daily memory file",
                        {filename(), flag("yes", "yes", "Confirm deletion without prompting")}),
                   leaf("open-dir", "Open the OpenClaw daily memory directory in the system file manager")}),
        });
}

Command common_command() {
    Command set =
        leaf("set", "Set common config snippet for the selected app",
             {option("snippet", "snippet", "SNIPPET",
                     "Inline snippet text (Claude/Gemini/OpenCode: JSON object; Codex: TOML)")
                  .alias("json")
                  .conflicts_with({"file"}),
              option("file", "file", "FILE", "Read snippet text from file using the selected app's format rules")
                  .conflicts_with({"snippet"}),
              flag("apply", "apply",
                   "Compatibility flag; changes already try to refresh the current live config when applicable")});
    set.after_long_help = "Compatibility:\n  --json <SNIPPET>  Legacy alias for --snippet <SNIPPET>.";
    return group(
        "common", "Manage common configuration snippet (per app)",
        {
            leaf("show", "Show current common config snippet"),
            leaf("format", "Format a common config snippet and print the normalized result",
                 {option("snippet", "snippet", "SNIPPET",
                         "Inline snippet text (Claude/Gemini/OpenCode/OpenClaw: JSON object; Codex: TOML)")
                      .conflicts_with({"file"}),
                  option("file", "file", "FILE", "Read snippet text from file using the selected app's format rules")
                      .conflicts_with({"snippet"})}),
            leaf("extract", "Extract a common config snippet from a provider or settings payload",
                 {option("provider", "provider", "PROVIDER",
                         "Provider ID to extract from; defaults to the current provider"),
                  option("settings_config", "settings-config", "JSON",
                         "Inline settingsConfig JSON payload to extract from")
                      .conflicts_with({"provider", "file"}),
                  option("file", "file", "FILE", "Read settingsConfig JSON payload from file")
                      .conflicts_with({"provider", "settings_config"}),
                  flag("save", "save", "Save the extracted snippet as the app's common config")}),
            std::move(set),
            leaf("clear", "Clear common config snippet for the selected app",
                 {flag(
                     "apply", "apply",
                     "Compatibility flag; clearing already tries to refresh the current live config when applicable")}),
        });
}

Command webdav_command() {
    // The WebDAV options carry no help texts of their own: the option and its
    // value name say what they set.
    auto text = [](const char* id, const char* long_name, const char* value_name) {
        return option(id, long_name, value_name, "");
    };
    auto remote_root = [&] { return text("remote_root", "remote-root", "REMOTE_ROOT"); };
    auto profile = [&] { return text("profile", "profile", "PROFILE"); };
    auto username = [&] { return text("username", "username", "USERNAME"); };
    auto password = [&] { return text("password", "password", "PASSWORD"); };
    auto auto_sync = [] { return flag("auto_sync", "auto-sync", "").conflicts_with({"no_auto_sync"}); };
    auto no_auto_sync = [] { return flag("no_auto_sync", "no-auto-sync", "").conflicts_with({"auto_sync"}); };
    return group("webdav", "Manage WebDAV sync settings and operations",
                 {
                     leaf("show", "Show current WebDAV sync settings"),
                     leaf("set", "Create or update WebDAV sync settings",
                          {text("base_url", "base-url", "BASE_URL"), remote_root(), profile(), username(), password(),
                           flag("enable", "enable", "").conflicts_with({"disable"}),
                           flag("disable", "disable", "").conflicts_with({"enable"}), auto_sync(), no_auto_sync()}),
                     leaf("clear", "Clear stored WebDAV sync settings"),
                     leaf("jianguoyun", "Apply Jianguoyun preset settings",
                          {username().req(), password().req(), remote_root(), profile(), auto_sync(), no_auto_sync()}),
                     leaf("check-connection", "Check whether the current WebDAV settings can connect successfully"),
                     leaf("upload", "Upload the current local snapshot to WebDAV"),
                     leaf("download", "Download the current remote snapshot from WebDAV"),
                     leaf("migrate-v1-to-v2", "Migrate legacy V1 remote data to V2 protocol"),
                 });
}

} // namespace

Command auth_command() {
    return group("auth", "Manage ChatGPT Codex OAuth accounts",
                 {
                     leaf("status", "Show ChatGPT Codex OAuth authentication status", {json_flag()}),
                     leaf("list", "List signed-in ChatGPT accounts", {json_flag()}),
                     leaf("login", "Sign in to ChatGPT with the Codex OAuth device flow", {json_flag()}),
                     leaf("default", "Set the default ChatGPT account",
                          {positional("account_id", "ACCOUNT_ID", "Account id to make default").req()}),
                     leaf("remove", "Remove a ChatGPT account",
                          {positional("account_id", "ACCOUNT_ID", "Account id to remove").req(),
                           flag("yes", "yes", "Confirm removal without prompting")}),
                     leaf("logout", "Remove all ChatGPT Codex OAuth authentication data",
                          {flag("yes", "yes", "Confirm logout without prompting")}),
                 });
}

Command mcp_command() {
    auto id = [](const char* help) { return positional("id", "ID", help).req(); };
    return group("mcp", "Manage MCP servers (list, add, edit, delete, sync)",
                 {
                     leaf("list", "List all MCP servers"),
                     leaf("add", "Add a new MCP server (interactive)"),
                     leaf("edit", "Edit an MCP server", {id("Server ID to edit")}),
                     leaf("delete", "Delete an MCP server", {id("Server ID to delete")}),
                     leaf("enable", "Enable an MCP server for specific app(s)",
                          {id("Server ID to enable"),
                           apps_option("Target apps. Accepts repeated values or comma-separated backend ids")}),
                     leaf("disable", "Disable an MCP server for specific app(s)",
                          {id("Server ID to disable"),
                           apps_option("Target apps. Accepts repeated values or comma-separated backend ids")}),
                     leaf("set-apps", "Replace the app matrix for an MCP server",
                          {id("Server ID to update"), apps_option("Complete enabled app list for this server").req()}),
                     leaf("validate", "Validate a command is in PATH",
                          {positional("command", "COMMAND", "Command to validate").req()}),
                     leaf("sync", "Sync MCP configuration to live files"),
                     leaf("import", "Import MCP servers from live configuration"),
                 });
}

Command prompts_command() {
    auto id = [](const char* help = "Prompt preset ID") { return positional("id", "ID", help).req(); };
    return group(
        "prompts", "Manage prompts (list, current, live, import, activate, create, rename, edit)",
        {
            leaf("list", "List all prompt presets"),
            leaf("current", "Show current active prompt"),
            leaf("live", "Show the current live prompt file content"),
            leaf("import", "Import the current live prompt file as an inactive preset"),
            leaf("activate", "Activate a prompt preset", {id()}),
            leaf("deactivate", "Deactivate the current active prompt"),
            leaf("create", "Create a new prompt preset",
                 {option("id", "id", "ID", "Prompt preset ID"), option("named", "name", "NAME", "Prompt preset name"),
                  positional("name", "NAME", "Prompt preset name (legacy positional form)"),
                  option("description", "description", "DESCRIPTION", "Prompt preset description")}),
            leaf("edit", "Edit a prompt preset", {id()}),
            leaf("rename", "Rename a prompt preset",
                 {id("Existing prompt preset ID"), option("new_id", "id", "NEW_ID", "New prompt preset ID"),
                  option("named", "name", "NAME", "New prompt name"),
                  option("description", "description", "DESCRIPTION", "New prompt description"),
                  positional("name", "NAME", "New prompt name (legacy positional form)")}),
            leaf("delete", "Delete a prompt preset", {id()}),
            leaf("show", "Show prompt content", {id()}),
        });
}

Command skills_command() {
    auto spec = [] { return positional("spec", "SPEC", "Skill directory or id").req(); };
    auto url = [](const char* help) { return positional("url", "URL", help).req(); };
    Command discover = leaf("discover", "Discover available skills (from enabled repos)",
                            {positional("query", "QUERY", "Optional query filter (matches name/directory)")});
    discover.aliases = {"search"};
    return group(
        "skills", "Manage skills and skill repositories",
        {
            leaf("list", "List installed skills (from SSOT + database state)"),
            std::move(discover),
            leaf("install", "Install a skill (SSOT -> app skills dir)",
                 {positional("spec", "SPEC", "Skill directory name or full key (owner/name:directory)").req()}),
            leaf("uninstall", "Uninstall a skill (remove from SSOT and app dirs)", {spec()}),
            leaf("enable", "Enable a skill for the selected app",
                 {spec(), apps_option("Target apps. Accepts repeated values or comma-separated backend ids")}),
            leaf("disable", "Disable a skill for the selected app",
                 {spec(), apps_option("Target apps. Accepts repeated values or comma-separated backend ids")}),
            leaf("set-apps", "Replace the app matrix for a skill",
                 {spec(), apps_option("Complete enabled app list for this skill").req()}),
            leaf("sync", "Sync enabled skills to app skills dirs"),
            leaf("scan-unmanaged", "Scan unmanaged skills in app skills dirs"),
            leaf("import-from-apps", "Import unmanaged skills from app skills dirs into SSOT",
                 {apps_option("Enabled apps for every imported skill. Defaults to the apps where each skill was found"),
                  positional("directories", "DIRECTORIES", "One or more skill directories to import").many()}),
            leaf("info", "Show skill information", {spec()}),
            leaf("sync-method", "Get or set the skills sync method (auto|symlink|copy)",
                 {positional("method", "METHOD", "Optional method to set (omit to show current)")
                      .one_of(values::kSkillSyncMethod)}),
            group("repos", "Manage skill repositories",
                  {leaf("list", "List all repositories"),
                   leaf("add", "Add a repository", {url("Repository (GitHub URL or owner/name[@branch])")}),
                   leaf("remove", "Remove a repository", {url("Repository (GitHub URL or owner/name)")}),
                   leaf("enable", "Enable a repository without changing its branch",
                        {url("Repository (GitHub URL or owner/name)")}),
                   leaf("disable", "Disable a repository without changing its branch",
                        {url("Repository (GitHub URL or owner/name)")})}),
        });
}

Command config_command() {
    return group(
        "config", "Manage configuration, backups, common snippets, and WebDAV sync",
        {
            leaf("show", "Show current configuration"),
            leaf("path", "Show configuration file path"),
            leaf("export", "Export configuration to file", {positional("file", "FILE", "Output file path").req()}),
            leaf("import", "Import configuration from file", {positional("file", "FILE", "Input file path").req()}),
            leaf("backup", "Create a backup of current configuration",
                 {option("name", "name", "NAME", "Optional custom name for the backup")}),
            leaf("restore", "Restore from a backup",
                 {positional("backup", "BACKUP", "Backup ID to restore (from list)").conflicts_with({"file"}),
                  option("file", "file", "FILE", "External file path to restore from").conflicts_with({"backup"})}),
            leaf("validate", "Validate configuration file"),
            leaf("reset", "Reset to default configuration"),
            common_command(),
            openclaw_command(),
            webdav_command(),
        });
}

Command settings_command() {
    auto app = [](const char* help) { return positional("app", "APP", help).req().one_of(values::kApp); };
    return group(
        "settings", "Manage persisted UI and integration settings",
        {
            leaf("show", "Show persisted brindle settings", {json_flag()}),
            leaf("language", "Get or set the TUI language",
                 {positional("language", "LANGUAGE", "Language to persist (en|zh)").one_of(values::kLanguage)}),
            group("visible-apps", "Manage visible apps shown in the TUI",
                  {leaf("show", "Show visible app settings", {json_flag()}),
                   leaf("mode", "Set visible apps mode",
                        {positional("mode", "MODE", "Mode to persist (auto|manual)")
                             .req()
                             .one_of(values::kVisibleAppsMode)}),
                   leaf("enable", "Enable one app and switch visibility to manual mode", {app("App to show")}),
                   leaf("disable", "Disable one app and switch visibility to manual mode", {app("App to hide")}),
                   leaf("set", "Replace the visible app list and switch visibility to manual mode",
                        {positional("apps", "APPS", "Apps to show; at least one app is required")
                             .req()
                             .many()
                             .one_of(values::kApp)})}),
            group("claude-onboarding", "Show, skip, or require Claude onboarding",
                  {leaf("show", "Show current onboarding skip setting"),
                   leaf("skip", "Mark Claude onboarding as completed and skip the first-run prompt"),
                   leaf("require", "Clear the completed marker so Claude onboarding can run again")}),
            group("claude-plugin", "Show, enable, or disable Claude plugin integration",
                  {leaf("show", "Show current Claude plugin integration setting"),
                   leaf("enable", "Enable Claude plugin integration and sync current provider state"),
                   leaf("disable", "Disable Claude plugin integration and sync current provider state")}),
            group("codex-history", "Manage unified Codex session history",
                  {leaf("show", "Show unified Codex session history setting", {json_flag()}),
                   leaf("enable", "Enable unified Codex session history",
                        {flag("migrate_existing", "migrate-existing",
                              "Also migrate existing official Codex sessions into the shared history bucket")}),
                   leaf("disable", "Disable unified Codex session history",
                        {flag("restore", "restore", "Restore previously migrated official sessions from backups")}),
                   leaf("migrate-existing", "Migrate existing official Codex sessions into the shared bucket"),
                   leaf("restore", "Restore migrated official Codex sessions from backups")}),
        });
}

Command sessions_command() {
    auto selector = [] {
        return positional("selector", "SELECTOR", "Session id or unique id prefix. Also accepts provider/id").req();
    };
    auto provider = [](const char* help) {
        return option("provider", "provider", "PROVIDER", help).checked(session_provider_check);
    };
    auto resolve = [&] { return provider("Resolve against a specific provider instead of --app"); };
    auto all = [] { return flag("all", "all", "Search every supported app"); };
    return group("sessions", "Manage saved assistant sessions",
                 {
                     leaf("list", "List saved assistant sessions",
                          {provider("Scan a specific provider instead of --app"),
                           flag("all", "all", "Scan every supported app instead of the selected app"), json_flag()}),
                     leaf("show", "Show session metadata and messages", {selector(), resolve(), all(), json_flag()}),
                     leaf("messages", "Print messages for a session", {selector(), resolve(), all(), json_flag()}),
                     leaf("resume", "Resume a session using its saved resume command",
                          {selector(), resolve(), all(),
                           flag("print", "print", "Print the saved command instead of executing it")}),
                     leaf("delete", "Delete a saved session",
                          {selector(), resolve(), all(), flag("yes", "yes", "Confirm deletion without prompting")}),
                     leaf("sync-usage", "Sync local session logs into usage statistics",
                          {provider("Sync a specific provider instead of --app"),
                           flag("all", "all", "Sync every supported provider"), json_flag()}),
                 });
}

Command hermes_command() {
    auto kind = [](const char* help) { return positional("kind", "KIND", help).req().one_of(values::kMemoryKind); };
    Command memory_set = leaf("set", "Write content into a memory file",
                              {kind("Memory kind to write"), option("content", "content", "CONTENT",
                                                                    "Inline content (takes precedence over stdin)")});
    memory_set.long_about =
        "Write content into a memory file\n\nIf `--content` is omitted, the new content is read from stdin.";
    return group(
        "hermes", "Hermes-specific commands (memory blobs etc.)",
        {group("memory", "Hermes memory blob (MEMORY.md / USER.md) operations",
               {
                   leaf("show", "Print the content of a memory file to stdout",
                        {positional("kind", "KIND", "Memory kind to read").one_of(values::kMemoryKind).def("memory")}),
                   std::move(memory_set),
                   leaf("clear", "Clear a memory file (writes empty content)",
                        {kind("Memory kind to clear"), flag("yes", "yes", "Confirm the destructive operation")}),
                   leaf("enable", "Enable a memory blob (writes `memory_enabled` / `user_profile_enabled = true`)",
                        {kind("Memory kind to enable")}),
                   leaf("disable", "Disable a memory blob (writes the corresponding `*_enabled = false`)",
                        {kind("Memory kind to disable")}),
                   leaf("limits", "Show character limits and enable flags for both memory blobs"),
                   leaf("open-dir", "Open the Hermes memories directory in the system file manager"),
               })});
}

Command env_command() {
    return group("env", "Manage environment variables and local CLI tool checks",
                 {leaf("check", "Check for environment variable conflicts"),
                  leaf("list", "List all relevant environment variables"),
                  leaf("tools", "Check whether supported app CLIs are installed locally")});
}

} // namespace brindle::cli::grammar
