// The terminal UI tests' golden screens: a screen compared with its file under
// the goldens folder, or written there when TUI_UPDATE_GOLDENS is set.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tmux_test {

inline void expect_golden(const std::string& name, const std::string& screen) {
    const std::filesystem::path path = std::filesystem::path(TUI_GOLDEN_DIR) / (name + ".txt");
    if (std::getenv("TUI_UPDATE_GOLDENS")) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << screen;
        return;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in) << "missing golden " << path;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(screen, want.str()) << "screen differs from " << name;
}

} // namespace tmux_test
