// The writer of a round-trip JSON5 document: every node with its own spelling and
// the gaps it was read with, so an unchanged document comes back byte for byte.
// Node and Document hold the layout; this class alone writes it out.
#pragma once

#include <string>

#include "json5/document.h"

namespace brindle::json5 {

class Writer {
public:
    static std::string document(const Document& doc);

private:
    static void node(std::string& out, const Node& n);
};

} // namespace brindle::json5
