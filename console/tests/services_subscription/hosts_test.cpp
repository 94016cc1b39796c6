// The services' addresses: their own hosts, which a test switch replaces only
// with an address that keeps the user's tokens off the network in the clear.
#include <gtest/gtest.h>

#include "services/subscription/hosts.h"
#include "testing/temp_env.h"

namespace {

using namespace brindle::services::subscription;

TEST(ServiceHosts, ATestSwitchTakesHttpsOrLoopbackHttpOnly) {
    struct Case {
        const char* value;
        std::string base; // what the DeepSeek balance query goes to
    } cases[] = {
        {nullptr, "https://api.deepseek.com"},
        {"", "https://api.deepseek.com"},
        {"http://127.0.0.1:4100/", "http://127.0.0.1:4100"},
        {"http://localhost:4100", "http://localhost:4100"},
        {"http://[::1]:4100", "http://[::1]:4100"},
        {"https://mirror.example.net", "https://mirror.example.net"},
        // Plain http to another machine would carry the key in the clear.
        {"http://mirror.example.net", "https://api.deepseek.com"},
        {"http://10.0.0.5:4100", "https://api.deepseek.com"},
        {"http://127.0.0.1.example.net", "https://api.deepseek.com"},
        {"http://localhost@example.net", "https://api.deepseek.com"},
        {"http://127.0.0.1:4100@example.net", "https://api.deepseek.com"},
        {"http://localhost:80x", "https://api.deepseek.com"},
        {"ftp://127.0.0.1", "https://api.deepseek.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "<unset>");
        testing_support::ScopedEnv env;
        env.set("BRINDLE_DEEPSEEK_API_URL", c.value ? std::optional<std::string>(c.value) : std::nullopt);
        auto e = hosts::deepseek();
        EXPECT_EQ(e.base, c.base);
        // Vendors are recognised by the address queried, never by one refused.
        EXPECT_EQ(e.match, c.base.substr(c.base.find("://") + 3));
    }
}

} // namespace
