// The document itself: an empty root table, the parse (checked by the full TOML
// reader, then split into pieces) and the text it renders to.
#include "toml_edit/document.h"

#include "toml_edit/parser.h"
#include "toml_edit/renderer.h"

namespace brindle::toml_edit {

Document::Document() : root_(Item::table()) {}

Result<Document> Document::parse(std::string_view text) {
    if (auto ok = validate(text); !ok) return std::unexpected(ok.error());
    return read_document(text);
}

std::string Document::to_string() const {
    return Renderer::document(*this);
}

} // namespace brindle::toml_edit
