// Every test of this program runs in a home of its own. The terminal UI keeps
// its language and device settings in ~/.brindle: a test that switches the
// language (or only reads it) must neither touch the user's real settings nor
// see another test's switch while the two run side by side. Tests that need a
// home they seed themselves still make their own TempHome on top of this one.
#include <gtest/gtest.h>

#include <memory>

#include "testing/temp_env.h"

namespace {

class PrivateHome : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<testing_support::TempHome>();
        env_ = std::make_unique<testing_support::ScopedEnv>();
        env_->set("BRINDLE_CONFIG_DIR", std::nullopt); // follows the private home
    }
    void TearDown() override {
        env_.reset();
        home_.reset();
    }

private:
    std::unique_ptr<testing_support::TempHome> home_;
    std::unique_ptr<testing_support::ScopedEnv> env_;
};

[[maybe_unused]] const auto* const private_home = ::testing::AddGlobalTestEnvironment(new PrivateHome);

} // namespace
