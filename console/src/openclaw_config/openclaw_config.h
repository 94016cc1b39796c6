// OpenClaw's openclaw.json (JSON5). Brindle edits four top-level sections
// (`models`, `agents`, `env`, `tools`); a write replaces one section inside the
// round-trip document so comments, quoting and layout elsewhere stay, keeps a
// timestamped backup of the previous text and refuses to overwrite a file that
// changed on disk since it was read. Every write reports the health warnings of
// the document as written.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/openclaw.h"
#include "json/value.h"
#include "error/errors.h"

namespace brindle::openclaw_config {

namespace fs = std::filesystem;
using error::Result;
using error::Status;

struct OpenClawWarning {
    std::string code;
    std::string message;
    std::optional<std::string> path;
    friend bool operator==(const OpenClawWarning&, const OpenClawWarning&) = default;
};

struct OpenClawWriteOutcome {
    std::optional<std::string> backup_path;
    std::vector<OpenClawWarning> warnings;
};

inline constexpr std::string_view kDefaultDocumentText =
    "{\n  models: {\n    mode: 'merge',\n    providers: {},\n  },\n}\n";

fs::path get_openclaw_dir();
fs::path get_config_path();

Result<json::Value> read_config_value();
Result<json::Object> get_providers();
Result<core::OpenClawEnvConfig> get_env_config();
Result<core::OpenClawToolsConfig> get_tools_config();
Result<std::optional<core::OpenClawAgentsDefaults>> get_agents_defaults();
Result<std::optional<core::OpenClawDefaultModel>> get_default_model();
// The primary model `agents.defaults.model` names, whether written as the
// model's text alone or as a mapping; none when it names none.
Result<std::optional<std::string>> get_default_primary();

Result<OpenClawWriteOutcome> set_env_config(const core::OpenClawEnvConfig& env);
Result<OpenClawWriteOutcome> set_tools_config(const core::OpenClawToolsConfig& tools);
Result<OpenClawWriteOutcome> set_agents_defaults(const core::OpenClawAgentsDefaults& defaults);
Result<OpenClawWriteOutcome> remove_provider(std::string_view id);
// `after_load` runs between the read of the file and the commit (where another
// writer's change is caught: the file changed on disk is refused).
Result<OpenClawWriteOutcome> write_config_section(std::string_view section, const json::Value& value,
                                                  const std::function<void()>& after_load = {});
// The text of a document with one top-level section replaced (the last of
// repeated ones, which readers take) or added; an error when the text is not a
// JSON5 object, or when the result would not read back.
Result<std::string> replace_section_text(std::string_view original, std::string_view section, const json::Value& value);

Result<std::vector<OpenClawWarning>> scan_health();
std::vector<OpenClawWarning> collect_health_warnings(const json::Value& document);
OpenClawWarning health_warning(std::string code, std::string message, std::string path);

// Brindle's own JSON5 spelling (single-quoted strings, bare keys where possible).
bool is_json5_identifier(std::string_view text);
std::string render_json5_string(std::string_view text);
std::string render_json5_value(const json::Value& value, std::size_t level);
std::string last_line_indent(std::string_view gap);

// Makes the value an object (anything else becomes an empty object) and returns it.
json::Object& ensure_json_object(json::Value& value);
} // namespace brindle::openclaw_config
