// A test whose texts are built in either language: its own configuration
// folder, so choosing a language there touches no one else's settings, and
// English again afterwards.
#pragma once

#include <gtest/gtest.h>

#include "cli/base/i18n.h"
#include "device_settings/settings.h"
#include "testing/temp_env.h"

namespace cli_test {

class LanguageSession : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("BRINDLE_CONFIG_DIR", (dir.path() / "config").string());
        brindle::device_settings::reset_for_tests();
    }
    void TearDown() override {
        (void)brindle::cli::base::i18n::set_language(brindle::cli::base::i18n::Language::English);
        brindle::device_settings::reset_for_tests();
    }
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
};

} // namespace cli_test
