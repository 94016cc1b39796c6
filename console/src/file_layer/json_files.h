// JSON files of the configuration writers: read strictly, written pretty (two
// spaces) through the atomic writer.
#pragma once

#include <filesystem>

#include "json/value.h"
#include "error/errors.h"

namespace brindle::file_layer {

error::Result<json::Value> read_json_file(const std::filesystem::path& path);
error::Status write_json_file(const std::filesystem::path& path, const json::Value& value);

} // namespace brindle::file_layer
