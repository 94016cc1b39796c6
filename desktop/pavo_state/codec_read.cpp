// The reading side of the codec: a state file's text or a document tree
// into the records.
#include "pavo_state/codec.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "pavo_base/json.h"
#include "pavo_base/json_string.h"
#include "pavo_base/text.h"
#include "pavo_state/codec_internal.h"

namespace pavo_state {
namespace {

using namespace codec_detail;
using pavo_base::Dict;
using pavo_base::Value;

// Reading either consumes the tree (moving its texts out) or leaves it whole.
template <bool Consume>
using Src = std::conditional_t<Consume, Value&, const Value&>;
template <bool Consume>
using DictSrc = std::conditional_t<Consume, Dict&, const Dict&>;

template <bool C, class R>
void read_record(R& r, DictSrc<C> d);

// The string a source holds, moved out of one being consumed.
template <bool C>
std::string string_of(Src<C> v) {
    if constexpr (C) return std::move(*v.if_string());
    else return *v.if_string();
}

// ---- reading one field: false when the stored value is of another kind ----

template <bool C>
bool take(std::optional<std::string>& out, Src<C> v) {
    if (!v.is_string()) return false;
    out = string_of<C>(v);
    return true;
}
template <bool C>
bool take(std::optional<TextOrNull>& out, Src<C> v) {
    if (v.is_null()) out.emplace(std::nullopt);
    else if (v.is_string()) out.emplace(string_of<C>(v));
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
    else if (v.is_string()) out = TokenCount(string_of<C>(v));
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
    for (auto& item : list->items()) texts.push_back(string_of<C>(item));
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

// ---- per record: how each field is read, by number ----

// Whether a value holds the fact for the precedence of a field's keys: a
// token count given as an empty text and an empty list of rows give way to a
// key after them that holds one (the count shown is the first that is not "",
// the rows shown the first list with any); any other value holds it.
template <class T>
bool holds_fact(const T& v) {
    if constexpr (std::is_same_v<T, TokenCount>) {
        const std::string* text = std::get_if<std::string>(&v);
        return !text || !text->empty();
    } else if constexpr (is_record_list<T>::value) {
        return !v.empty();
    } else {
        return true;
    }
}

// What one record's read has taken so far: by a field's own number, the rank
// of the key its value came from (-1: none yet), and the keys read (one
// given twice goes to the tree reader).
struct Taken {
    std::array<std::int8_t, 128> rank;
    std::bitset<128> seen;
    Taken() { rank.fill(-1); }
};

// Field I read under its key `I` as `fresh`: a field read under several keys
// keeps the value of the key first in rank unless that holds no fact and
// this one does.
template <class R, std::size_t I, class T>
void settle(std::optional<T>& field, std::optional<T>& fresh, Taken& t) {
    constexpr auto& e = entry<R, I>();
    constexpr std::size_t own = static_cast<std::size_t>(schema::own_index(member<R, I>()));
    const int held = t.rank[own];
    const bool wins = held < 0 || (holds_fact(*fresh) && (e.rank < held || !field || !holds_fact(*field))) ||
                      (!holds_fact(*fresh) && !(field && holds_fact(*field)) && e.rank < held);
    if (wins) {
        field = std::move(fresh);
        t.rank[own] = static_cast<std::int8_t>(e.rank);
    }
}

// Takes `v` into field I (see settle).
template <bool C, class R, std::size_t I>
bool take_field(R& r, Src<C> v, Taken& t) {
    auto& field = r.*member<R, I>();
    constexpr auto& e = entry<R, I>();
    if constexpr (e.role == schema::Role::own && e.rank == 0) {
        if (t.rank[static_cast<std::size_t>(I)] < 0) {
            if (!take<C>(field, v)) return false;
            t.rank[static_cast<std::size_t>(I)] = 0;
            return true;
        }
    }
    if constexpr (e.role == schema::Role::live_flag) {
        // Live state in the form an older writer gave it: its truth.
        field = pavo_base::truthy(v);
        return true;
    }
    std::remove_reference_t<decltype(field)> fresh;
    if (!take<C>(fresh, v)) return false;
    settle<R, I>(field, fresh, t);
    return true;
}

template <class R>
struct ReadOps : FieldTable<ReadOps<R>, R> {
    std::array<bool (*)(R&, Value&, Taken&), field_count<R>> take_consume{};
    std::array<bool (*)(R&, const Value&, Taken&), field_count<R>> take_copy{};
    // For a list of records: read from the text straight into the field.
    std::array<bool (*)(TextReader&, R&, int, Taken&), field_count<R>> read_list{};

    template <std::size_t... I>
    void fill(std::index_sequence<I...>) {
        ((take_consume[I] = [](R& r, Value& v, Taken& t) { return take_field<true, R, I>(r, v, t); }), ...);
        ((take_copy[I] = [](R& r, const Value& v, Taken& t) { return take_field<false, R, I>(r, v, t); }), ...);
        (
            [&] {
                using T = typename std::remove_reference_t<decltype(std::declval<R&>().*member<R, I>())>::value_type;
                if constexpr (is_record_list<T>::value)
                    read_list[I] = [](TextReader& reader, R& r, int depth, Taken& t) {
                        auto& field = r.*member<R, I>();
                        constexpr auto& e = entry<R, I>();
                        if constexpr (e.role == schema::Role::own && e.rank == 0) {
                            if (t.rank[I] < 0) {
                                t.rank[I] = 0;
                                return reader.record_list(field.emplace(), depth + 1);
                            }
                        }
                        std::optional<T> fresh(std::in_place);
                        if (!reader.record_list(*fresh, depth + 1)) return false;
                        settle<R, I>(field, fresh, t);
                        return true;
                    };
            }(),
            ...);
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
        for (std::size_t i = 0; i < Fields<R>::count; ++i)
            if (kept_.read.test(i)) kept_.order.push_back(static_cast<std::uint16_t>(i));
        kept_.read.reset();
    }
    Kept& kept_;
    std::size_t expected_ = 0;
    bool in_order_ = true;
};

template <bool C, class R>
void read_record(R& r, DictSrc<C> d) {
    const Fields<R>& fields = Fields<R>::get();
    const ReadOps<R>& ops = ReadOps<R>::get();
    KeyOrder<R> order(r.kept);
    Taken t;
    for (auto [key, value] : d) {
        const int f = fields.find(key, order.expected());
        bool taken = false;
        if (f >= 0) {
            if constexpr (C) taken = ops.take_consume[f](r, value, t);
            else taken = ops.take_copy[f](r, value, t);
        }
        if (taken) order.field(static_cast<std::size_t>(f));
        else if (f >= 0 && fields.live[static_cast<std::size_t>(f)]) continue; // live state of another kind: dropped
        else if constexpr (C) order.member({key, std::move(value), f});
        else order.member({key, value, f});
    }
}

template <class R>
bool TextReader::record(R& r, int depth) {
    if (depth > kMaxDepth) return false;
    const Fields<R>& fields = Fields<R>::get();
    const ReadOps<R>& ops = ReadOps<R>::get();
    ++pos_;
    space();
    if (at('}')) return ++pos_, true;
    KeyOrder<R> order(r.kept);
    Taken t;
    for (;;) {
        std::string key;
        if (!pavo_base::read_json_string(s_, pos_, key)) return false;
        space();
        if (!at(':')) return false;
        ++pos_;
        space();
        const int f = fields.find(key, order.expected());
        // A key given twice: the tree reader's rule (its first place, its last value).
        if (r.kept.find(key) || (f >= 0 && t.seen.test(static_cast<std::size_t>(f)))) return false;
        if (f >= 0) t.seen.set(static_cast<std::size_t>(f));
        if (f >= 0 && ops.read_list[static_cast<std::size_t>(f)] && at('[')) {
            if (!ops.read_list[static_cast<std::size_t>(f)](*this, r, depth, t)) return false;
            order.field(static_cast<std::size_t>(f));
        } else {
            Value value;
            if (!open_value(value, depth)) return false;
            if (f >= 0 && ops.take_consume[static_cast<std::size_t>(f)](r, value, t))
                order.field(static_cast<std::size_t>(f));
            else if (f >= 0 && fields.live[static_cast<std::size_t>(f)]) {
                // live state of another kind: dropped
            } else order.member({std::move(key), std::move(value), f});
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
                    SavedTexts::keep(r.kept,
                                     std::make_shared<const SavedText>(SavedText{buffer_, start, pos_ - start, 0}));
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

template <class R>
R from_tree(Dict&& tree) {
    R r;
    read_record<true, R>(r, tree);
    return r;
}

#define PAVO_STATE_READ_RECORD(R) template R from_tree<R>(Dict &&);
PAVO_STATE_RECORDS(PAVO_STATE_READ_RECORD)
#undef PAVO_STATE_READ_RECORD

template <class S>
Keyed<S> keyed_from_tree(const Dict& tree) {
    Dict own = tree;
    Keyed<S> out;
    read_keyed<true, S>(out, own);
    return out;
}

#define PAVO_STATE_READ_KEYED(S) template Keyed<S> keyed_from_tree<S>(const Dict&);
PAVO_STATE_KEYED_ENTRIES(PAVO_STATE_READ_KEYED)
#undef PAVO_STATE_READ_KEYED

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
