// A header declares something of its own: a desktop header that only includes
// others sends whoever looks for a name through one more file, and hands each
// includer every name of the headers it gathers, used or not. A caller
// includes the headers it uses. The few front headers that stay are named
// below with why.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_sources.h"
#include "testing/code_tokens.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;

namespace {

// Front headers kept, each the one include of a whole library for its users.
const std::map<std::string, std::string> KEPT = {
    {"ctk/ctk.h", "the themed widget toolkit's one include, as a widget library gives its users"},
    {"pavo_artifacts/artifacts.h", "the artifact store's front for a producer"},
    {"pavo_runtime/media/local_media.h", "the local media tools' front"},
    {"pavo_runtime/media/music.h", "the music names the rest of the program uses"},
};

// The first word of a preprocessor directive ("include", "pragma", ...), or
// "" for a line of code.
std::string directive_of(std::string_view line) {
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string_view::npos || line[hash] != '#') return "";
    const size_t start = line.find_first_not_of(" \t", hash + 1);
    if (start == std::string_view::npos) return "#";
    size_t end = start;
    while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
    return std::string(line.substr(start, end - start));
}

// Whether `text` only includes other files: at least one #include, and every
// line of code outside comments is an #include, a #pragma, or a part of an
// include guard (a #define without a value). A declaration, a macro with a
// body or any other directive is the header's own.
bool only_gathers(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // A directive carries on over the lines its backslashes join: each line is
    // counted to the line that began it.
    std::vector<int> begun(lines.size() + 2, 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool carried = i > 0 && !lines[i - 1].empty() && lines[i - 1].back() == '\\';
        begun[i + 1] = carried ? begun[i] : static_cast<int>(i + 1);
    }
    std::map<int, int> tokens_of;
    for (const testing_support::Token& token : testing_support::code_tokens(text))
        if (token.line >= 1 && static_cast<size_t>(token.line) <= lines.size()) ++tokens_of[begun[token.line]];
    bool includes = false;
    for (const auto& [line, count] : tokens_of) {
        const std::string word = directive_of(lines[line - 1]);
        if (word == "include") {
            includes = true;
        } else if (word == "define") {
            if (count > 3) return false; // '#', "define", the guard's name
        } else if (word != "pragma" && word != "ifndef" && word != "endif") {
            return false;
        }
    }
    return includes;
}

bool is_header(const fs::path& file) {
    const std::string ext = file.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".inc";
}

} // namespace

TEST(GatheringHeaders, NoDesktopHeaderOnlyIncludesOthersButTheKeptFronts) {
    std::set<std::string> gathering;
    size_t read = 0;
    for (const auto& entry : fs::recursive_directory_iterator(desktop_dir())) {
        const std::string rel = entry.path().lexically_relative(desktop_dir()).generic_string();
        if (rel.starts_with("tests/") || !entry.is_regular_file() || !is_header(entry.path())) continue;
        ++read;
        if (only_gathers(testing_support::read_file(entry.path()))) gathering.insert(rel);
    }
    EXPECT_GT(read, 400u) << "the desktop's headers were read";
    for (const std::string& rel : gathering)
        EXPECT_TRUE(KEPT.contains(rel)) << rel << " only includes other headers: its includers include those they use";
    for (const auto& [rel, why] : KEPT)
        EXPECT_TRUE(gathering.contains(rel)) << rel << " (" << why << ") is kept as a front but no longer one";
}

TEST(GatheringHeaders, AHeaderOfItsOwnIsToldFromOneThatOnlyGathers) {
    struct Case {
        const char* name;
        const char* text;
        bool gathers;
    };
    const std::vector<Case> cases = {
        {"includes under #pragma once, commented",
         "// all of it\n#pragma once\n#include \"a.h\" // the a\n#include <b>\n", true},
        {"an include guard", "#ifndef A_H\n#define A_H\n#include \"a.h\"\n#endif\n", true},
        {"a declaration in a comment only", "#pragma once\n/*\nint f();\n*/\n#include \"a.h\"\n", true},
        {"an include split over lines", "#pragma once\n#include \\\n  \"a.h\"\n", true},
        {"one declaration beside the includes", "#pragma once\n#include \"a.h\"\nint f();\n", false},
        {"a namespace alias", "#pragma once\n#include \"a.h\"\nnamespace b = a;\n", false},
        {"a macro with a body", "#pragma once\n#include \"a.h\"\n#define LIMIT 4\n", false},
        {"a macro whose body carries on", "#pragma once\n#include \"a.h\"\n#define LIMIT \\\n  4\n", false},
        {"an include kept behind a condition", "#pragma once\n#if X\n#include \"a.h\"\n#endif\n", false},
        {"no include at all", "#pragma once\n// nothing yet\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(only_gathers(c.text), c.gathers);
    }
}
