// JSON files of the configuration writers: read strictly; written keeping the
// layout of a file that is there (what did not change keeps its text), a new
// one pretty (two spaces), through the atomic writer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "json/value.h"
#include "error/errors.h"

namespace brindle::file_layer {

error::Result<json::Value> read_json_file(const std::filesystem::path& path);
// The text that puts `value` in the file at `path`: a file that is there and
// reads (JSON or JSON5) keeps the source text of every part whose data did not
// change, its members' order and its gaps, new parts in its own indentation;
// a missing file, or one that does not read, gets our pretty form. A file that
// cannot be read is an error: nothing is written over what could not be
// looked at.
error::Result<std::string> json_file_text(const std::filesystem::path& path, const json::Value& value);
// The same, none when the file already holds exactly that text.
error::Result<std::optional<std::string>> json_file_update(const std::filesystem::path& path, const json::Value& value);
error::Status write_json_file(const std::filesystem::path& path, const json::Value& value, bool secret = false);

} // namespace brindle::file_layer
