// Replays the seed corpora and the saved reproducers of every fuzz target as
// ordinary tests (no fuzzing): one test per target, every file of
// fuzz/corpus/<target>/ run through the target's checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "registry.h"

namespace fs = std::filesystem;

namespace {

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class CorpusTest : public ::testing::Test {
public:
    CorpusTest(std::string name, fuzz::Body body) : name_(std::move(name)), body_(body) {}
    void TestBody() override {
        fs::path dir = fs::path(FUZZ_CORPUS_DIR) / name_;
        ASSERT_TRUE(fs::is_directory(dir)) << "no corpus for " << name_ << " in " << dir;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
        // A directory is listed in no specified order, so sorting makes each run replay the files
        // in the same order.
        std::sort(files.begin(), files.end());
        // An empty folder must fail here, since the loop below would pass without checking
        // anything.
        ASSERT_FALSE(files.empty()) << dir;
        for (const auto& f : files) {
            // Caught per file, so one broken input is reported by name and the files after it
            // still run.
            try {
                body_(read_bytes(f));
            } catch (const std::exception& e) {
                ADD_FAILURE() << f.filename().string() << ": " << e.what();
            }
        }
    }

private:
    std::string name_;
    fuzz::Body body_;
};

} // namespace

// The reverse of the folder check in TestBody: a folder whose name no target registered would
// otherwise be skipped without a word.
TEST(FuzzCorpus, EveryCorpusFolderHasItsTarget) {
    for (const auto& e : fs::directory_iterator(FUZZ_CORPUS_DIR)) {
        if (e.is_directory()) {
            EXPECT_TRUE(fuzz::registry().count(e.path().filename().string())) << e.path();
        }
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Targets register during static initialisation, so the map is filled by now; the tests have
    // to be added before RUN_ALL_TESTS.
    for (const auto& [name, body] : fuzz::registry()) {
        // Plain copies, because C++17 does not let a lambda capture structured bindings.
        fuzz::Body b = body;
        std::string n = name;
        ::testing::RegisterTest("FuzzCorpus", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                [n, b]() -> ::testing::Test* { return new CorpusTest(n, b); });
    }
    return RUN_ALL_TESTS();
}
