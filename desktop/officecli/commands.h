// The tool's commands, run from a parsed command line; what a command answers
// is handed back, never printed, so the command line and the MCP server
// (mcp.h) share them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pavo_base/value.h"

namespace officecli {

struct Args {
    std::vector<std::string> positional;
    bool json = false;
    bool force = false;
    std::optional<std::string> type, locale, data, commands, output, depth, max_lines;
};

// ToolError for an unknown option or an option without its value.
Args parse_args(const std::vector<std::string>& argv);

// What a command answers: `data` for --json ({"success": true, "data": ...}),
// `plain` otherwise.
struct Answer {
    pavo_base::Value data;
    std::string plain;
};

// Runs the command `args.positional[0]` names; ToolError explains a failure.
Answer execute(const Args& args);

// The text the command line prints for an answer (empty: nothing); ToolError
// (limit) when it is larger than a document tool may print.
std::string answer_text(const Answer& answer, bool json);

} // namespace officecli
