// The gate of the program's test aids.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pavo_base/test_switch.h"
#include "testing/temp_env.h"

// The gate's address form takes an outside service's stand-in only where the
// user's key cannot leave the machine in the clear.
TEST(TestSwitch, TheAddressFormTakesHttpsOrLoopbackOnly) {
    struct Case {
        const char* set;
        std::optional<std::string> taken;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", ""},
        {"  ", ""},
        {" http://127.0.0.1:9/v1/// ", "http://127.0.0.1:9/v1"},
        {"http://localhost", "http://localhost"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
        {"HTTPS://media.example.com/v1/", "HTTPS://media.example.com/v1"},
        {"http://media.example.com/v1", ""},
        {"http://127.0.0.1.example.com/v1", ""},
        {"http://127.0.0.1:80x/v1", ""},
        {"http://user@127.0.0.1/v1", ""},
        {"http://[::1/v1", ""},
        {"https://", ""},
        {"ftp://127.0.0.1/", ""},
        {"127.0.0.1:9", ""},
    };
    testing_support::ScopedEnv env;
    for (const Case& c : cases) {
        env.set("PAVO_PROBE_SERVICE", c.set ? std::optional<std::string>(c.set) : std::nullopt);
        EXPECT_EQ(pavo_base::test_service_address("PAVO_PROBE_SERVICE"), c.taken) << (c.set ? c.set : "(unset)");
    }
}

// The switches themselves: read as set in a development build.
TEST(TestSwitch, ADevelopmentBuildReadsTheSwitchAsSet) {
    testing_support::ScopedEnv env;
    env.set("PAVO_PROBE_SWITCH", "a b");
    ASSERT_TRUE(pavo_base::kTestAidsBuilt);
    ASSERT_NE(pavo_base::test_switch("PAVO_PROBE_SWITCH"), nullptr);
    EXPECT_STREQ(pavo_base::test_switch("PAVO_PROBE_SWITCH"), "a b");
    env.set("PAVO_PROBE_SWITCH", std::nullopt);
    EXPECT_EQ(pavo_base::test_switch("PAVO_PROBE_SWITCH"), nullptr);
}
