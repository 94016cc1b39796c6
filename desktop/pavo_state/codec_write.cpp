// The writing side of the codec: the records as a document tree, as text,
// and as a save's text.
#include "pavo_state/codec.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "pavo_base/json.h"
#include "pavo_base/json_string.h"
#include "pavo_base/text.h"
#include "pavo_state/codec_internal.h"

namespace pavo_state {
namespace {

using namespace codec_detail;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

template <class R>
Dict record_tree(const R& r);

// The level a conversation's messages are written at: the state's "sessions"
// list holds the conversations, each a "messages" list.
constexpr int kMessageLevel = 4;

// The save being written on this thread (save_text), or nullptr.
struct SaveScope;
thread_local SaveScope* t_save = nullptr;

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
    return Value(d);
}
Value tree(const Value& v) {
    return v;
}
Value tree(const TokenCount& t) {
    if (auto* n = std::get_if<Number>(&t)) return tree(*n);
    if (auto* s = std::get_if<std::string>(&t)) return Value(*s);
    return Value(std::get<Dict>(t));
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
    for (const auto& d : dicts) list.push_back(Value(d));
    return Value(std::move(list));
}
template <class R>
requires is_record<R>::value Value tree(const Rows<R>& records) {
    List list;
    list.reserve(records.size());
    for (const R& r : records) {
        if (r.kept.not_a_record) list.push_back(*r.kept.not_a_record);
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
    if (s.kept.not_a_record) return *s.kept.not_a_record;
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
// A list (or, with "{" and "}", a map), each item written by `each(item)` on
// its own line at `level` + 1.
template <class Items, class Each>
void write_items(TextWriter& w, const Items& items, int level, Each&& each, char open = '[', char close = ']') {
    w.raw(open);
    if (items.empty()) {
        w.raw(close);
        return;
    }
    bool first = true;
    for (const auto& item : items) {
        if (!first) w.raw(',');
        first = false;
        w.line(level + 1);
        each(item);
    }
    w.line(level);
    w.raw(close);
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
    write_items(
        w, keyed, level,
        [&](const auto& e) {
            w.text(e.key);
            w.raw(": ");
            write_entry(w, *e.record, level + 1);
        },
        '{', '}');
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
        const SavedText* saved = SavedTexts::of(m.kept);
        if (!saved || newest_change(m) > saved->stamp) {
            std::string own;
            TextWriter w(own);
            write_record(w, m, level);
            auto buffer = std::make_shared<const std::string>(std::move(own));
            auto fresh = std::make_shared<const SavedText>(SavedText{buffer, 0, buffer->size(), stamp});
            saved = fresh.get();
            SavedTexts::keep(m.kept, std::move(fresh));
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

// ---- per record: how each field is written, by number ----

template <class R>
struct WriteOps : FieldTable<WriteOps<R>, R> {
    std::array<Value (*)(const R&), field_count<R>> to_tree{};
    std::array<void (*)(TextWriter&, const R&, int), field_count<R>> write{};

    template <std::size_t... I>
    void fill(std::index_sequence<I...>) {
        ((to_tree[I] = [](const R& r) { return tree(*(r.*member<R, I>())); }), ...);
        ((write[I] = [](TextWriter& w, const R& r, int level) { write_field(w, *(r.*member<R, I>()), level); }), ...);
    }
};

// Calls `field(number)` or `member(kept member)` for every member of the
// record in the order it is written: the keys as read, then the fields set
// since, in declaration order (a field wins over a kept value of another kind
// under its key), then the keys of its own a handle added. A field stored
// under several keys is written under those the record has a place for (as
// read, or given by a handle), else under its own and "also" keys; live
// state never, but a flag of it while it is true.
template <class R, class Field, class Member>
void for_each_member(const R& r, Field&& field, Member&& member) {
    const Fields<R>& fields = Fields<R>::get();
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
        if (fields.present[f](r)) field(f);
        else if (fields.live[f]) return;
        else if (const int m = added_for(f); m >= 0) member(static_cast<std::size_t>(m));
    };
    std::bitset<Fields<R>::count> written;
    // By a field's own number: a key of the field has a place in the record
    // (the keys a document stored a fact under are the ones written back).
    std::bitset<Fields<R>::count> placed_field;
    auto place = [&](std::size_t f) { placed_field.set(static_cast<std::size_t>(fields.own[f])); };
    if (r.kept.order.empty()) {
        for (std::size_t i = 0; i < fields.count; ++i) {
            if (!r.kept.read.test(i)) continue;
            written.set(i);
            place(i);
            field_or_added(i);
        }
    } else {
        for (std::uint16_t slot : r.kept.order) {
            if (slot < Kept::kMember) {
                if (written.test(slot)) continue;
                written.set(slot);
                place(slot);
                field_or_added(slot);
                continue;
            }
            const std::size_t m = slot - Kept::kMember;
            const int f = members[m].field;
            if (f >= 0) place(static_cast<std::size_t>(f));
            if (f >= 0 && fields.present[static_cast<std::size_t>(f)](r)) {
                if (written.test(static_cast<std::size_t>(f))) continue;
                written.set(static_cast<std::size_t>(f));
                field(static_cast<std::size_t>(f));
            } else if (!members[m].erased && !(f >= 0 && fields.live[static_cast<std::size_t>(f)])) {
                if (f >= 0) written.set(static_cast<std::size_t>(f));
                member(m);
            }
        }
    }
    for (std::size_t i = 0; i < fields.count; ++i)
        if (!written.test(i) && fields.trails[i] && !placed_field.test(static_cast<std::size_t>(fields.own[i])))
            field_or_added(i);
    for (std::size_t m = 0; m < members.size(); ++m)
        if (!placed[m] && !members[m].erased && members[m].field < 0) member(m);
}

template <class R>
Dict record_tree(const R& r) {
    const Fields<R>& fields = Fields<R>::get();
    const WriteOps<R>& ops = WriteOps<R>::get();
    Dict out;
    for_each_member(
        r, [&](std::size_t f) { out.set(fields.keys[f], ops.to_tree[f](r)); },
        [&](std::size_t m) {
            const Kept::Member& kept = r.kept.members[m];
            out.set(kept.key, kept.value);
        });
    return out;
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
                        newest = std::max(newest, field->changed());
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
    const Fields<R>& fields = Fields<R>::get();
    const WriteOps<R>& ops = WriteOps<R>::get();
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
            w.key(fields.keys[f]);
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

Dict to_document(const AccountState& state) {
    return record_tree(state);
}

template <class R>
Dict to_tree(const R& record) {
    return record_tree(record);
}

#define PAVO_STATE_WRITE_RECORD(R) template Dict to_tree<R>(const R&);
PAVO_STATE_RECORDS(PAVO_STATE_WRITE_RECORD)
#undef PAVO_STATE_WRITE_RECORD

template <class S>
Dict keyed_tree(const Keyed<S>& keyed) {
    return keyed_dict(keyed);
}

#define PAVO_STATE_WRITE_KEYED(S) template Dict keyed_tree<S>(const Keyed<S>&);
PAVO_STATE_KEYED_ENTRIES(PAVO_STATE_WRITE_KEYED)
#undef PAVO_STATE_WRITE_KEYED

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

void check_saved_texts(const Rows<Message>& messages, std::size_t from, std::size_t to) {
    std::string scratch;
    for (std::size_t i = from; i < to && i < messages.size(); ++i) {
        const Message& m = messages[i];
        const SavedText* saved = SavedTexts::of(m.kept);
        if (!saved) continue;
        scratch.clear();
        TextWriter w(scratch);
        write_record(w, m, kMessageLevel);
        if (scratch != saved->text()) SavedTexts::forget(m.kept);
    }
}

} // namespace pavo_state
