// Validation by toml++ (full TOML 1.0 checks, its own error texts) and the plain
// reader for the callers that only look at the data.

#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

#include "toml_edit/document.h"
#include "toml_edit/parser.h"

namespace brindle::toml_edit {

namespace {

Result<toml::table> read(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        return std::unexpected(
            Error::at(std::string(e.description()), text, e.source().begin.line, e.source().begin.column));
    }
}

} // namespace

Result<void> check_text(std::string_view text) {
    auto t = read(text);
    if (!t) return std::unexpected(t.error());
    return {};
}

Result<json::Value> parse_plain(std::string_view text) {
    // toml++ keeps tables sorted; the document keeps the file's order, which the
    // importers show to the user.
    auto doc = Document::data_of(text);
    if (!doc) return std::unexpected(doc.error());
    return (*doc)->root().to_json();
}

} // namespace brindle::toml_edit
