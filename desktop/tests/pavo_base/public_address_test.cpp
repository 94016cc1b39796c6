// Which socket addresses outside input may make the program connect to: public
// ones only, whatever range of this machine or its networks an address falls
// in, IPv4 carried in IPv6 judged (or refused) as what it reaches.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pavo_base/public_address.h"

namespace {

// The text is tried as IPv4 first and as IPv6 only when that parse does not return 1. The family
// must be set by hand, because inet_pton fills in just the address bytes and is_public_address
// gets a bare sockaddr pointer with no length.
bool judged_public(const std::string& text) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return pavo_base::is_public_address(reinterpret_cast<const sockaddr*>(&v4));
    }
    // EXPECT and not ASSERT, since a fatal assertion can only return from a void function.
    EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
    v6.sin6_family = AF_INET6;
    return pavo_base::is_public_address(reinterpret_cast<const sockaddr*>(&v6));
}

TEST(PublicAddress, OnlyPublicAddressesPassInEveryFamilyAndSpelling) {
    struct Case {
        std::string address;
        bool is_public;
    };
    const std::vector<Case> cases{
        {"8.8.8.8", true},
        {"93.184.216.34", true},
        {"100.63.255.255", true},
        {"100.128.0.1", true},
        {"172.15.255.255", true},
        {"172.32.0.1", true},
        {"223.255.255.254", true},
        {"0.0.0.0", false},
        {"0.1.2.3", false},
        {"127.0.0.1", false},
        {"127.255.1.2", false},
        {"10.0.0.1", false},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"169.254.169.254", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"192.0.0.8", false},
        {"192.168.1.1", false},
        {"198.18.0.1", false},
        {"224.0.0.1", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"2606:4700:4700::1111", true},
        {"2a00:1450:4001:80b::200e", true},
        {"64:ff9b::808:808", true},
        {"2002:808:808::1", true},
        {"::", false},
        {"::1", false},
        {"::127.0.0.1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:7f00:1", false},
        {"::ffff:10.0.0.1", false},
        {"::ffff:8.8.8.8", false},
        {"::ffff:0:127.0.0.1", false},
        {"64:ff9b::127.0.0.1", false},
        {"64:ff9b::a00:1", false},
        {"64:ff9b:1::808:808", false},
        {"2002:7f00:1::1", false},
        {"2002:c0a8:101::1", false},
        {"2001:0:4136:e378:8000:63bf:3fff:fdd2", false},
        {"2001:db8::1", false},
        {"fe80::1", false},
        {"febf::1", false},
        {"fec0::1", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"ff02::1", false},
        {"100::1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(judged_public(c.address), c.is_public) << c.address;
}

TEST(PublicAddress, AnotherFamilyOrNoAddressIsRefused) {
    // Only the family is filled in, so the refusal has to come from that field alone; a null
    // pointer must give false as well.
    sockaddr local{};
    local.sa_family = AF_UNIX;
    EXPECT_FALSE(pavo_base::is_public_address(&local));
    EXPECT_FALSE(pavo_base::is_public_address(nullptr));
}

} // namespace
