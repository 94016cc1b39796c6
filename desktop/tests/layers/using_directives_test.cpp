// A header's names are what it declares: no desktop header opens another
// namespace to its readers with a using-directive (`using namespace x;`, at
// namespace scope or inside a function, however it is spelled), which would
// hand every file that includes it names it never asked for and let a name
// added in that namespace change what the reader's code calls. A source file
// may keep one for itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_sources.h"
#include "testing/code_tokens.h"
#include "testing/compiled_units.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;

namespace {

using testing_support::using_directives;

fs::path build_dir() {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    return binary ? binary : ".";
}

} // namespace

// Every file the compiler opened for a unit of the program beside the unit's
// own source is read: a header by any extension (an .inc too) and however
// its #include was spelled.
TEST(UsingDirectives, NoDesktopHeaderHoldsAUsingDirective) {
    const auto units = testing_support::compiled_units(build_dir(), desktop_dir(), {"tests"});
    ASSERT_GT(units.size(), 300u) << "the build's compile commands were not found";
    const auto headers =
        testing_support::included_files(testing_support::opened_files(build_dir()), units, desktop_dir(), {"tests"});
    for (const fs::path& file : headers)
        for (const std::string& directive : using_directives(testing_support::read_file(file)))
            ADD_FAILURE() << file.lexically_relative(desktop_dir()).string() << " " << directive;
    EXPECT_GT(headers.size(), 400u) << "the desktop's headers were read";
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
}
