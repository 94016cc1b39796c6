// SHA-256 and Base64 without a crypto library agree with the standard vectors,
// across the padding block boundaries.
#include <gtest/gtest.h>

#include "pavo_base/small_digest.h"

TEST(SmallDigest, Sha256AndBase64MatchTheStandardVectors) {
    struct Case {
        std::string text, sha256;
    };
    // Padding adds one byte and an eight-byte length to 64-byte blocks. The 56-byte text needs 56
    // + 1 + 8 = 65, so it spills into a second block; a million bytes fill 15625 blocks exactly,
    // leaving the padding a block of its own.
    const std::vector<Case> cases{
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(pavo_base::small_sha256_hex(c.text), c.sha256) << c.text.size();
    // Lengths 1, 2 and 3 give two, one and no padding signs.
    const std::vector<std::pair<std::string, std::string>> base64{
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (const auto& [text, encoded] : base64) EXPECT_EQ(pavo_base::base64_encode(text), encoded) << text;
}
