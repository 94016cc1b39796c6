// The document itself: an empty root table. Its parse stands with the
// parser (parser.cpp) and the text it renders to with the renderer
// (renderer.cpp), both of which read this document.
#include "toml_edit/document.h"

namespace brindle::toml_edit {

Document::Document() : root_(Item::table()) {}

} // namespace brindle::toml_edit
