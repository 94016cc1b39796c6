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
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "officecli/documents.h"
#include "officecli/package.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_documents/limits.h"

namespace fs = std::filesystem;
using namespace officecli;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

constexpr const char* kVersion = "1.0.3";

struct Args {
    std::vector<std::string> positional;
    bool json = false;
    bool force = false;
    std::optional<std::string> type, locale, data, commands, output, depth, max_lines;
};

Args parse_args(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::optional<std::string>& slot) {
            if (i + 1 >= argc) throw ToolError{"missing value after " + arg};
            slot = argv[++i];
        };
        if (arg == "--json") a.json = true;
        else if (arg == "--force") a.force = true;
        else if (arg == "--type") value(a.type);
        else if (arg == "--locale") value(a.locale);
        else if (arg == "--data") value(a.data);
        else if (arg == "--commands") value(a.commands);
        else if (arg == "-o" || arg == "--output") value(a.output);
        else if (arg == "--depth") value(a.depth);
        else if (arg == "--max-lines") value(a.max_lines);
        else if (arg.starts_with("--") && arg != "--version") throw ToolError{"unknown option " + arg};
        else a.positional.push_back(arg);
    }
    return a;
}

const std::string& positional(const Args& a, std::size_t i, const char* what) {
    if (a.positional.size() <= i) throw ToolError{std::string("missing ") + what};
    return a.positional[i];
}

int number(const std::optional<std::string>& text, int fallback) {
    if (!text) return fallback;
    try {
        return std::stoi(*text);
    } catch (...) {
        throw ToolError{"not a number: " + *text};
    }
}

Value parse_json_argument(const std::string& text, const char* what) {
    auto parsed = pavo_base::parse_json(text);
    if (!parsed) throw ToolError{std::string("invalid ") + what + " JSON: " + parsed.error().message};
    return *parsed;
}

void answer(const Args& a, const Value& data, const std::string& plain) {
    std::string out =
        a.json ? pavo_base::to_json(Dict{{"success", true}, {"data", data}}, pavo_base::kJsonIndent2) : plain;
    if (out.size() > pavo_documents::MAX_TOOL_ANSWER_BYTES) refuse_answer();
    if (!out.empty()) std::cout << out << "\n";
}

// This executable is <program folder>/runtime/tools/officecli/bin/officecli.
ReadLimits read_limits() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const pavo_base::Dict limits = pavo_documents::program_limits(
        ec ? fs::path() : self.parent_path().parent_path().parent_path().parent_path().parent_path());
    auto mib = [&](const char* key) {
        const std::int64_t n = pavo_documents::limit_as_int(limits.get(key), key);
        return n < 0 ? 0 : static_cast<std::uint64_t>(n) << 20;
    };
    ReadLimits r;
    r.part_bytes = mib("max_single_file_mb");
    r.package_bytes = mib("max_archive_uncompressed_mb");
    r.parts = pavo_documents::limit_as_int(limits.get("max_archive_files"), "max_archive_files");
    const Value ratio = limits.get("max_compression_ratio", 200);
    r.ratio = ratio.is_number() ? ratio.as_double()
                                : static_cast<double>(pavo_documents::limit_as_int(ratio, "max_compression_ratio"));
    return r;
}

Package open_checked(const std::string& path) {
    if (!fs::is_regular_file(path)) throw ToolError{"file not found: " + path};
    return Package::open(path, read_limits());
}

int run(int argc, char** argv) {
    const Args a = parse_args(argc, argv);
    if (a.positional.empty()) {
        if (argc > 1 && std::string(argv[1]) == "--version") {
            std::cout << kVersion << "\n";
            return 0;
        }
        throw ToolError{"usage: officecli get|view|validate|create|merge|batch ... [--json]"};
    }
    if (a.positional.front() == "--version") {
        std::cout << kVersion << "\n";
        return 0;
    }
    const std::string& verb = a.positional[0];
    if (verb == "get") {
        const Package p = open_checked(positional(a, 1, "file"));
        const std::string& node = a.positional.size() > 2 ? a.positional[2] : std::string("/");
        if (node != "/") throw ToolError{"only the document root \"/\" can be read"};
        answer(a, element_tree(p, kind_of(p), number(a.depth, 2)), "");
        return 0;
    }
    if (verb == "view") {
        const std::string& file = positional(a, 1, "file");
        const std::string& mode = positional(a, 2, "view mode");
        const Package p = open_checked(file);
        const Kind kind = kind_of(p);
        if (mode == "stats") {
            answer(a, statistics(p, kind), "");
        } else if (mode == "text") {
            auto lines = text_lines(p, kind);
            const int max = number(a.max_lines, 100000);
            if (max >= 0 && static_cast<std::size_t>(max) < lines.size()) lines.resize(static_cast<std::size_t>(max));
            std::string text;
            for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
            answer(a, Dict{{"text", text}, {"lines", static_cast<std::int64_t>(lines.size())}}, text);
        } else if (mode == "html") {
            if (!a.output) throw ToolError{"view html needs -o OUTPUT"};
            FILE* f = std::fopen(a.output->c_str(), "wb");
            if (!f) throw ToolError{"cannot write " + *a.output};
            const std::string html = html_view(p, kind);
            std::fwrite(html.data(), 1, html.size(), f);
            std::fclose(f);
            answer(a, Dict{{"output", *a.output}}, *a.output);
        } else {
            throw ToolError{"unknown view mode " + mode};
        }
        return 0;
    }
    if (verb == "validate") {
        const Package p = open_checked(positional(a, 1, "file"));
        const auto found = problems(p);
        if (!found.empty()) {
            std::string message = "validation failed:";
            for (const std::string& f : found) message += " " + f + ";";
            message.pop_back();
            throw ToolError{message};
        }
        answer(a,
               Dict{{"valid", true},
                    {"format", kind_name(kind_of(p))},
                    {"parts", static_cast<std::int64_t>(p.names().size())}},
               "valid");
        return 0;
    }
    if (verb == "create") {
        const std::string& out = positional(a, 1, "output");
        const std::string type = pavo_base::lower(a.type.value_or(""));
        if (fs::exists(out) && !a.force) throw ToolError{"file exists: " + out + " (use --force)"};
        Package p;
        if (type == "docx") p = blank_docx(a.locale.value_or(""));
        else if (type == "xlsx") p = blank_xlsx();
        else if (type == "pptx") p = blank_pptx();
        else throw ToolError{"--type must be docx, xlsx or pptx"};
        p.save(out);
        answer(a, Dict{{"output", out}, {"type", type}}, out);
        return 0;
    }
    if (verb == "merge") {
        const std::string& tpl = positional(a, 1, "template");
        const std::string& out = positional(a, 2, "output");
        if (fs::exists(out) && !a.force) throw ToolError{"file exists: " + out + " (use --force)"};
        const Value values = parse_json_argument(a.data.value_or("{}"), "--data");
        if (!values.is_dict()) throw ToolError{"--data must be a JSON object"};
        Package p = open_checked(tpl);
        const int filled = merge_fields(p, kind_of(p), values.as_dict());
        p.save(out);
        answer(a, Dict{{"output", out}, {"fields", filled}}, out);
        return 0;
    }
    if (verb == "batch") {
        const std::string& file = positional(a, 1, "file");
        if (!a.commands) throw ToolError{"batch needs --commands JSON"};
        const Value commands = parse_json_argument(*a.commands, "--commands");
        if (!commands.is_list()) throw ToolError{"--commands must be a JSON array"};
        Package p = open_checked(file);
        apply_commands(p, kind_of(p), commands.as_list());
        p.save(file);
        answer(a, Dict{{"applied", static_cast<std::int64_t>(commands.as_list().size())}}, "");
        return 0;
    }
    throw ToolError{"unknown command " + verb};
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const ToolError& e) {
        if (e.limit) {
            std::fprintf(stderr, "%s\n", e.message.c_str());
            return 3;
        }
        std::fprintf(stderr, "officecli: %s\n", e.message.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "officecli: %s\n", e.what());
    }
    return 1;
}
