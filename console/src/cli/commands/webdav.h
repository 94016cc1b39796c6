// `config webdav`: the WebDAV sync settings kept in the device settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/errors.h"

namespace brindle::cli::commands::config {

// Re-applies the current providers to the live files after local data were
// replaced; a failure is a warning line, never an error.
void sync_live_after_webdav();

} // namespace brindle::cli::commands::config
