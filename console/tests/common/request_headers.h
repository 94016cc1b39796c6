// The headers the requests a test's server was sent carry.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/http_server.h"

namespace test_common {

// The requests `server` was sent for `path` carry the given headers (one given
// as nullopt is absent): all of them, or the first `first` of them. A path no
// request was sent for is a failure.
inline void expect_headers(const testing_support::HttpServer& server, const std::string& path,
                           const std::vector<std::pair<std::string, std::optional<std::string>>>& headers,
                           std::size_t first = std::numeric_limits<std::size_t>::max()) {
    std::size_t seen = 0;
    for (const auto& r : server.requests()) {
        if (r.path() != path) continue;
        if (seen++ == first) break;
        for (const auto& [name, value] : headers) EXPECT_EQ(r.header(name), value) << path << ": " << name;
    }
    EXPECT_NE(seen, 0u) << "no request for " << path;
}

} // namespace test_common
