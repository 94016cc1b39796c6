// A saved session of one of the tools, and one of its messages, as the
// session lists show them. Plain records; the session manager reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brindle::core {

// One saved session as listed. Times are Unix milliseconds.
struct SessionMeta {
    std::string provider_id;
    std::string session_id;
    std::optional<std::string> title;
    std::optional<std::string> summary;
    std::optional<std::string> project_dir;
    std::optional<std::int64_t> created_at;
    std::optional<std::int64_t> last_active_at;
    std::optional<std::string> source_path;
    std::optional<std::string> resume_command;
};

struct SessionMessage {
    std::string role;
    std::string content;
    std::optional<std::int64_t> ts;
};

} // namespace brindle::core
