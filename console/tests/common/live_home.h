// A temporary home with brindle's configuration folder inside it, no tool
// folder overrides, and no injected write failure left behind. Shared by the
// tests of the live configuration writers and the provider service.
#pragma once

#include <gtest/gtest.h>

#include "live_common/live_common.h"
#include "device_settings/settings.h"
#include "testing/temp_env.h"

class LiveHome : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("BRINDLE_CONFIG_DIR", (home_.home() / ".brindle").string());
        env_.set("CODEX_HOME", std::nullopt);
        env_.set("CLAUDE_CONFIG_DIR", std::nullopt);
        brindle::device_settings::reset_for_tests();
    }
    void TearDown() override {
        brindle::live_common::set_write_failure_for_tests(nullptr);
        brindle::device_settings::reset_for_tests();
    }
    std::filesystem::path home() const { return home_.home(); }
    std::filesystem::path backups(const char* name) const { return home_.home() / ".brindle" / "backups" / name; }
    static std::size_t count_files(const std::filesystem::path& dir) {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
             ++it)
            ++n;
        return n;
    }
    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
};
