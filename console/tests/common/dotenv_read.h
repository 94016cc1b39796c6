// How Gemini CLI's `.env` reads to a dotenv reader: python-dotenv's
// `dotenv_values`, shown as Python's repr of its items sorted by name (an
// `export` prefix read past, quoted values unquoted across lines, comments
// left out).
#pragma once

#include <filesystem>
#include <string>

#include "testing/child_process.h"

namespace test_common {

inline std::string dotenv_read(const std::filesystem::path& file) {
    testing_support::ChildOptions o;
    o.argv = {"/usr/bin/python3", "-c",
              "import sys\nfrom dotenv import dotenv_values\nprint(repr(sorted(dotenv_values(sys.argv[1]).items())))\n",
              file.string()};
    auto r = testing_support::run_process(std::move(o), "");
    if (r.status.code != 0) return "python failed: " + r.err;
    return r.out;
}

} // namespace test_common
