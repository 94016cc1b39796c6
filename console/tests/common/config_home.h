// A temporary home whose configuration folder is <home>/cfg, with fresh device
// settings before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "device_settings/settings.h"
#include "testing/temp_env.h"

class ConfigHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = home.home() / "cfg";
        std::filesystem::create_directories(cfg);
        env.set("BRINDLE_CONFIG_DIR", cfg.string());
        brindle::device_settings::reset_for_tests();
    }
    void TearDown() override { brindle::device_settings::reset_for_tests(); }
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    std::filesystem::path cfg;
};
