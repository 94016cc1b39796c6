// A file's text rewritten to hold new data, keeping the user's layout: the
// source text of every part whose data did not change, the members' order as
// the user wrote them, the gaps between them, and new parts in the file's own
// indentation.
#include <algorithm>
#include <unordered_map>

#include "json/writer.h"
#include "json5/document.h"
#include "text/text.h"

namespace brindle::json5 {

namespace {

bool same(const json::Value& a, const json::Value& b) {
    return json::same_data(a, b, true);
}

// The indentation of the line a gap ends on, when the gap breaks the line and
// that last line holds only spaces and tabs.
std::optional<std::string> line_indent(std::string_view gap) {
    const std::size_t nl = gap.rfind('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view tail = gap.substr(nl + 1);
    if (tail.find_first_not_of(" \t") != std::string_view::npos) return std::nullopt;
    return std::string(tail);
}

using Indent = std::optional<std::string>; // none: the place keeps to one line

struct Style {
    std::string unit = "  "; // one level of indentation
    // On one line: the gaps around a colon and after a comma.
    std::string before_colon;
    std::string after_colon = " ";
    std::string after_comma = " ";
};

// `value` on one line, spaced as the file spaces its one-line parts.
void one_line(std::string& out, const json::Value& value, const Style& style) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.as_object()) {
            if (!first) out += "," + style.after_comma;
            first = false;
            out += json::to_string(json::Value(key));
            out += style.before_colon + ":" + style.after_colon;
            one_line(out, item, style);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const json::Value& item : value.as_array()) {
            if (!first) out += "," + style.after_comma;
            first = false;
            one_line(out, item, style);
        }
        out += ']';
    } else {
        out += json::to_string(value);
    }
}

// `value` as we write it, its lines after the first indented from `indent` by
// `unit` a level; on one line when the place it goes keeps to one line.
Node fresh(const json::Value& value, const Indent& indent, const Style& style) {
    std::string text;
    if (!indent) {
        one_line(text, value, style);
    } else {
        const std::string pretty = json::to_pretty_string(value);
        // Our writer indents by two spaces a level, and no string holds a raw
        // line break, so every line's leading spaces are its level.
        for (std::size_t at = 0; at < pretty.size();) {
            std::size_t nl = pretty.find('\n', at);
            if (nl == std::string::npos) nl = pretty.size();
            std::string_view line(pretty.data() + at, nl - at);
            if (at > 0) {
                const std::size_t spaces = std::min(line.find_first_not_of(' '), line.size());
                text += '\n';
                text += *indent;
                for (std::size_t k = 0; k < spaces / 2; ++k) text += style.unit;
                line.remove_prefix(spaces);
            }
            text.append(line);
            at = nl + 1;
        }
    }
    auto doc = parse_document(text);
    return doc ? doc->root : Node{};
}

Node merged(const Node& old, const json::Value& value, const Indent& indent, const Style& style);

// An item of the rewritten container and the gap that stands before it.
template <class Item>
struct Placed {
    Item item;
    std::string lead;
};

// What a container's old items tell about writing its new ones.
template <class Item>
struct Gaps {
    const std::vector<Item>& items;
    const Node& old;
    const Indent& indent;
    const Style& style;

    // The gap before item i: the opening gap for the first, the gap after the
    // comma before it otherwise.
    const std::string& lead(std::size_t i) const {
        static const std::string none;
        if (i == 0) return old.opening_gap ? *old.opening_gap : none;
        return items[i - 1].comma_gap ? *items[i - 1].comma_gap : none;
    }
    // The gap a new item gets: that of the last item, its comments left out.
    std::string sample() const {
        const std::string& last = lead(items.size() - 1);
        // The one item of a one-line container tells nothing of the gap after a comma.
        if (items.size() == 1 && last.find('\n') == std::string::npos) return style.after_comma;
        if (text::is_blank(last)) return last;
        if (auto in = line_indent(last)) return "\n" + *in;
        return last.find('\n') != std::string::npos ? "\n" + deeper() : " ";
    }
    std::string deeper() const { return indent.value_or("") + style.unit; }
    // The indentation of item i's line (none when the container keeps to one line).
    Indent item_indent(std::size_t i) const {
        if (auto in = line_indent(lead(i))) return in;
        if (lead(i).find('\n') != std::string::npos) return deeper();
        return std::nullopt;
    }
    // What stands between an item's value and its comma.
    std::string inner_after() const { return items.size() > 1 ? items.front().gap_after_value : std::string(); }

    // Item `i` of the old container holding `value`.
    Placed<Item> kept(std::size_t i, const json::Value& value) const {
        Placed<Item> p{items[i], lead(i)};
        p.item.value = merged(items[i].value, value, item_indent(i), style);
        if (i + 1 == items.size()) p.item.gap_after_value = inner_after();
        return p;
    }
    Placed<Item> added(Item item, const json::Value& value) const {
        const std::string gap = sample();
        item.value = fresh(value, line_indent(gap), style);
        item.gap_after_value = inner_after();
        return {std::move(item), gap};
    }

    // The container of these items, in the old one's brackets and closing gap.
    Node joined(std::vector<Placed<Item>> placed, std::vector<Item> Node::*slot) const {
        Node out = old;
        (out.*slot).clear();
        out.span = {};
        if (placed.empty()) {
            out.opening_gap = "";
            return out;
        }
        for (std::size_t k = 1; k < placed.size(); ++k) placed[k - 1].item.comma_gap = placed[k].lead;
        placed.back().item.gap_after_value = items.back().gap_after_value;
        placed.back().item.comma_gap = items.back().comma_gap; // a trailing comma stays
        for (auto& p : placed) (out.*slot).push_back(std::move(p.item));
        return out;
    }
};

Node merged_object(const Node& old, const json::Value& value, const Indent& indent, const Style& style) {
    const Gaps<Member> gaps{old.members, old, indent, style};
    // The member a reader takes for a key: the last of repeated ones.
    std::unordered_map<std::string_view, std::size_t> taken;
    for (std::size_t i = 0; i < old.members.size(); ++i) taken[old.members[i].key] = i;
    // The members that stay, in the user's order, and where each stands.
    std::vector<Placed<Member>> placed;
    std::unordered_map<std::string_view, std::size_t> kept_at;
    for (std::size_t i = 0; i < old.members.size(); ++i) {
        const Member& m = old.members[i];
        if (taken[m.key] != i) continue;
        if (const json::Value* v = value.find(m.key)) {
            kept_at[m.key] = placed.size();
            placed.push_back(gaps.kept(i, *v));
        }
    }
    // A new member goes after the one it follows in the new data (first when
    // none does), so a key put back returns to its place; spaced around the
    // colon as the last member is. Ranks order them in one sort.
    const Member& last = old.members.back();
    std::vector<std::pair<std::size_t, std::size_t>> rank; // (after how many kept, then in turn)
    for (std::size_t k = 0; k < placed.size(); ++k) rank.emplace_back(k + 1, 0);
    std::pair<std::size_t, std::size_t> now{0, 0};
    for (const auto& [key, item] : value.as_object()) {
        if (auto at = kept_at.find(key); at != kept_at.end()) {
            now = {at->second + 1, 0};
            continue;
        }
        Member m;
        m.style = KeyStyle::DoubleQuoted;
        m.key = key;
        m.key_raw = json::to_string(json::Value(key));
        m.gap_before_colon = text::is_blank(last.gap_before_colon) ? last.gap_before_colon : "";
        m.gap_after_colon = text::is_blank(last.gap_after_colon) ? last.gap_after_colon : " ";
        ++now.second;
        rank.push_back(now);
        placed.push_back(gaps.added(std::move(m), item));
    }
    std::vector<std::size_t> order(placed.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return rank[x] < rank[y]; });
    std::vector<Placed<Member>> sorted;
    sorted.reserve(order.size());
    for (std::size_t k : order) sorted.push_back(std::move(placed[k]));
    return gaps.joined(std::move(sorted), &Node::members);
}

Node merged_array(const Node& old, const json::Value& value, const Indent& indent, const Style& style) {
    // How far ahead an unchanged item is looked for, so that a long list
    // costs a bounded time per item.
    constexpr std::size_t kLookAhead = 32;
    const Gaps<Element> gaps{old.elements, old, indent, style};
    std::vector<json::Value> was;
    was.reserve(old.elements.size());
    for (const Element& e : old.elements) was.push_back(e.value.to_json());
    std::vector<Placed<Element>> placed;
    std::size_t next = 0;
    for (const json::Value& item : value.as_array()) {
        std::size_t found = was.size();
        for (std::size_t k = next; k < was.size() && k < next + kLookAhead; ++k)
            if (same(was[k], item)) {
                found = k;
                break;
            }
        // An item that stayed keeps its text; one that changed takes the
        // place of the old one there; the rest come after.
        if (found == was.size() && next < was.size()) found = next;
        if (found < was.size()) {
            placed.push_back(gaps.kept(found, item));
            next = found + 1;
        } else {
            placed.push_back(gaps.added(Element{}, item));
        }
    }
    return gaps.joined(std::move(placed), &Node::elements);
}

Node merged(const Node& old, const json::Value& value, const Indent& indent, const Style& style) {
    if (same(old.to_json(), value)) return old;
    if (value.is_object() && old.kind == NodeKind::Object && !old.members.empty())
        return merged_object(old, value, indent, style);
    if (value.is_array() && old.kind == NodeKind::Array && !old.elements.empty())
        return merged_array(old, value, indent, style);
    return fresh(value, indent, style);
}

// The first one-line spacing of the file: around a member's colon, after a
// comma that does not end a line.
void spacing_of(const Node& node, Style& style, bool& colon, bool& comma, int depth = 0) {
    if (depth > 64) return;
    auto look = [&](const auto& items) {
        for (const auto& item : items) {
            if (!comma && items.size() > 1 && item.comma_gap && text::is_blank(*item.comma_gap) &&
                item.comma_gap->find('\n') == std::string::npos) {
                style.after_comma = *item.comma_gap;
                comma = true;
            }
            spacing_of(item.value, style, colon, comma, depth + 1);
        }
    };
    if (!colon && !node.members.empty()) {
        const Member& m = node.members.front();
        if (text::is_blank(m.gap_before_colon) && text::is_blank(m.gap_after_colon) &&
            (m.gap_before_colon + m.gap_after_colon).find('\n') == std::string::npos) {
            style.before_colon = m.gap_before_colon;
            style.after_colon = m.gap_after_colon;
            colon = true;
        }
    }
    look(node.members);
    look(node.elements);
}

// The file's indentation unit (that of the root's first item, else two
// spaces) and its one-line spacing.
Style style_of(const Node& root) {
    Style style;
    bool colon = false, comma = false;
    spacing_of(root, style, colon, comma);
    // A file with no comma on a line is spaced after one as after its colons.
    if (colon && !comma) style.after_comma = style.after_colon;
    const std::string lead = root.opening_gap.value_or("");
    if (root.members.empty() && root.elements.empty()) return style;
    if (auto in = line_indent(lead); in && !in->empty()) style.unit = *in;
    return style;
}

} // namespace

std::optional<std::string> rewrite_keeping_layout(std::string_view old_text, const json::Value& value) {
    auto doc = parse_document(old_text);
    if (!doc) return std::nullopt;
    const Style style = style_of(doc->root);
    doc->root = merged(doc->root, value, line_indent(doc->before).value_or(""), style);
    std::string text = doc->render();
    // What the text reads as must be the data asked for, whatever the file held.
    auto back = parse(text);
    if (!back || !same(*back, value)) return std::nullopt;
    return text;
}

} // namespace brindle::json5
