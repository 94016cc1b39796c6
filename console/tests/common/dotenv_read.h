// How Gemini CLI's `.env` reads to a dotenv reader: python-dotenv's
// `dotenv_values`, shown as Python's repr of its items sorted by name (an
// `export` prefix read past, quoted values unquoted across lines, comments
// left out).
#pragma once

#include <filesystem>
#include <string>

#include "tool_reader.h"

namespace test_common {

inline std::string dotenv_read(const std::filesystem::path& file) {
    return tool_reader_output(
        "/usr/bin/python3", "-c",
        "import sys\nfrom dotenv import dotenv_values\nprint(repr(sorted(dotenv_values(sys.argv[1]).items())))\n",
        {file.string()});
}

} // namespace test_common
