// Saving and deleting model-pricing rows from the terminal UI.
#pragma once

#include "cli/tui/navigation/modules.h"

#include <cstdint>
#include <string>

#include "error/errors.h"

namespace brindle::cli::tui::pages::pricing_actions {

// Stores the row edited as JSON for `model_id` and prices the logged requests
// that had no cost yet; the number of rows priced. `warning` tells a refused
// text (the editor stays open) from a failed write.
error::Result<std::int64_t> save_pricing_text(const std::string& model_id, const std::string& text, bool& warning);
// Deletes the row and remembers its id as deleted; false when there was none.
error::Result<bool> delete_pricing(const std::string& model_id);

void add_to(navigation::ModuleTable& t);

} // namespace brindle::cli::tui::pages::pricing_actions
