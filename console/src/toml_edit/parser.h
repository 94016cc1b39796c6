// The layout-keeping reader behind Document::parse (see parser.cpp).
#pragma once

#include <string_view>

#include "toml_edit/document.h"

namespace brindle::toml_edit {

// Splits text that has already passed the full TOML reader into the document's
// pieces; reports what it cannot follow instead of guessing.
Result<Document> read_document(std::string_view text);
// The full TOML reader's verdict on a text, read afresh.
Result<void> check_text(std::string_view text);

} // namespace brindle::toml_edit
