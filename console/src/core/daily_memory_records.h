// OpenClaw's daily memory files as the Workspace page lists and finds them.
// Plain records; the workspace service reads the files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brindle::core {

struct DailyMemoryFileEntry {
    std::string filename;
    std::string date;
    std::uint64_t size_bytes = 0;
    std::uint64_t modified_at = 0;
    std::string preview;
};

struct DailyMemorySearchResult {
    std::string filename;
    std::string date;
    std::uint64_t size_bytes = 0;
    std::uint64_t modified_at = 0;
    std::optional<std::string> snippet;
    std::uint64_t match_count = 0;
};

} // namespace brindle::core
