// Small questions about providers and live files: a tool's live configuration as
// one value, whether a provider record is a bare one, whether an additive-mode
// tool's file already holds a provider.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/provider.h"
#include "json/value.h"
#include "error/errors.h"

namespace brindle::services::provider {

error::Result<json::Value> read_live_config_value(core::AppType app);

// What of a tool's live files brindle's readers refuse though the tool may
// read it: the file as a whole (said with the reader's text, which names the
// file and the line), or, in a file that reads, the entries of an additive
// tool that its provider records do not take ("128k" for a number, a number
// past 64 bits), each with its file, id and why. Missing files are none.
struct LiveFileProblems {
    std::optional<std::string> file;
    std::vector<std::string> entries;
};
LiveFileProblems live_file_problems(core::AppType app);

bool is_bare_provider(const core::Provider& provider);

namespace live_merge {
error::Result<bool> provider_exists_in_live(core::AppType app, const std::string& id);
} // namespace live_merge

} // namespace brindle::services::provider
