// Every place in the console's product code that opens a file for writing or
// renames one without the file layer is one the layer's list names with why;
// the list names no place that no longer writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "testing/source_tree.h"

namespace fs = std::filesystem;

namespace {

fs::path console_src() {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    return fs::path(source ? source : ".") / "console" / "src";
}

std::string text_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The files of the list, each with its reason.
std::map<std::string, std::string> listed() {
    std::map<std::string, std::string> out;
    std::istringstream lines(text_of(console_src() / "config_dir" / "writers_outside.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        out[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return out;
}

// A file that writes or renames without the layer.
bool writes_outside(const std::string& text) {
    static const std::regex writer(
        R"(O_CREAT|O_TMPFILE|std::ofstream|fs::rename\(|::rename\(|renameat2\(|fs::copy_file\(|fs::copy\(|::link\(|mkstemp|mkostemp|fopen\([^;]*"[wa])");
    return std::regex_search(text, writer);
}

TEST(FileWriters, EveryWriterOutsideTheFileLayerIsListedWithWhy) {
    const auto list = listed();
    ASSERT_FALSE(list.empty());
    std::set<std::string> found;
    for (const fs::path& rel : testing_support::source_files_under(console_src(), {"config_dir"})) {
        if (rel.extension() != ".cpp" && rel.extension() != ".h") continue;
        if (writes_outside(text_of(console_src() / rel))) found.insert(rel.generic_string());
    }
    for (const std::string& file : found)
        EXPECT_TRUE(list.contains(file)) << file
                                         << " writes or renames a file without the file layer and is not in "
                                            "config_dir/writers_outside.txt";
    for (const auto& [file, why] : list) {
        EXPECT_TRUE(found.contains(file)) << file << " is listed but writes nothing outside the layer any more";
        EXPECT_FALSE(why.empty()) << file;
    }
}

} // namespace
