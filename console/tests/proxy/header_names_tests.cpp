// A fixed set of header names asked about without regard to case: every name of
// the set is in it however it is written, and a name one letter, one character or
// one case-like byte away from one of them is not.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "proxy/wire/http_types.h"

namespace {

using brindle::proxy::wire::HeaderNames;

constexpr std::array<std::string_view, 7> kNames = {"te",
                                                    "trailer",
                                                    "upgrade",
                                                    "content-length",
                                                    "x-a",
                                                    "x-c",
                                                    "a-header-name-longer-than-forty-characters-of-the-set"};
constexpr HeaderNames kSet(kNames);

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

TEST(HeaderNamesTest, HoldsEachOfItsNamesInAnyCaseAndNothingElse) {
    for (std::string_view n : kNames) {
        EXPECT_TRUE(kSet.contains(n)) << n;
        EXPECT_TRUE(kSet.contains(upper(n))) << n;
        std::string one_off(n);
        one_off.back() = one_off.back() == 'z' ? 'y' : static_cast<char>(one_off.back() + 1);
        EXPECT_FALSE(kSet.contains(one_off)) << one_off;
        EXPECT_FALSE(kSet.contains(std::string(n) + "s")) << n;
        EXPECT_FALSE(kSet.contains(n.substr(1))) << n;
    }
    // "Trailers" is "trailer" and one more letter; '-' and '\r' differ only in the case bit.
    for (std::string_view other :
         {"", "t", "trailers", "Content-Lengt", "content\rlength", "x-b", "X-", "upgrade ",
          "a-header-name-longer-than-forty-characters-of-the-sex", "a-header-name-longer-than-forty-characters-of-the"})
        EXPECT_FALSE(kSet.contains(other)) << other;
    EXPECT_TRUE(kSet.contains("Content-Length"));
    EXPECT_TRUE(kSet.contains("A-HEADER-NAME-LONGER-THAN-FORTY-CHARACTERS-OF-THE-SET"));
}

} // namespace
