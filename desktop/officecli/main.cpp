// officecli: the Office OpenXML command-line tool of the program folder.
//
// A Linux build of the tool that the document adapters drive. It accepts
// exactly their command lines:
//   officecli --version
//   officecli get PATH / --depth N --json
//   officecli view PATH stats|text [--max-lines N]|html -o OUT --json
//   officecli validate PATH --json
//   officecli create OUT --type docx|xlsx|pptx [--locale L] [--force] --json
//   officecli merge TEMPLATE OUT --data JSON --force --json
//   officecli batch PATH --commands JSON --json
//   officecli mcp      (an MCP server of these commands, see mcp.h)
// Success: exit status 0 and, with --json, {"success": true, "data": ...} on
// standard output. Failure: the explanation on standard error, exit status 1;
// a document refused by a limit exits with status 3 and the refusal alone.
//
// Reading holds a package to the document limits of the program folder
// (runtime/config/document_limits.json, found from this executable's place in
// runtime/tools/officecli/bin): decompressed bytes per part (the single-file
// size, and the compression ratio) and per package (the archive size), parts
// (the archive's member count); and to the tools' own row, cell, paragraph and
// answer-size limits.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "officecli/commands.h"
#include "officecli/mcp.h"
#include "officecli/package.h"

using namespace officecli;

namespace {

constexpr const char* kVersion = "1.0.3";

int run(const std::vector<std::string>& words) {
    if (words.size() == 1 && words[0] == "mcp") return mcp_main();
    const Args a = parse_args(words);
    if (!a.positional.empty() && a.positional.front() == "--version") {
        std::cout << kVersion << "\n";
        return 0;
    }
    const std::string out = answer_text(execute(a), a.json);
    if (!out.empty()) std::cout << out << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const ToolError& e) {
        if (e.limit) {
            std::fprintf(stderr, "%s\n", e.message.c_str());
            return 3;
        }
        std::fprintf(stderr, "officecli: %s\n", e.message.c_str());
        if (e.unreadable) return 4;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "officecli: %s\n", e.what());
    }
    return 1;
}
