// A name in a stack trace leads to its folder: what a file under
// pavo_runtime/<folder> declares stands in pavo_runtime::<folder> (its
// slashes read as "::") or in a namespace inside it. A block of any other
// namespace, the enclosing pavo_runtime too, holds forward declarations
// (`class X;`, `struct X;`) only. A folder that kept an older name would
// be named below with why; none does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_sources.h"
#include "testing/namespace_folders.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;
using testing_support::namespace_faults;

namespace {

// The namespace a file of `folder` (below desktop/) declares its names in.
std::string namespace_of(const fs::path& folder) {
    std::string out;
    for (const fs::path& part : folder) out += (out.empty() ? "" : "::") + part.string();
    return out;
}

// The folders of pavo_runtime/ that keep the names they had, each with why.
const std::map<std::string, std::string>& kept_names() {
    static const std::map<std::string, std::string> kept = {};
    return kept;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Every file of pavo_runtime/ but the kept folders declares in the namespace
// its folder names; a kept folder that follows its name now loses its line.
TEST(NamespaceFolders, EveryRuntimeFileDeclaresInTheNamespaceItsFolderNames) {
    const fs::path desktop = desktop_dir();
    const fs::path runtime = desktop / "pavo_runtime";
    ASSERT_TRUE(fs::is_directory(runtime)) << runtime;
    std::map<std::string, std::vector<std::string>> faults_by_folder;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(runtime)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) continue;
        const fs::path folder = fs::relative(path.parent_path(), desktop);
        // The module: the first folder below pavo_runtime/, both for installs/.
        std::string module;
        int depth = 0;
        for (const fs::path& part : folder) {
            if (depth == 2 && module != "pavo_runtime/installs") break;
            if (depth == 3) break;
            module += (module.empty() ? "" : "/") + part.string();
            ++depth;
        }
        if (depth < 2) continue;
        ++files;
        for (const std::string& fault : namespace_faults(read_file(path), namespace_of(folder)))
            faults_by_folder[module].push_back(fs::relative(path, desktop).string() + " " + fault);
    }
    EXPECT_GT(files, 300u) << "the runtime's files were read";
    for (const auto& [module, faults] : faults_by_folder) {
        if (kept_names().contains(module)) continue;
        for (const std::string& fault : faults) ADD_FAILURE() << fault;
    }
    for (const auto& [module, why] : kept_names())
        EXPECT_TRUE(faults_by_folder.contains(module))
            << module << " declares in the namespace its folder names now: take its line (\"" << why << "\") out";
}

TEST(NamespaceFolders, ABlockOfAnotherNamespaceHoldsForwardDeclarationsOnly) {
    struct Case {
        const char* name;
        const char* source;
        std::vector<std::string> faults;
    };
    const std::string own = "pavo_runtime::codex";
    const std::vector<Case> cases = {
        {"the folder's namespace, nested", "namespace pavo_runtime {\nnamespace codex {\nvoid f();\n}\n}\n", {}},
        {"the folder's namespace in one name, and one inside it",
         "namespace pavo_runtime::codex {\nvoid f();\n}\nnamespace pavo_runtime::codex::detail {\nint g();\n}\n",
         {}},
        {"a sibling whose name begins with the folder's",
         "namespace pavo_runtime::codex_agent {\nvoid f();\n}\n",
         {"line 2: declares in pavo_runtime::codex_agent"}},
        {"the enclosing namespace holding a definition",
         "namespace pavo_runtime {\nclass ConversationApp;\nclass Adapter {\n  void f();\n};\n}\n",
         {"line 3: declares in pavo_runtime"}},
        {"forward declarations of other modules' types",
         "namespace pavo_process {\nclass OwnedProcess;\nstruct Spawn;\n}\nnamespace pavo_runtime {\nclass "
         "ConversationApp;\n}\n",
         {}},
        {"a using-declaration put into another namespace",
         "namespace pavo_runtime {\nusing pavo_process::OwnedProcess;\n}\n",
         {"line 2: declares in pavo_runtime"}},
        {"another module's name altogether",
         "namespace pavo_media {\nint a();\nint b();\n}\n",
         {"line 2: declares in pavo_media"}},
        {"an alias, a using-directive, an unnamed namespace and file-scope code",
         "namespace fs = std::filesystem;\nusing namespace std::literals;\nnamespace {\nint helper();\n}\nint "
         "main() {\n  return 0;\n}\n",
         {}},
        {"a namespace in a comment or a text",
         "// namespace pavo_media { int a(); }\nconst char* t = \"namespace x { int "
         "y; }\";\n",
         {}},
        {"a name spelled over blanks and lines", "namespace pavo_runtime ::\n codex {\nvoid f();\n}\n", {}},
        {"an unnamed namespace inside another module's",
         "namespace pavo_media {\nnamespace {\nint a();\n}\n}\n",
         {"line 3: declares in pavo_media"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(namespace_faults(c.source, own), c.faults);
    }
    EXPECT_EQ(namespace_of("pavo_runtime/installs/agents/hermes"), "pavo_runtime::installs::agents::hermes");
}
