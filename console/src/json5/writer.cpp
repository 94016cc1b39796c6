// Writing a round-trip JSON5 document back (see writer.h).
#include "json5/writer.h"

namespace brindle::json5 {

// Recurses once per nesting level and appends to the one shared string, so no partial texts are
// built and joined.
void Writer::node(std::string& out, const Node& n) {
    switch (n.kind) {
        case NodeKind::Object:
            out += '{';
            // A container without an opening_gap simply gets nothing after its bracket.
            out += n.opening_gap.value_or("");
            for (const Member& m : n.members) {
                out += m.key_raw;
                out += m.gap_before_colon;
                out += ':';
                out += m.gap_after_colon;
                node(out, m.value);
                out += m.gap_after_value;
                if (m.comma_gap) {
                    out += ',';
                    out += *m.comma_gap;
                }
            }
            out += '}';
            break;
        case NodeKind::Array:
            out += '[';
            out += n.opening_gap.value_or("");
            for (const Element& e : n.elements) {
                node(out, e.value);
                out += e.gap_after_value;
                // An element without comma_gap is written without a comma even when another
                // follows, so code that adds elements must set it.
                if (e.comma_gap) {
                    out += ',';
                    out += *e.comma_gap;
                }
            }
            out += ']';
            break;
        default: out += n.raw;
    }
}

// The outer gaps frame the root, so a leading comment or a final newline comes back in its place.
std::string Writer::document(const Document& doc) {
    std::string out = doc.before;
    node(out, doc.root);
    out += doc.after;
    return out;
}

// The document's own text is what the writer gives it.
std::string Document::render() const {
    return Writer::document(*this);
}

} // namespace brindle::json5
