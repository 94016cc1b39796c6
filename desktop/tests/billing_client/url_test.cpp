/*
 * Checks how addresses are split into their parts and which of them count as leading back to this
 * computer. A table of spellings goes through is_loopback_url, then split_url is compared part by
 * part, with an empty result for input it refuses.
 */
#include "billing_client/settings.h"
#include "billing_client/url.h"

#include <gtest/gtest.h>

using namespace billing_client;

TEST(LoopbackAddress, RecognisesEveryFormThatReachesThisComputer) {
    // Numeric hosts may be short, hexadecimal or a single number: 127 * 2^24 + 1 = 2130706433 is
    // 127.0.0.1. For names the last label decides, so api.localhost counts and
    // localhost.example.com does not.
    struct Case {
        const char* address;
        bool loopback;
    } cases[] = {
        {"http://localhost:8080/v1", true},
        {"http://LOCALHOST/", true},
        {"http://localhost./v1", true},
        {"http://api.localhost/v1", true},
        {"http://127.0.0.1:3000/v1", true},
        {"http://127.0.0.2/v1", true},
        {"http://127.255.255.254", true},
        {"http://127.1/v1", true},
        {"http://2130706433/v1", true},
        {"http://0x7f.1/", true},
        {"http://0.0.0.0:80", true},
        {"http://[::1]:8080/v1", true},
        {"http://[::]/", true},
        {"http://[::ffff:127.0.0.1]/v1", true},
        {"http://[::ffff:7f00:1]/v1", true},
        {"http://user:pw@127.0.0.1/v1", true},
        {"  http://127.0.0.1  ", true},
        {"https://api.example.com/v1", false},
        {"http://128.0.0.1/", false},
        {"http://10.0.0.1/", false},
        {"http://[2001:db8::1]/", false},
        {"http://localhost.example.com/", false},
        {"localhost:8080/v1", false}, // no "//": no host
        {"", false},
        {"http://[::1/v1", false}, // cannot be split
    };
    for (const auto& c : cases) EXPECT_EQ(is_loopback_url(c.address), c.loopback) << c.address;
    // A value that is null or not text gives false, not an exception.
    EXPECT_FALSE(is_loopback_model_url(pavo_base::Value()));
    EXPECT_FALSE(is_loopback_model_url(false));
}

TEST(SplitUrl, SplitsByTheGenericSyntaxAndRefusesBrokenIpv6Hosts) {
    auto p = split_url("HTTPS://User@Host.Example:8443/v1/?q=1#frag");
    ASSERT_TRUE(p);
    // Scheme and host are lower-cased, while the authority keeps the case it was typed in.
    EXPECT_EQ(p->scheme, "https");
    EXPECT_EQ(p->authority, "User@Host.Example:8443");
    EXPECT_EQ(p->host, "host.example");
    EXPECT_EQ(p->path, "/v1/");
    EXPECT_EQ(p->query, "q=1");
    EXPECT_EQ(p->fragment, "frag");
    EXPECT_FALSE(split_url("https://[::1/v1"));
    EXPECT_FALSE(split_url("https://[not-ipv6]/v1"));
    EXPECT_FALSE(split_url("https://127.0.0.1]:8443/v1")); // a closing bracket with none opened
    auto no_authority = split_url("api.example.com:443/v1");
    ASSERT_TRUE(no_authority);
    // Text without "//" still splits; it just has no authority, and so no host.
    EXPECT_FALSE(no_authority->has_authority);
}
