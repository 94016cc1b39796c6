// The document's text: written out by the JSON5 writer.
#include "json5/document.h"

#include "json5/writer.h"

namespace brindle::json5 {

std::string Document::render() const {
    return Writer::document(*this);
}

} // namespace brindle::json5
