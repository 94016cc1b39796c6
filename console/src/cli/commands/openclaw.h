// Shared pieces of the `config openclaw` commands: JSON output, warning lines,
// list positions, standard-input content and the checked save of the agents
// defaults form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/openclaw_form.h"
#include "json/value.h"
#include "openclaw_config/openclaw_config.h"
#include "error/errors.h"

namespace brindle::cli::commands::config_openclaw {

struct OpenClawPaths {
    std::string config_dir;
    std::string config_path;
    std::optional<std::string> override_dir;
};

error::Status print_json_value(const json::Value& value);
OpenClawPaths collect_paths();
void print_config_warnings(const std::vector<openclaw_config::OpenClawWarning>& warnings);
core::CoreError index_out_of_range_error(std::string_view label, std::uint64_t index, std::size_t length,
                                         bool allow_append);
error::Result<std::string> read_content_or_stdin(const std::optional<std::string>& content);
error::Status save_agents_form(const openclaw_form_normalization::AgentsRuntimeForm& form);
error::Status save_agents_form_checked(const openclaw_form_normalization::AgentsRuntimeForm& form);

} // namespace brindle::cli::commands::config_openclaw
