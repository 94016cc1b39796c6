// Gemini CLI's live files: the `.env` file that carries the provider and the
// settings.json beside it, and the bridge between `.env` and a provider's
// settings object ({"env": {...}, "config": {...}}).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "json/value.h"
#include "error/errors.h"

namespace brindle::gemini_config {

namespace fs = std::filesystem;
using EnvMap = std::map<std::string, std::string>; // sorted by key bytes, as written

fs::path get_gemini_dir();
fs::path get_gemini_env_path();
fs::path get_gemini_settings_path();

error::Result<EnvMap> read_gemini_env();
// A new file: KEY=VALUE lines sorted by key, joined by line feeds, no final
// line feed. A file that is there changes only what changed: a changed
// variable's line in place, a removed one's lines gone, a new one added at
// the end; every other line (comments, blank lines, `export` lines, what
// brindle does not read) byte for byte, in order; a file that would come out
// as it is is not written. The file holds an API key: a new file is private to
// the user, an existing one keeps its permissions.
error::Status write_gemini_env_atomic(const EnvMap& env);
EnvMap parse_env_text(std::string_view text);
std::string render_env_text(const EnvMap& env);

json::Value env_to_settings_json(const EnvMap& env);
EnvMap settings_json_to_env(const json::Value& settings);
error::Status validate_gemini_settings(const json::Value& settings);
// Why the variables cannot be written to `.env` as they are (a name the reader
// would not take, a value with a line break that would start another
// variable), or nothing when they can.
std::optional<std::string> env_file_problem(const EnvMap& env);

} // namespace brindle::gemini_config
