// The external-editor round trip: the text goes into a private (0600)
// temporary file, the user's editor runs on it, the edited text comes back.
#pragma once

#include <string>
#include <string_view>

#include "error/errors.h"

namespace brindle::cli::ui {

error::Result<std::string> edit_in_external_editor(std::string_view initial);

} // namespace brindle::cli::ui
