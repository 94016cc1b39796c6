/*
 * Turns a command line into one document operation and its answer. parse_args splits the arguments
 * into options and positionals, execute takes the first positional as the verb and runs it, and
 * answer_text renders the result as JSON or plain text. Existing packages are opened through
 * open_checked, which applies the program's document limits. Failures found here leave as
 * ToolError, so the caller has to catch it around these steps. Verbs that save a package do so
 * last, after their checks and edits have succeeded.
 */
#include "officecli/commands.h"

#include <cstdio>
#include <filesystem>

#include "officecli/documents.h"
#include "officecli/package.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_documents/limits.h"

namespace fs = std::filesystem;

namespace officecli {

using pavo_base::Dict;
using pavo_base::Value;

// Positionals keep their order, with the verb at index 0. Only unknown words starting with two
// dashes are refused, and --version passes through as a positional. A repeated option keeps its
// last value.
Args parse_args(const std::vector<std::string>& argv) {
    Args a;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // Captures i by reference and moves it on, so the loop skips the value. The next word is
        // taken as it stands, even when it begins with a dash.
        auto value = [&](std::optional<std::string>& slot) {
            if (i + 1 >= argv.size()) throw ToolError{"missing value after " + arg};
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

namespace {

// Returns a reference into the Args, valid only as long as its positional list lives unchanged.
const std::string& positional(const Args& a, std::size_t i, const char* what) {
    if (a.positional.size() <= i) throw ToolError{std::string("missing ") + what};
    return a.positional[i];
}

// Text that is no number and a number too large for an int end in the same error.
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

// This executable is <program folder>/runtime/tools/officecli/bin/officecli.
ReadLimits read_limits() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Five steps up from the file: bin, officecli, tools, runtime, program folder. If the link
    // cannot be read, the limits are looked up with an empty path.
    const pavo_documents::DocumentLimits limits = pavo_documents::typed_limits(pavo_documents::program_limits(
        ec ? fs::path() : self.parent_path().parent_path().parent_path().parent_path().parent_path()));
    // Mebibytes to bytes, so 5 gives 5242880. A negative limit becomes 0, since the unsigned cast
    // would turn it into a huge one.
    auto mib = [](std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n) << 20; };
    ReadLimits r;
    r.part_bytes = mib(limits.max_single_file_mb);
    r.package_bytes = mib(limits.max_archive_uncompressed_mb);
    r.parts = limits.max_archive_files;
    r.ratio = limits.max_compression_ratio;
    return r;
}

Package open_checked(const std::string& path) {
    if (!fs::is_regular_file(path)) throw ToolError{"file not found: " + path};
    return Package::open(path, read_limits());
}

} // namespace

std::string answer_text(const Answer& answer, bool json) {
    std::string out = json ? pavo_base::to_json(Dict{{"success", true}, {"data", answer.data}}, pavo_base::kJsonIndent2)
                           : answer.plain;
    // The size is measured on the finished output, so JSON escapes and indentation count too.
    if (out.size() > pavo_documents::MAX_TOOL_ANSWER_BYTES) refuse_answer();
    return out;
}

Answer execute(const Args& a) {
    if (a.positional.empty()) throw ToolError{"usage: officecli get|view|validate|create|merge|batch ... [--json]"};
    const std::string& verb = a.positional[0];
    if (verb == "get") {
        const Package p = open_checked(positional(a, 1, "file"));
        // The conditional yields a temporary, and binding it to a const reference keeps it alive
        // to the end of the block.
        const std::string& node = a.positional.size() > 2 ? a.positional[2] : std::string("/");
        if (node != "/") throw ToolError{"only the document root \"/\" can be read"};
        return {element_tree(p, kind_of(p), number(a.depth, 2)), ""};
    }
    if (verb == "view") {
        const std::string& file = positional(a, 1, "file");
        const std::string& mode = positional(a, 2, "view mode");
        const Package p = open_checked(file);
        const Kind kind = kind_of(p);
        if (mode == "stats") {
            return {statistics(p, kind), ""};
        } else if (mode == "text") {
            auto lines = text_lines(p, kind);
            const int max = number(a.max_lines, 100000);
            // A negative maximum means no cut; 0 leaves no lines.
            if (max >= 0 && static_cast<std::size_t>(max) < lines.size()) lines.resize(static_cast<std::size_t>(max));
            const auto count = static_cast<std::int64_t>(lines.size());
            std::string text;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i) text += '\n';
                text += lines[i];
                // Swapping with an empty string gives the line's memory back at once, which
                // clear() need not do.
                std::string().swap(lines[i]);
            }
            // One copy of the text at a time: the answer is up to the tool's bound.
            if (!a.json) return {Value(), std::move(text)};
            return {Dict{{"text", std::move(text)}, {"lines", count}}, ""};
        } else if (mode == "html") {
            if (!a.output) throw ToolError{"view html needs -o OUTPUT"};
            FILE* f = std::fopen(a.output->c_str(), "wb");
            if (!f) throw ToolError{"cannot write " + *a.output};
            try {
                html_view(p, kind, [f](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), f); });
            } catch (...) {
                // Closes the file on the error path too, then lets the error travel on.
                std::fclose(f);
                throw;
            }
            std::fclose(f);
            return {Dict{{"output", *a.output}}, *a.output};
        } else {
            throw ToolError{"unknown view mode " + mode};
        }
    }
    if (verb == "validate") {
        const Package p = open_checked(positional(a, 1, "file"));
        const auto found = problems(p);
        if (!found.empty()) {
            std::string message = "validation failed:";
            for (const std::string& f : found) message += " " + f + ";";
            // Drops the last semicolon: two problems a and b read "validation failed: a; b".
            message.pop_back();
            throw ToolError{message};
        }
        return {Dict{{"valid", true},
                     {"format", kind_name(kind_of(p))},
                     {"parts", static_cast<std::int64_t>(p.names().size())}},
                "valid"};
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
        return {Dict{{"output", out}, {"type", type}}, out};
    }
    if (verb == "merge") {
        const std::string& tpl = positional(a, 1, "template");
        const std::string& out = positional(a, 2, "output");
        if (fs::exists(out) && !a.force) throw ToolError{"file exists: " + out + " (use --force)"};
        // Without --data the merge still runs, with an object that has no fields.
        const Value values = parse_json_argument(a.data.value_or("{}"), "--data");
        if (!values.is_dict()) throw ToolError{"--data must be a JSON object"};
        Package p = open_checked(tpl);
        const int filled = merge_fields(p, kind_of(p), values.as_dict());
        p.save(out);
        return {Dict{{"output", out}, {"fields", filled}}, out};
    }
    if (verb == "batch") {
        const std::string& file = positional(a, 1, "file");
        if (!a.commands) throw ToolError{"batch needs --commands JSON"};
        const Value commands = parse_json_argument(*a.commands, "--commands");
        if (!commands.is_list()) throw ToolError{"--commands must be a JSON array"};
        Package p = open_checked(file);
        // The result goes back to the same file without asking for --force. An error thrown while
        // the commands are applied leaves that file as it was, because save is not reached.
        apply_commands(p, kind_of(p), commands.as_list());
        p.save(file);
        return {Dict{{"applied", static_cast<std::int64_t>(commands.as_list().size())}}, ""};
    }
    throw ToolError{"unknown command " + verb};
}

} // namespace officecli
