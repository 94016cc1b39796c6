// The layout-keeping reader behind Document::parse (see parser.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toml_edit/document.h"

namespace brindle::toml_edit {

// Splits text that has already passed the full TOML reader into the document's
// pieces; reports what it cannot follow instead of guessing.
Result<Document> read_document(std::string_view text);
// The full TOML reader's verdict on a text, read afresh.
Result<void> check_text(std::string_view text);
// The key path a key's or a header's text names (`a."b c".d` gives a, b c, d),
// or none when it names no key.
std::optional<std::vector<std::string>> written_key_path(std::string_view written);

} // namespace brindle::toml_edit
