// A name in a stack trace leads to its folder: what a file under
// console/src/<a>/<b>/... declares stands in brindle::<a>::<b>::... (its
// slashes read as "::") or in a namespace inside it. A block of any other
// namespace, the enclosing brindle::<a> too, holds forward declarations
// (`class X;`, `struct X;`) only. A folder or file that keeps an older name is
// named below with why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/compiled_units.h"
#include "testing/namespace_folders.h"
#include "testing/temp_env.h"
#include "testing/macro_text.h"

namespace fs = std::filesystem;
using testing_support::namespace_faults;
using testing_support::read_file;

namespace {

fs::path source_dir() {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    return fs::path(source ? source : ".") / "console" / "src";
}

// The namespace a file of `folder` (below console/src/) declares its names in.
std::string namespace_of(const fs::path& folder) {
    std::string out = "brindle";
    for (const fs::path& part : folder) out += "::" + part.string();
    return out;
}

// The folders (each with the folders below it) and files of console/src/ that
// keep the names they had, each with why.
const std::map<std::string, std::string>& kept_names() {
    // A page's file that says which part of the pages' state is its own.
    static const std::string kPagePart = "specializes navigation's PagePart for the parts its page owns, which C++ "
                                         "declares in the template's namespace";
    // A room's file that says which overlays its answers fill in.
    static const std::string kOverlayPart = "specializes navigation's OverlayPart for the overlays its answers fill "
                                            "in, which C++ declares in the template's namespace";
    static const std::map<std::string, std::string> kept = {
        {"core/enums.h",
         "specializes json's EnumTexts for core's enums, which C++ declares in the template's namespace"},
        {"js_engine/abi.h", "the plain-C interface of the engine module, which both sides read"},
        {"js_engine/engine.cpp", "the engine module's entry, looked up by its C name"},
        {"proxy/server/server.cpp", "mimalloc's collect call, declared weak where the program is linked with it"},
        {"cli/tui/frame/home_page.h", kPagePart},
        {"cli/tui/mcp_prompt/mcp.cpp", kPagePart},
        {"cli/tui/mcp_prompt/prompts.cpp", kPagePart},
        {"cli/tui/pages/config.h", kPagePart},
        {"cli/tui/pages/openclaw.h", kPagePart},
        {"cli/tui/pages/pages_sessions.cpp", kPagePart},
        {"cli/tui/pages/settings_actions.h", kPagePart},
        {"cli/tui/pages/skills_pages.cpp", kPagePart},
        {"cli/tui/pages/usage_page.h", kPagePart},
        {"cli/tui/work/managed_accounts.h", kPagePart},
        {"cli/tui/pages/pages_actions.cpp", kOverlayPart},
        {"cli/tui/pages/pages_register.cpp", kOverlayPart},
        {"cli/tui/pages/provider_actions.cpp", kOverlayPart},
        {"cli/tui/provider_form/model_picker.cpp", kOverlayPart},
    };
    return kept;
}

// The kept entry the file `file` (relative to console/src/) stands in, or ""
// for none.
std::string kept_entry_of(const fs::path& file) {
    return testing_support::kept_entry_of(file, kept_names());
}

} // namespace

// Every file of console/src/ but the kept ones declares in the namespace
// its folder names; a kept folder that follows its name now loses its line.
TEST(NamespaceFolders, EveryConsoleFileDeclaresInTheNamespaceItsFolderNames) {
    const fs::path src = source_dir();
    ASSERT_TRUE(fs::is_directory(src)) << src;
    std::map<std::string, std::vector<std::string>> faults_by_entry;
    std::size_t files = 0;
    // Every file the compiler reads (each .h and .cpp, and whatever a unit includes).
    const fs::path real = fs::weakly_canonical(src);
    for (const fs::path& path : testing_support::program_files_under(src)) {
        const fs::path file = path.lexically_relative(real);
        const fs::path folder = file.parent_path();
        if (folder.empty()) continue;
        ++files;
        for (const std::string& fault : namespace_faults(testing_support::program_text(path), namespace_of(folder)))
            faults_by_entry[kept_entry_of(file)].push_back("src/" + file.generic_string() + " " + fault);
    }
    EXPECT_GT(files, 500u) << "the console's files were read";
    if (faults_by_entry.contains(""))
        for (const std::string& fault : faults_by_entry.at("")) ADD_FAILURE() << fault;
    for (const auto& [kept, why] : kept_names())
        EXPECT_TRUE(faults_by_entry.contains(kept))
            << kept << " declares in the namespace its folder names now: take its line (\"" << why << "\") out";
}

TEST(NamespaceFolders, AConsoleFolderNamesItsNamespaceWithTheProgramsOwn) {
    EXPECT_EQ(namespace_of("proxy/request"), "brindle::proxy::request");
    EXPECT_EQ(namespace_of("cli/tui/provider_form"), "brindle::cli::tui::provider_form");
    EXPECT_EQ(namespace_of("json"), "brindle::json");
    // The rule as the console's files spell their namespaces.
    EXPECT_EQ(namespace_faults("namespace brindle::proxy::request {\nvoid f();\n}\n", "brindle::proxy::request"),
              std::vector<std::string>{});
    EXPECT_EQ(namespace_faults("namespace brindle::proxy::forwarder {\nvoid f();\n}\n", "brindle::proxy::request"),
              std::vector<std::string>{"line 2: declares in brindle::proxy::forwarder"});
    // File scope and a linkage block are the global namespace's.
    EXPECT_EQ(namespace_faults("#include <string>\nint probe_global_x();\n", "brindle::proxy::request"),
              std::vector<std::string>{"line 2: declares in the global namespace"});
    EXPECT_EQ(namespace_faults("extern \"C\" {\nint probe_global_x();\n}\n", "brindle::proxy::request"),
              std::vector<std::string>{"line 2: declares in the global namespace"});
    EXPECT_EQ(namespace_faults("extern char** environ;\nusing brindle::json::Value;\nint main() {\n  return 0;\n}\n",
                               "brindle::app"),
              std::vector<std::string>{});
    EXPECT_EQ(
        namespace_faults("namespace brindle::proxy {\nclass Listener;\nint port();\n}\n", "brindle::proxy::server"),
        std::vector<std::string>{"line 3: declares in brindle::proxy"});
    EXPECT_EQ(namespace_faults("namespace asio {\nclass io_context;\n}\nnamespace brindle::proxy::server {\nnamespace "
                               "detail {\nint g();\n}\n}\n",
                               "brindle::proxy::server"),
              std::vector<std::string>{});
}
