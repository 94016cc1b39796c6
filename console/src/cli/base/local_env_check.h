// Whether each managed tool's command-line program is installed here and which
// version it reports (started with a version argument, 2 s per attempt).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"

namespace brindle::cli::base::local_env_check {

struct LocalToolStatus {
    enum class Status { Ok, NotInstalled, Error };
    core::AppType app = core::AppType::Claude;
    std::string display_name;
    Status status = Status::NotInstalled;
    std::string text;
};

std::vector<LocalToolStatus> check_local_tools();
// The program found on PATH, as a shell finds a command by name.
std::optional<std::filesystem::path> find_on_path(std::string_view program);
// The version in a tool's output; otherwise the output cut to 32 characters.
std::string version_from_output(std::string_view output);

} // namespace brindle::cli::base::local_env_check
