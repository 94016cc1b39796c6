// Writing a round-trip JSON5 document back: every node with its own spelling.
#include "json5/document.h"

namespace brindle::json5 {

namespace {

// Appends the pieces in the order they were read. For "{a: 1,}" these are the brace, a, the colon,
// a space, 1, the comma and the closing brace.
void render_node(std::string& out, const Node& n) {
    switch (n.kind) {
        case NodeKind::Object:
            out += '{';
            out += n.opening_gap.value_or("");
            for (const Member& m : n.members) {
                out += m.key_raw;
                out += m.gap_before_colon;
                out += ':';
                out += m.gap_after_colon;
                render_node(out, m.value);
                out += m.gap_after_value;
                // The comma depends on this field and not on the position, so a member placed
                // after another needs comma_gap set on the one before it.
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
                render_node(out, e.value);
                out += e.gap_after_value;
                if (e.comma_gap) {
                    out += ',';
                    out += *e.comma_gap;
                }
            }
            out += ']';
            break;
        // Scalars are written from raw; a change to text alone does not show in the output.
        default: out += n.raw;
    }
}

} // namespace

std::string Document::render() const {
    std::string out = before;
    render_node(out, root);
    out += after;
    return out;
}

} // namespace brindle::json5
