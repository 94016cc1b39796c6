// A provider record written as JSON, for the form tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/provider.h"
#include "json/codec.h"
#include "json/reader.h"

namespace brindle::cli::tui::testing {

inline core::Provider provider_from(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    auto p = json::from_value<core::Provider>(*v);
    EXPECT_TRUE(p) << text;
    return p ? *p : core::Provider{};
}

} // namespace brindle::cli::tui::testing
