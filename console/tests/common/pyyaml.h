// How Hermes itself reads its config.yaml: PyYAML's `yaml.safe_load` (YAML
// 1.1: `yes` and `on` are booleans, `017` is octal, a plain date is a date),
// shown as Python's repr of the value, which tells those types apart.
#pragma once

#include <filesystem>
#include <string>

#include "tool_reader.h"

namespace test_common {

// The repr of `expression` over the loaded document `d` (for example
// "d['custom_providers'][1]"), or "refused: " and PyYAML's message when it does
// not read the file.
inline std::string pyyaml_read(const std::filesystem::path& file, const std::string& expression = "d") {
    return tool_reader_output("/usr/bin/python3", "-c",
                              "import sys, yaml\n"
                              "try:\n"
                              "    d = yaml.safe_load(open(sys.argv[1], encoding='utf-8'))\n"
                              "except yaml.YAMLError as e:\n"
                              "    print('refused: ' + str(e).replace('\\n', ' ')); sys.exit(0)\n"
                              "print(repr(eval(sys.argv[2])))\n",
                              {file.string(), expression});
}

} // namespace test_common
