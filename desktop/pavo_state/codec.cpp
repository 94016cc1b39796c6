#include "pavo_state/codec.h"

#include <array>
#include <atomic>
#include <algorithm>
#include <bitset>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "pavo_base/json.h"
#include "pavo_base/json_string.h"
#include "pavo_base/text.h"
#include "pavo_state/schema.h"

namespace pavo_state {
namespace {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

// Reading either consumes the tree (moving its texts out) or leaves it whole.
template <bool Consume>
using Src = std::conditional_t<Consume, Value&, const Value&>;
template <bool Consume>
using DictSrc = std::conditional_t<Consume, Dict&, const Dict&>;

template <class T>
struct is_record : std::false_type {};
template <>
struct is_record<ActivityRow> : std::true_type {};
template <>
struct is_record<MediaItem> : std::true_type {};
template <>
struct is_record<Attachment> : std::true_type {};
template <>
struct is_record<Message> : std::true_type {};
template <>
struct is_record<Conversation> : std::true_type {};
template <>
struct is_record<RuntimeLogEntry> : std::true_type {};
template <>
struct is_record<AgentSession> : std::true_type {};
template <>
struct is_record<ReasoningDiagnostic> : std::true_type {};
template <>
struct is_record<OfficeTask> : std::true_type {};

template <bool C, class R>
void read_record(R& r, DictSrc<C> d);
template <class R>
Dict record_tree(const R& r);

} // namespace

namespace {

// The level a conversation's messages are written at: the state's "sessions"
// list holds the conversations, each a "messages" list.
constexpr int kMessageLevel = 4;

// The save being written on this thread (save_text), or nullptr.
struct SaveScope;
thread_local SaveScope* t_save = nullptr;

template <bool C>
std::string text_of(Src<C> v) {
    if constexpr (C) return std::move(*v.if_string());
    else return *v.if_string();
}

// ---- reading one field: false when the stored value is of another kind ----

template <bool C>
bool take(std::optional<std::string>& out, Src<C> v) {
    if (!v.is_string()) return false;
    out = text_of<C>(v);
    return true;
}
template <bool C>
bool take(std::optional<TextOrNull>& out, Src<C> v) {
    if (v.is_null()) out.emplace(std::nullopt);
    else if (v.is_string()) out.emplace(text_of<C>(v));
    else return false;
    return true;
}
template <bool C>
bool take(std::optional<bool>& out, Src<C> v) {
    if (!v.is_bool()) return false;
    out = v.as_bool();
    return true;
}
template <bool C>
bool take(std::optional<Number>& out, Src<C> v) {
    if (v.is_int()) out = Number(v.as_int());
    else if (v.is_double()) out = Number(v.as_double());
    else return false;
    return true;
}
template <bool C>
bool take(std::optional<Dict>& out, Src<C> v) {
    if (!v.is_dict()) return false;
    out = *v.if_dict();
    return true;
}
template <bool C>
bool take(std::optional<Value>& out, Src<C> v) {
    if constexpr (C) out = std::move(v);
    else out = v;
    return true;
}
template <bool C>
bool take(std::optional<TokenCount>& out, Src<C> v) {
    if (v.is_int()) out = TokenCount(Number(v.as_int()));
    else if (v.is_double()) out = TokenCount(Number(v.as_double()));
    else if (v.is_string()) out = TokenCount(text_of<C>(v));
    else if (v.is_dict()) out = TokenCount(*v.if_dict());
    else return false;
    return true;
}
template <bool C>
bool take(std::optional<std::vector<std::string>>& out, Src<C> v) {
    auto* list = v.if_list();
    if (!list) return false;
    for (const Value& item : *list)
        if (!item.is_string()) return false;
    std::vector<std::string> texts;
    texts.reserve(list->size());
    for (auto& item : list->items()) texts.push_back(text_of<C>(item));
    out = std::move(texts);
    return true;
}
template <bool C>
bool take(std::optional<std::vector<Dict>>& out, Src<C> v) {
    auto* list = v.if_list();
    if (!list) return false;
    for (const Value& item : *list)
        if (!item.is_dict()) return false;
    std::vector<Dict> dicts;
    dicts.reserve(list->size());
    for (const Value& item : *list) dicts.push_back(*item.if_dict());
    out = std::move(dicts);
    return true;
}
// A list of records: an element that is not a map stays in its place as read.
template <bool C, class R>
requires is_record<R>::value bool take(std::optional<Rows<R>>& out, Src<C> v) {
    auto* list = v.if_list();
    if (!list) return false;
    Rows<R> records;
    records.reserve(list->size());
    for (auto& item : list->items()) {
        R& r = records.emplace_back();
        auto* d = item.if_dict();
        if (d) read_record<C, R>(r, *d);
        else if constexpr (C) r.kept.not_a_record = std::move(item);
        else r.kept.not_a_record = item;
    }
    out = std::move(records);
    return true;
}

// One record in a field: a value that is no map is kept as read, beside the holder.
template <bool C, class R>
requires is_record<R>::value bool take(std::optional<Nested<R>>& out, Src<C> v) {
    auto* d = v.if_dict();
    if (!d) return false;
    Nested<R> nested;
    read_record<C, R>(*nested, *d);
    out = std::move(nested);
    return true;
}

// A keyed collection: each entry a record, or a group of them by key; a
// value that is no map stays under its key as read.
template <bool C, class S>
void read_keyed(Keyed<S>& out, DictSrc<C> d);
template <bool C, class S>
void read_entry(S& s, Src<C> v) {
    auto* d = v.if_dict();
    if (!d) {
        if constexpr (C) s.kept.not_a_record = std::move(v);
        else s.kept.not_a_record = v;
    } else if constexpr (is_group<S>::value) {
        read_keyed<C, typename std::remove_cvref_t<decltype(s.records)>::record_type>(s.records, *d);
    } else {
        read_record<C, S>(s, *d);
    }
}
template <bool C, class S>
void read_keyed(Keyed<S>& out, DictSrc<C> d) {
    for (auto [key, value] : d) read_entry<C, S>(out.emplace_back(key), value);
}
template <bool C, class S>
bool take(std::optional<Keyed<S>>& out, Src<C> v) {
    auto* d = v.if_dict();
    if (!d) return false;
    Keyed<S> keyed;
    read_keyed<C, S>(keyed, *d);
    out = std::move(keyed);
    return true;
}

// ---- one field as a tree value ----

// The tree is a copy: changing it changes no record.
Value tree(const std::string& s) {
    return Value(s);
}
Value tree(const TextOrNull& s) {
    return s ? Value(*s) : Value();
}
Value tree(bool b) {
    return Value(b);
}
Value tree(const Number& n) {
    if (n.is_integer()) return Value(std::get<std::int64_t>(n.value));
    return Value(std::get<double>(n.value));
}
Value tree(const Dict& d) {
    return Value(d.deep_copy());
}
Value tree(const Value& v) {
    return v.deep_copy();
}
Value tree(const TokenCount& t) {
    if (auto* n = std::get_if<Number>(&t)) return tree(*n);
    if (auto* s = std::get_if<std::string>(&t)) return Value(*s);
    return Value(std::get<Dict>(t).deep_copy());
}
Value tree(const std::vector<std::string>& texts) {
    List list;
    list.reserve(texts.size());
    for (const auto& t : texts) list.push_back(Value(t));
    return Value(std::move(list));
}
Value tree(const std::vector<Dict>& dicts) {
    List list;
    list.reserve(dicts.size());
    for (const auto& d : dicts) list.push_back(Value(d.deep_copy()));
    return Value(std::move(list));
}
template <class R>
requires is_record<R>::value Value tree(const Rows<R>& records) {
    List list;
    list.reserve(records.size());
    for (const R& r : records) {
        if (r.kept.not_a_record) list.push_back(r.kept.not_a_record->deep_copy());
        else list.push_back(Value(record_tree(r)));
    }
    return Value(std::move(list));
}

template <class R>
requires is_record<R>::value Value tree(const Nested<R>& nested) {
    return Value(record_tree(*nested));
}

template <class S>
Value entry_tree(const S& s);
template <class S>
Dict keyed_dict(const Keyed<S>& keyed) {
    Dict out;
    for (const auto& e : keyed) out.set(e.key, entry_tree(*e.record));
    return out;
}
template <class S>
Value tree(const Keyed<S>& keyed) {
    return Value(keyed_dict(keyed));
}
template <class S>
Value entry_tree(const S& s) {
    if (s.kept.not_a_record) return s.kept.not_a_record->deep_copy();
    if constexpr (is_group<S>::value) return tree(s.records);
    else return Value(record_tree(s));
}

// ---- the text, exactly as pavo_base::to_json(…, kJsonIndent2) writes it ----

class TextWriter {
public:
    explicit TextWriter(std::string& out) : out_(out) {}

    void text(std::string_view s) { pavo_base::append_json_string(out_, s); }
    void number(const Number& n) {
        if (n.is_integer()) {
            fmt::format_to(std::back_inserter(out_), "{}", std::get<std::int64_t>(n.value));
            return;
        }
        const double d = std::get<double>(n.value);
        if (std::isnan(d)) out_ += "NaN";
        else if (std::isinf(d)) out_ += d < 0 ? "-Infinity" : "Infinity";
        else out_ += pavo_base::float_repr(d);
    }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    // An open value: written by the generic writer, its lines indented to `level`.
    void value(const Value& v, int level) {
        switch (v.type()) {
            case Value::Type::Null: out_ += "null"; return;
            case Value::Type::Bool: boolean(v.as_bool()); return;
            case Value::Type::Int: number(Number(v.as_int())); return;
            case Value::Type::Double: number(Number(v.as_double())); return;
            case Value::Type::String: text(v.as_string()); return;
            default: break;
        }
        pavo_base::append_json(out_, v, pavo_base::kJsonIndent2, level);
    }
    void line(int level) {
        out_.push_back('\n');
        indent(level);
    }
    // A field's key is a plain identifier: nothing in it needs escaping.
    void key(std::string_view k) {
        out_.push_back('"');
        out_ += k;
        out_ += "\": ";
    }
    void raw(char c) { out_.push_back(c); }
    void raw(std::string_view s) { out_ += s; }
    std::size_t size() const { return out_.size(); }

private:
    void indent(int level) { out_.append(static_cast<std::size_t>(level) * 2, ' '); }
    std::string& out_;
};

template <class R>
void write_record(TextWriter& w, const R& r, int level);

void write_field(TextWriter& w, const std::string& s, int) {
    w.text(s);
}
void write_field(TextWriter& w, const TextOrNull& s, int) {
    if (s) w.text(*s);
    else w.raw("null");
}
template <class R>
requires is_record<R>::value void write_field(TextWriter& w, const Nested<R>& nested, int level) {
    write_record(w, *nested, level);
}
void write_field(TextWriter& w, bool b, int) {
    w.boolean(b);
}
void write_field(TextWriter& w, const Number& n, int) {
    w.number(n);
}
void write_field(TextWriter& w, const Dict& d, int level) {
    w.value(Value(d), level);
}
void write_field(TextWriter& w, const Value& v, int level) {
    w.value(v, level);
}
void write_field(TextWriter& w, const TokenCount& t, int level) {
    if (auto* n = std::get_if<Number>(&t)) w.number(*n);
    else if (auto* s = std::get_if<std::string>(&t)) w.value(Value(*s), level);
    else w.value(Value(std::get<Dict>(t)), level);
}
// A list, each item written by `each(item)` on its own line at `level` + 1.
template <class Items, class Each>
void write_items(TextWriter& w, const Items& items, int level, Each&& each) {
    if (items.empty()) {
        w.raw("[]");
        return;
    }
    w.raw('[');
    bool first = true;
    for (const auto& item : items) {
        if (!first) w.raw(',');
        first = false;
        w.line(level + 1);
        each(item);
    }
    w.line(level);
    w.raw(']');
}
template <class Items>
void write_list(TextWriter& w, const Items& items, int level) {
    using T = std::remove_cvref_t<decltype(*items.begin())>;
    write_items(w, items, level, [&](const T& item) {
        if constexpr (is_record<T>::value) write_record(w, item, level + 1);
        else write_field(w, item, level + 1);
    });
}
void write_field(TextWriter& w, const std::vector<std::string>& v, int level) {
    write_list(w, v, level);
}
void write_field(TextWriter& w, const std::vector<Dict>& v, int level) {
    write_list(w, v, level);
}

// A keyed collection, as the tree writer writes a map: each entry on its own
// line at `level` + 1.
template <class S>
void write_entry(TextWriter& w, const S& s, int level);
template <class S>
void write_field(TextWriter& w, const Keyed<S>& keyed, int level) {
    if (keyed.empty()) {
        w.raw("{}");
        return;
    }
    w.raw('{');
    bool first = true;
    for (const auto& e : keyed) {
        if (!first) w.raw(',');
        first = false;
        w.line(level + 1);
        w.text(e.key);
        w.raw(": ");
        write_entry(w, *e.record, level + 1);
    }
    w.line(level);
    w.raw('}');
}
template <class S>
void write_entry(TextWriter& w, const S& s, int level) {
    if (s.kept.not_a_record) w.value(*s.kept.not_a_record, level);
    else if constexpr (is_group<S>::value) write_field(w, s.records, level);
    else write_record(w, s, level);
}

// The newest change of a record and of the records in its lists and fields.
template <class R>
std::uint64_t newest_change(const R& r);

// A save on the owner's thread (save_text): the text is gathered as pieces,
// and each message whose last saved text is still its own is that text again,
// shared, not written anew.
struct SaveScope {
    StateText& out;
    std::string current;  // the text written anew, but for the messages' own
    std::uint64_t stamp;  // every change so far is at or before it
    std::size_t mark = 0; // where the text not yet in a piece starts

    // The text written since the last piece becomes one; its buffer is
    // `current`, given to those pieces when the save ends (`finish`).
    void flush() {
        if (current.size() == mark) return;
        out.pieces.push_back({nullptr, mark, current.size() - mark});
        mark = current.size();
    }
    void finish() {
        flush();
        auto text = std::make_shared<const std::string>(std::move(current));
        for (StateText::Piece& p : out.pieces)
            if (!p.buffer) p.buffer = text;
    }
    void piece(const SavedText& saved) {
        flush();
        out.pieces.push_back({saved.buffer, saved.offset, saved.length});
    }
    void message(const Message& m, int level) {
        if (m.kept.not_a_record) {
            TextWriter(current).value(*m.kept.not_a_record, level);
            return;
        }
        const SavedText* saved = m.kept.saved.get();
        if (!saved || newest_change(m) > saved->stamp) {
            std::string own;
            TextWriter w(own);
            write_record(w, m, level);
            auto buffer = std::make_shared<const std::string>(std::move(own));
            auto fresh = std::make_shared<const SavedText>(SavedText{buffer, 0, buffer->size(), stamp});
            m.kept.saved = fresh;
            saved = fresh.get();
        }
        piece(*saved);
    }
};

template <class R>
requires is_record<R>::value void write_field(TextWriter& w, const Rows<R>& v, int level) {
    if constexpr (std::is_same_v<R, Message>) {
        if (t_save) {
            write_items(w, v, level, [&](const Message& m) { t_save->message(m, level + 1); });
            return;
        }
    }
    write_list(w, v, level);
}

template <class T>
struct is_record_list : std::false_type {};
template <class R>
struct is_record_list<Rows<R>> : is_record<R> {};

// Reads a state file's text straight into the records, without a tree of it
// first: a key and a value at a time, the open values by parse_json's own
// reader. It takes only what it can take as it stands; a text with anything
// else (a key given twice, a fault) it leaves to the tree reader.
class TextReader {
public:
    explicit TextReader(std::string_view text, const std::function<void(Conversation&)>* each = nullptr,
                        std::shared_ptr<const std::string> buffer = nullptr)
        : s_(text), each_(each), buffer_(std::move(buffer)) {}
    bool document(AccountState& state) {
        space();
        if (!at('{') || !record(state, 1)) return false;
        space();
        return pos_ == s_.size();
    }
    // At '{'; `depth` counts the containers down to this one.
    template <class R>
    bool record(R& r, int depth);
    // At '['.
    template <class R>
    bool record_list(Rows<R>& out, int depth);

private:
    static constexpr int kMaxDepth = 1000; // parse_json's
    bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
    void space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
            ++pos_;
    }
    bool open_value(Value& out, int depth) { return pavo_base::read_json_value(s_, pos_, out, depth); }
    std::string_view s_;
    std::size_t pos_ = 0;
    const std::function<void(Conversation&)>* each_; // called on every conversation read, or nullptr
    // The text read, when it is kept: each message read from it keeps its
    // own part of it as the text it was last saved as.
    std::shared_ptr<const std::string> buffer_;
};

// ---- per record: its fields by number ----

template <class R>
struct Ops {
    static constexpr auto& fields = schema::Of<R>::fields;
    static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    static_assert(count <= 128, "Kept::read has a bit per field");

    std::array<std::string_view, count> keys{};
    std::array<bool (*)(R&, Value&), count> take_consume{};
    std::array<bool (*)(R&, const Value&), count> take_copy{};
    std::array<bool (*)(const R&), count> present{};
    std::array<Value (*)(const R&), count> to_tree{};
    std::array<void (*)(TextWriter&, const R&, int), count> write{};
    // For a list of records: read from the text straight into the field.
    std::array<bool (*)(TextReader&, R&, int), count> read_list{};
    std::unordered_map<std::string_view, int> index;

    static const Ops& get() {
        static const Ops ops = make(std::make_index_sequence<count>{});
        return ops;
    }

    int find(std::string_view key, std::size_t expected) const {
        if (expected < count && keys[expected] == key) return static_cast<int>(expected);
        auto it = index.find(key);
        return it == index.end() ? -1 : it->second;
    }

private:
    template <std::size_t I>
    static constexpr auto member() {
        return std::get<I>(fields).member;
    }
    template <std::size_t... I>
    static Ops make(std::index_sequence<I...>) {
        Ops o;
        ((o.keys[I] = std::get<I>(fields).key), ...);
        ((o.take_consume[I] = [](R& r, Value& v) { return take<true>(r.*member<I>(), v); }), ...);
        ((o.take_copy[I] = [](R& r, const Value& v) { return take<false>(r.*member<I>(), v); }), ...);
        ((o.present[I] = [](const R& r) { return (r.*member<I>()).has_value(); }), ...);
        ((o.to_tree[I] = [](const R& r) { return tree(*(r.*member<I>())); }), ...);
        ((o.write[I] = [](TextWriter& w, const R& r, int level) { write_field(w, *(r.*member<I>()), level); }), ...);
        (
            [&] {
                using T = typename std::remove_reference_t<decltype(std::declval<R&>().*member<I>())>::value_type;
                if constexpr (is_record_list<T>::value)
                    o.read_list[I] = [](TextReader& reader, R& r, int depth) {
                        return reader.record_list((r.*member<I>()).emplace(), depth + 1);
                    };
            }(),
            ...);
        for (std::size_t i = 0; i < count; ++i) o.index.emplace(o.keys[i], static_cast<int>(i));
        return o;
    }
};

// Keeps the order of a record's keys while it is read (Kept::order, Kept::read).
template <class R>
class KeyOrder {
public:
    explicit KeyOrder(Kept& kept) : kept_(kept) {}
    // The next field in declaration order, tried first for the next key.
    std::size_t expected() const { return expected_; }
    void field(std::size_t f) {
        if (in_order_ && f < expected_) leave_order();
        if (in_order_) {
            kept_.read.set(f);
            expected_ = f + 1;
        } else {
            kept_.order.push_back(static_cast<std::uint16_t>(f));
        }
    }
    void member(Kept::Member m) {
        if (in_order_) leave_order();
        kept_.order.push_back(static_cast<std::uint16_t>(Kept::kMember + kept_.members.size()));
        kept_.members.push_back(std::move(m));
    }

private:
    // Until now the keys came in declaration order: those are the fields read.
    void leave_order() {
        in_order_ = false;
        for (std::size_t i = 0; i < Ops<R>::count; ++i)
            if (kept_.read.test(i)) kept_.order.push_back(static_cast<std::uint16_t>(i));
        kept_.read.reset();
    }
    Kept& kept_;
    std::size_t expected_ = 0;
    bool in_order_ = true;
};

template <bool C, class R>
void read_record(R& r, DictSrc<C> d) {
    const Ops<R>& ops = Ops<R>::get();
    KeyOrder<R> order(r.kept);
    for (auto [key, value] : d) {
        const int f = ops.find(key, order.expected());
        bool taken = false;
        if (f >= 0) {
            if constexpr (C) taken = ops.take_consume[f](r, value);
            else taken = ops.take_copy[f](r, value);
        }
        if (taken) order.field(static_cast<std::size_t>(f));
        else if constexpr (C) order.member({key, std::move(value), f});
        else order.member({key, value, f});
    }
}

template <class R>
bool TextReader::record(R& r, int depth) {
    if (depth > kMaxDepth) return false;
    const Ops<R>& ops = Ops<R>::get();
    ++pos_;
    space();
    if (at('}')) return ++pos_, true;
    KeyOrder<R> order(r.kept);
    for (;;) {
        std::string key;
        if (!pavo_base::read_json_string(s_, pos_, key)) return false;
        space();
        if (!at(':')) return false;
        ++pos_;
        space();
        const int f = ops.find(key, order.expected());
        // A key given twice: the tree reader's rule (its first place, its last value).
        if (r.kept.find(key) || (f >= 0 && ops.present[static_cast<std::size_t>(f)](r))) return false;
        if (f >= 0 && ops.read_list[static_cast<std::size_t>(f)] && at('[')) {
            if (!ops.read_list[static_cast<std::size_t>(f)](*this, r, depth)) return false;
            order.field(static_cast<std::size_t>(f));
        } else {
            Value value;
            if (!open_value(value, depth)) return false;
            if (f >= 0 && ops.take_consume[static_cast<std::size_t>(f)](r, value))
                order.field(static_cast<std::size_t>(f));
            else order.member({std::move(key), std::move(value), f});
        }
        space();
        if (at('}')) return ++pos_, true;
        if (!at(',')) return false;
        ++pos_;
        space();
    }
}

template <class R>
bool TextReader::record_list(Rows<R>& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++pos_;
    space();
    if (at(']')) return ++pos_, true;
    for (;;) {
        space();
        R& r = out.emplace_back();
        if (at('{')) {
            const std::size_t start = pos_;
            if (!record(r, depth + 1)) return false;
            if constexpr (std::is_same_v<R, Message>) {
                if (buffer_)
                    r.kept.saved = std::make_shared<const SavedText>(SavedText{buffer_, start, pos_ - start, 0});
            }
            if constexpr (std::is_same_v<R, Conversation>) {
                if (each_) (*each_)(r);
            }
        } else {
            Value element;
            if (!open_value(element, depth)) return false;
            r.kept.not_a_record = std::move(element);
        }
        space();
        if (at(']')) return ++pos_, true;
        if (!at(',')) return false;
        ++pos_;
    }
}

// Calls `field(number)` or `member(kept member)` for every member of the
// record in the order it is written: the keys as read, then the fields set
// since, in declaration order (a field wins over a kept value of another kind
// under its key), then the keys of its own a handle added.
template <class R, class Field, class Member>
void for_each_member(const R& r, Field&& field, Member&& member) {
    const Ops<R>& ops = Ops<R>::get();
    const std::vector<Kept::Member>& members = r.kept.members;
    // The members that stand in `order` (read), and the others (added since).
    std::vector<bool> placed(members.size(), false);
    for (std::uint16_t slot : r.kept.order)
        if (slot >= Kept::kMember) placed[slot - Kept::kMember] = true;
    auto added_for = [&](std::size_t f) {
        for (std::size_t m = 0; m < members.size(); ++m)
            if (!placed[m] && !members[m].erased && members[m].field == static_cast<int>(f)) return static_cast<int>(m);
        return -1;
    };
    auto field_or_added = [&](std::size_t f) {
        if (ops.present[f](r)) field(f);
        else if (const int m = added_for(f); m >= 0) member(static_cast<std::size_t>(m));
    };
    std::bitset<Ops<R>::count> written;
    if (r.kept.order.empty()) {
        for (std::size_t i = 0; i < ops.count; ++i) {
            if (!r.kept.read.test(i)) continue;
            written.set(i);
            field_or_added(i);
        }
    } else {
        for (std::uint16_t slot : r.kept.order) {
            if (slot < Kept::kMember) {
                if (written.test(slot)) continue;
                written.set(slot);
                field_or_added(slot);
                continue;
            }
            const std::size_t m = slot - Kept::kMember;
            const int f = members[m].field;
            if (f >= 0 && ops.present[static_cast<std::size_t>(f)](r)) {
                if (written.test(static_cast<std::size_t>(f))) continue;
                written.set(static_cast<std::size_t>(f));
                field(static_cast<std::size_t>(f));
            } else if (!members[m].erased) {
                if (f >= 0) written.set(static_cast<std::size_t>(f));
                member(m);
            }
        }
    }
    for (std::size_t i = 0; i < ops.count; ++i)
        if (!written.test(i)) field_or_added(i);
    for (std::size_t m = 0; m < members.size(); ++m)
        if (!placed[m] && !members[m].erased && members[m].field < 0) member(m);
}

template <class R>
Dict record_tree(const R& r) {
    const Ops<R>& ops = Ops<R>::get();
    Dict out;
    for_each_member(
        r, [&](std::size_t f) { out.set(ops.keys[f], ops.to_tree[f](r)); },
        [&](std::size_t m) {
            const Kept::Member& kept = r.kept.members[m];
            out.set(kept.key, kept.value.deep_copy());
        });
    return out;
}

template <class T>
void deep_copy_field(std::optional<T>& field) {
    if (!field) return;
    if constexpr (is_record_list<T>::value) {
        T fresh;
        fresh.reserve(field->size());
        for (const auto& r : *field) fresh.push_back(deep_copy(r));
        *field = std::move(fresh);
    } else if constexpr (std::is_same_v<T, Dict> || std::is_same_v<T, Value>) {
        *field = field->deep_copy();
    } else if constexpr (is_keyed<T>::value) {
        *field = deep_copy_keyed(*field);
    } else if constexpr (is_nested<T>::value) {
        *field = T(deep_copy(**field));
    } else if constexpr (std::is_same_v<T, std::vector<Dict>>) {
        for (Dict& d : *field) d = d.deep_copy();
    } else if constexpr (std::is_same_v<T, TokenCount>) {
        if (Dict* d = std::get_if<Dict>(&*field)) *d = d->deep_copy();
    }
}

template <class R>
std::uint64_t newest_change(const R& r) {
    std::uint64_t newest = r.kept.changed;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& field = r.*(f.member);
                    using T = typename std::remove_cvref_t<decltype(field)>::value_type;
                    if constexpr (is_record_list<T>::value) {
                        if (!field) return;
                        newest = std::max(newest, field->body()->changed);
                        for (const auto& e : *field) newest = std::max(newest, newest_change(e));
                    } else if constexpr (is_nested<T>::value) {
                        if (field) newest = std::max(newest, newest_change(**field));
                    }
                }(),
                ...);
        },
        schema::Of<R>::fields);
    return newest;
}

template <class R>
void write_record(TextWriter& w, const R& r, int level) {
    if (r.kept.not_a_record) {
        w.value(*r.kept.not_a_record, level);
        return;
    }
    const Ops<R>& ops = Ops<R>::get();
    bool first = true;
    auto open = [&] {
        w.raw(first ? '{' : ',');
        first = false;
        w.line(level + 1);
    };
    for_each_member(
        r,
        [&](std::size_t f) {
            open();
            w.key(ops.keys[f]);
            ops.write[f](w, r, level + 1);
        },
        [&](std::size_t m) {
            open();
            const Kept::Member& kept = r.kept.members[m];
            w.text(kept.key);
            w.raw(": ");
            w.value(kept.value, level + 1);
        });
    if (first) {
        w.raw("{}");
        return;
    }
    w.line(level);
    w.raw('}');
}

} // namespace

AccountState read_document(Dict&& document) {
    AccountState state;
    read_record<true, AccountState>(state, document);
    return state;
}

AccountState read_document(const Dict& document) {
    AccountState state;
    read_record<false, AccountState>(state, document);
    return state;
}

Dict to_document(const AccountState& state) {
    return record_tree(state);
}

template <class R>
R from_tree(Dict&& tree) {
    R r;
    read_record<true, R>(r, tree);
    return r;
}

template <class R>
Dict to_tree(const R& record) {
    return record_tree(record);
}

template <class R>
R deep_copy(const R& record) {
    R out = record;
    std::apply([&](const auto&... f) { (deep_copy_field(out.*(f.member)), ...); }, schema::Of<R>::fields);
    for (Kept::Member& m : out.kept.members) m.value = m.value.deep_copy();
    if (out.kept.not_a_record) out.kept.not_a_record = out.kept.not_a_record->deep_copy();
    return out;
}

#define PAVO_STATE_RECORD(R)                                                                                           \
    template R from_tree<R>(Dict &&);                                                                                  \
    template Dict to_tree<R>(const R&);                                                                                \
    template R deep_copy<R>(const R&);
PAVO_STATE_RECORD(AccountState)
PAVO_STATE_RECORD(Conversation)
PAVO_STATE_RECORD(Message)
PAVO_STATE_RECORD(Attachment)
PAVO_STATE_RECORD(MediaItem)
PAVO_STATE_RECORD(ActivityRow)
PAVO_STATE_RECORD(RuntimeLogEntry)
PAVO_STATE_RECORD(AgentSession)
PAVO_STATE_RECORD(ReasoningDiagnostic)
PAVO_STATE_RECORD(OfficeTask)
#undef PAVO_STATE_RECORD

template <class S>
Keyed<S> keyed_from_tree(const Dict& tree) {
    Dict own = tree.deep_copy();
    Keyed<S> out;
    read_keyed<true, S>(out, own);
    return out;
}

template <class S>
Dict keyed_tree(const Keyed<S>& keyed) {
    return keyed_dict(keyed);
}

template <class S>
Keyed<S> deep_copy_keyed(const Keyed<S>& keyed) {
    Keyed<S> out;
    for (const auto& e : keyed) {
        S& s = out.emplace_back(e.key);
        if constexpr (is_group<S>::value) {
            s.kept = e.record->kept;
            if (s.kept.not_a_record) s.kept.not_a_record = s.kept.not_a_record->deep_copy();
            s.records = deep_copy_keyed(e.record->records);
        } else {
            s = deep_copy(*e.record);
        }
    }
    return out;
}

#define PAVO_STATE_KEYED(S)                                                                                            \
    template Keyed<S> keyed_from_tree<S>(const Dict&);                                                                 \
    template Dict keyed_tree<S>(const Keyed<S>&);                                                                      \
    template Keyed<S> deep_copy_keyed<S>(const Keyed<S>&);
PAVO_STATE_KEYED(AgentSession)
PAVO_STATE_KEYED(KeyedGroup<AgentSession>)
#undef PAVO_STATE_KEYED

std::string write_text(const AccountState& state) {
    std::string out;
    TextWriter w(out);
    write_record(w, state, 0);
    return out;
}

std::size_t StateText::size() const {
    std::size_t n = 0;
    for (const Piece& p : pieces) n += p.length;
    return n;
}

std::string StateText::joined() const {
    std::string out;
    out.reserve(size());
    for (const Piece& p : pieces) out.append(*p.buffer, p.offset, p.length);
    return out;
}

StateText save_text(const AccountState& state) {
    StateText out;
    SaveScope scope{out, std::string(), last_stamp()};
    struct Scope {
        explicit Scope(SaveScope* s) { t_save = s; }
        ~Scope() { t_save = nullptr; }
    } in_save(&scope);
    TextWriter w(scope.current);
    write_record(w, state, 0);
    scope.finish();
    return out;
}

namespace {
std::atomic<std::uint64_t>& stamp_counter() {
    static std::atomic<std::uint64_t> stamps{0};
    return stamps;
}
} // namespace

std::uint64_t next_stamp() {
    return stamp_counter().fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint64_t last_stamp() {
    return stamp_counter().load(std::memory_order_relaxed);
}

void check_saved_texts(const Rows<Message>& messages, std::size_t from, std::size_t to) {
    std::string scratch;
    for (std::size_t i = from; i < to && i < messages.size(); ++i) {
        const Message& m = messages[i];
        if (!m.kept.saved) continue;
        scratch.clear();
        TextWriter w(scratch);
        write_record(w, m, kMessageLevel);
        if (scratch != m.kept.saved->text()) m.kept.saved.reset();
    }
}

std::optional<AccountState> read_text(std::string_view text) {
    return read_text(text, nullptr);
}

namespace {
std::optional<AccountState> read_text(std::string_view text, const std::function<void(Conversation&)>& each,
                                      std::shared_ptr<const std::string> buffer) {
    if (pavo_base::is_valid_utf8(text)) {
        AccountState state;
        if (TextReader(text, each ? &each : nullptr, buffer).document(state)) return state;
    }
    // What the text reader did not take: the tree reader decides (and refuses
    // what is not JSON).
    auto parsed = pavo_base::parse_json(text);
    if (!parsed || !parsed->is_dict()) return std::nullopt;
    AccountState state = read_document(std::move(*parsed->if_dict()));
    if (each && state.sessions)
        for (Conversation& session : *state.sessions)
            if (!session.kept.not_a_record) each(session);
    return state;
}
} // namespace

std::optional<AccountState> read_text(std::string_view text, const std::function<void(Conversation&)>& each) {
    return read_text(text, each, nullptr);
}

std::optional<AccountState> read_saved_text(std::shared_ptr<const std::string> text,
                                            const std::function<void(Conversation&)>& each) {
    const std::string_view view = *text;
    return read_text(view, each, std::move(text));
}

} // namespace pavo_state
