// A name in a stack trace leads to its folder: what a file under
// desktop/<module>/<folder> declares stands in <module>::<folder> (its
// slashes read as "::", so a sub-folder nests in its parent's namespace even
// where it builds into its parent's library) or in a namespace inside it. A
// block of any other namespace, the enclosing module's too, holds forward
// declarations (`class X;`, `struct X;`) only. A folder that keeps another
// name is named below with why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_sources.h"
#include "testing/compiled_units.h"
#include "testing/namespace_folders.h"
#include "testing/macro_text.h"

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

// The folders and files (below desktop/) that keep the names they had, each
// with why.
const std::map<std::string, std::string>& kept_names() {
    static const std::map<std::string, std::string> kept = {
        // A C library's own symbols, defined at file scope where the linker looks for them.
        {"app", "the entry defines the symbols of the C libraries it loads lazily, and Xlib's colour and input "
                "method calls it stands in for"},
        {"platform/lazy_library.h", "the macro that defines a lazily loaded C library's symbols"},
        {"platform_window/kept_pixels.cpp", "Xlib's window background call, stood in for"},
        {"tk/tcl_heap.cpp", "Tcl's allocator, stood in for"},
        {"webview_helper/page_display.cpp", "EGL's display calls, stood in for in the page helper"},
    };
    return kept;
}

// The kept entry the file `file` (relative to desktop/) stands in, or "".
std::string kept_entry_of(const fs::path& file) {
    return testing_support::kept_entry_of(file, kept_names());
}

// The top folders of desktop/ that hold no product code.
bool outside_the_product(const std::string& top) {
    return top == "tests" || top == "assets" || top == "packaging";
}

} // namespace

// Every product file of desktop/ but the kept folders' declares in the
// namespace its folder names; a kept folder that follows its name now loses
// its line.
TEST(NamespaceFolders, EveryDesktopFileDeclaresInTheNamespaceItsFolderNames) {
    const fs::path desktop = desktop_dir();
    ASSERT_TRUE(fs::is_directory(desktop / "pavo_runtime")) << desktop;
    std::map<std::string, std::vector<std::string>> faults_by_folder;
    std::map<std::string, std::size_t> files_by_module;
    // Every file the compiler reads (each .h and .cpp, and whatever a unit includes).
    const fs::path real = fs::weakly_canonical(desktop);
    for (const fs::path& path : testing_support::program_files_under(desktop, {"tests", "assets", "packaging"})) {
        const fs::path relative = path.lexically_relative(real);
        if (outside_the_product(relative.begin()->string())) continue;
        const fs::path folder = relative.parent_path();
        if (folder.empty()) continue;
        ++files_by_module[folder.begin()->string()];
        for (const std::string& fault : namespace_faults(testing_support::program_text(path), namespace_of(folder)))
            faults_by_folder[kept_entry_of(relative)].push_back(relative.string() + " " + fault);
    }
    EXPECT_GT(files_by_module["pavo_runtime"], 300u) << "the runtime's files were read";
    EXPECT_GT(files_by_module["pavo_app"], 150u) << "the window's files were read";
    EXPECT_GT(files_by_module.size(), 25u) << "every module was read";
    if (faults_by_folder.contains(""))
        for (const std::string& fault : faults_by_folder.at("")) ADD_FAILURE() << fault;
    for (const auto& [folder, why] : kept_names())
        EXPECT_TRUE(faults_by_folder.contains(folder))
            << folder << " declares in the namespace its folder names now: take its line (\"" << why << "\") out";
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
        {"an alias, a using-directive and -declaration, an unnamed namespace, main and environ",
         "namespace fs = std::filesystem;\nusing namespace std::literals;\nusing pavo_base::Value;\nnamespace {\nint "
         "helper();\n}\n#define PROBE 1\nextern char** environ;\nstatic_assert(PROBE == 1);\nint "
         "main(int argc, char** argv) {\n  return 0;\n}\n",
         {}},
        {"a declaration at file scope",
         "#include <string>\nint probe_global_x();\n",
         {"line 2: declares in the global namespace"}},
        {"a declaration in a linkage block",
         "extern \"C\" {\nint probe_global_x();\n}\n",
         {"line 2: declares in the global namespace"}},
        {"a linkage block holding the folder's namespace",
         "extern \"C\" {\nnamespace pavo_runtime::codex {\nint f();\n}\n}\n",
         {}},
        {"a definition at file scope after the folder's namespace",
         "namespace pavo_runtime::codex {\nvoid f();\n}\nstatic int probe_count = 0;\n",
         {"line 4: declares in the global namespace"}},
        {"a namespace in a comment or a text",
         "// namespace pavo_media { int a(); }\nnamespace pavo_runtime::codex {\nconst char* t = \"namespace x { int "
         "y; }\";\n}\n",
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
