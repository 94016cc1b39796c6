// A header's names are what it declares: no desktop header opens another
// namespace to its readers with a using-directive (`using namespace x;`, at
// namespace scope or inside a function, however it is spelled), which would
// hand every file that includes it names it never asked for and let a name
// added in that namespace change what the reader's code calls. A source file
// may keep one for itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_sources.h"
#include "testing/code_tokens.h"
#include "testing/source_tree.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;

namespace {

bool is_header(const fs::path& file) {
    const std::string ext = file.extension().string();
    return ext == ".h" || ext == ".hpp";
}

// "line N: using namespace X" for each using-directive of `source`.
std::vector<std::string> using_directives(std::string_view source) {
    const std::vector<testing_support::Token> t = testing_support::code_tokens(source);
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i].text != "using" || t[i + 1].text != "namespace") continue;
        std::string name;
        for (std::size_t k = i + 2; k < t.size() && t[k].text != ";"; ++k) name += t[k].text;
        out.push_back("line " + std::to_string(t[i].line) + ": using namespace " + name);
    }
    return out;
}

} // namespace

TEST(UsingDirectives, NoDesktopHeaderHoldsAUsingDirective) {
    const fs::path desktop = desktop_dir();
    std::size_t headers = 0;
    for (const fs::path& file : testing_support::source_files_under(desktop, {})) {
        if (!is_header(file)) continue;
        ++headers;
        for (const std::string& directive : using_directives(testing_support::read_file(desktop / file)))
            ADD_FAILURE() << file.string() << " " << directive;
    }
    EXPECT_GT(headers, 400u) << "the desktop's headers were read";
}

TEST(UsingDirectives, EverySpellingOfADirectiveIsNamedAndNothingElse) {
    struct Case {
        const char* name;
        const char* source;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {"at namespace scope",
         "namespace pavo_runtime::codex {\nusing namespace pavo_runtime::core;\n}\n",
         {"line 2: using namespace pavo_runtime::core"}},
        {"at file scope, a nested name",
         "using namespace std::chrono_literals;\n",
         {"line 1: using namespace std::chrono_literals"}},
        {"inside an inline function",
         "inline int f() {\n  using namespace std::chrono;\n  return 0;\n}\n",
         {"line 2: using namespace std::chrono"}},
        {"spelled over lines and a comment",
         "using /* all of it */\n namespace\n pavo_ui :: palette;\n",
         {"line 1: using namespace pavo_ui::palette"}},
        {"in a macro's body",
         "#define OPEN_CORE using namespace pavo_runtime::core\n",
         {"line 1: using namespace pavo_runtime::core"}},
        {"using-declarations and an alias",
         "using pavo_state::StateRef;\nusing Rows = std::vector<int>;\nnamespace core = pavo_runtime::core;\n",
         {}},
        {"a directive in a comment or a text",
         "// using namespace std;\nconst char* t = \"using namespace std;\";\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(using_directives(c.source), c.found);
    }
    EXPECT_TRUE(is_header("pavo_app/look/internal.h"));
    EXPECT_FALSE(is_header("pavo_app/composer/composer.cpp")) << "a source file may keep one";
}
