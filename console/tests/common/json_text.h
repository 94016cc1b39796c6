// JSON written as text in a test case, and a value read back as its text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"

// The value `text` spells; a case whose text does not parse fails there.
inline brindle::json::Value J(std::string_view text) {
    auto v = brindle::json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : brindle::json::Value();
}

inline std::string S(const brindle::json::Value& v) {
    return brindle::json::to_string(v);
}
