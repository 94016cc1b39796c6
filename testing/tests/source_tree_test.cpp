#include "testing/source_tree.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_env.h"

using namespace testing_support;

// Only an include spelled relative to its file is one; a module path, a
// system header and a comment are not, and the skipped folders are not read.
TEST(SourceTree, RelativeIncludesAreFoundWhereverTheyAreSpelled) {
    TempDir dir;
    const auto write = [&](const std::string& name, const std::string& text) {
        std::filesystem::create_directories((dir.path() / name).parent_path());
        std::ofstream(dir.path() / name) << text;
    };
    write("account/modal.cpp", "#include \"account/modal.h\"\n#include \"../skills/card_buttons.h\"\n"
                               "#  include \"./own.h\"\n#include <vector>\n// #include is fine in prose\n");
    write("json/codec.cpp", "#include \"json/../proxy/char_count.h\"\n#include <../x/y.h>\n");
    write("tests/probe.cpp", "#include \"../account/modal.h\"\n");
    EXPECT_EQ(relative_includes(dir.path(), {"tests"}),
              (std::vector<std::string>{"account/modal.cpp:2: #include \"../skills/card_buttons.h\"",
                                        "account/modal.cpp:3: #  include \"./own.h\"",
                                        "json/codec.cpp:1: #include \"json/../proxy/char_count.h\"",
                                        "json/codec.cpp:2: #include <../x/y.h>"}));
}

// The compiler finds a quoted include beside the including file first: one
// that lands there in another module is found, one that lands in the file's
// own module, a module path the folder does not hold, an angle include and a
// missing file are not.
TEST(SourceTree, SameFolderIncludesOfAnotherModuleAreFound) {
    TempDir dir;
    const auto write = [&](const std::string& name, const std::string& text) {
        std::filesystem::create_directories((dir.path() / name).parent_path());
        std::ofstream(dir.path() / name) << text;
    };
    write("app/account/qr.h", "");
    write("app/account/modal.h", "");
    write("app/composer.h", "");
    write("app/window.cpp", "#include \"account/qr.h\"\n#include \"composer.h\"\n#include \"app/composer.h\"\n"
                            "#include <account/qr.h>\n#include \"missing.h\"\n");
    write("app/account/modal.cpp", "#include \"modal.h\"\n#include \"qr.h\"\n");
    const auto module_of = [](const std::string& path) {
        return path.starts_with("app/account/") ? std::string("app/account") : std::string("app");
    };
    EXPECT_EQ(same_folder_includes(dir.path(), {}, module_of),
              (std::vector<std::string>{
                  "app/window.cpp:1: #include \"account/qr.h\" reaches app/account/qr.h of app/account"}));
}
