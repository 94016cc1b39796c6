// Golden files: each case of a converter is an input file and the expected
// output beside it. Setting UPDATE_GOLDEN=1 rewrites the expected files from the
// current output (review the diff before committing).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "json/value.h"

namespace golden {

std::filesystem::path dir(const std::string& kind);
// Case names (file stems before ".in...") of a kind, sorted.
std::vector<std::string> cases(const std::string& kind, const std::string& input_suffix);
std::string read(const std::filesystem::path& p);
bool exists(const std::filesystem::path& p);
bool updating();
void write(const std::filesystem::path& p, const std::string& text);
brindle::json::Value parse(const std::string& text);
std::string pretty(const brindle::json::Value& v);
// "kind_case" with every character that is not a letter or digit as "_".
std::string test_name(const std::string& kind, const std::string& name);
// Replaces the random part of synthetic Gemini call ids by "X".
std::string normalize_ids(std::string text);

} // namespace golden
