// OpenCode's opencode.json: the `provider` object holds several providers side
// by side; Brindle adds, updates or removes one entry and leaves every other key
// and provider alone. The document is strict JSON, written pretty.
#pragma once

#include <filesystem>
#include <string_view>

#include "json/value.h"
#include "error/errors.h"

namespace brindle::opencode_config {

namespace fs = std::filesystem;
using error::Result;
using error::Status;

inline constexpr const char* kSchemaUrl = "https://opencode.ai/config.json";

fs::path get_opencode_dir();
fs::path get_config_path();
// The document; the default ({"$schema": ...}) when the file is missing.
Result<json::Value> read_config();
Status write_config(const json::Value& document);
Result<json::Object> get_providers();
Status remove_provider(std::string_view id);

} // namespace brindle::opencode_config
