// What the reading and the writing side of the codec share (not for other
// modules): which types are records, and a record's fields by number.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "pavo_state/records.h"
#include "pavo_state/schema.h"

namespace pavo_state::codec_detail {

// The records read and written field by field (an AccountState is the
// document itself, never an element of a list).
template <class T>
struct is_record
    : std::bool_constant<
          std::is_same_v<T, ActivityRow> || std::is_same_v<T, MediaItem> || std::is_same_v<T, Attachment> ||
          std::is_same_v<T, Message> || std::is_same_v<T, Conversation> || std::is_same_v<T, RuntimeLogEntry> ||
          std::is_same_v<T, AgentSession> || std::is_same_v<T, ReasoningDiagnostic> || std::is_same_v<T, OfficeTask>> {
};

template <class T>
struct is_record_list : std::false_type {};
template <class R>
struct is_record_list<Rows<R>> : is_record<R> {};

// Calls X(R) for every record type the codec reads and writes on its own,
// and K(S) for every keyed collection's entry type: the instantiations each
// side of the codec gives.
#define PAVO_STATE_RECORDS(X)                                                                                          \
    X(AccountState)                                                                                                    \
    X(Conversation)                                                                                                    \
    X(Message)                                                                                                         \
    X(Attachment)                                                                                                      \
    X(MediaItem)                                                                                                       \
    X(ActivityRow)                                                                                                     \
    X(RuntimeLogEntry)                                                                                                 \
    X(AgentSession)                                                                                                    \
    X(ReasoningDiagnostic)                                                                                             \
    X(OfficeTask)
#define PAVO_STATE_KEYED_ENTRIES(K)                                                                                    \
    K(AgentSession)                                                                                                    \
    K(KeyedGroup<AgentSession>)

// The text a message was last saved as, which a save sets on the records it
// reads const (records.h `Kept`).
struct SavedTexts {
    static const SavedText* of(const Kept& kept) { return kept.saved_.get(); }
    static void keep(const Kept& kept, std::shared_ptr<const SavedText> text) { kept.saved_ = std::move(text); }
    static void forget(const Kept& kept) { kept.saved_.reset(); }
};

// A record's field number `I`, as a member pointer.
template <class R, std::size_t I>
constexpr auto member() {
    return std::get<I>(schema::Of<R>::fields).member;
}

// How many fields a record has.
template <class R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(schema::Of<R>::fields)>>;

// A table by field number of one thing done with each field of R, made on
// first use by `Table::fill` with every field's number.
template <class Table, class R>
struct FieldTable {
    static const Table& get() {
        static const Table table = [] {
            Table t;
            t.fill(std::make_index_sequence<field_count<R>>{});
            return t;
        }();
        return table;
    }
};

// A record's field number `I`, as its entry in the key table.
template <class R, std::size_t I>
constexpr const auto& entry() {
    return std::get<I>(schema::Of<R>::fields);
}

// A record's fields by number: their keys, which are present, what each key
// is to its field (a field's own, another it is also stored under, live
// state) and the number of a key. Each side of the codec keeps its own table
// of what it does with a field by the same numbers.
template <class R>
struct Fields : FieldTable<Fields<R>, R> {
    static constexpr std::size_t count = field_count<R>;
    static_assert(count <= 128, "Kept::read has a bit per field");

    std::array<std::string_view, count> keys{};
    // Whether the field holds a value.
    std::array<bool (*)(const R&), count> has{};
    // Whether the key is written where it stands: the field holds a value
    // (live state: never, but for a flag while it is true).
    std::array<bool (*)(const R&), count> present{};
    // Whether the key is written when the record has no place for any key of
    // its field: all but the older keys, written back only where they were read.
    std::array<bool, count> trails{};
    // Live state: a value of another kind under its key is not written either.
    std::array<bool, count> live{};
    // The number of the field's own entry, and this key's rank among its keys.
    std::array<int, count> own{};
    std::array<int, count> rank{};
    std::unordered_map<std::string_view, int> index;

    // The number of `key`, or -1; the field `expected` is tried first.
    int find(std::string_view key, std::size_t expected) const {
        if (expected < count && keys[expected] == key) return static_cast<int>(expected);
        auto it = index.find(key);
        return it == index.end() ? -1 : it->second;
    }

    template <std::size_t... I>
    void fill(std::index_sequence<I...>) {
        ((keys[I] = entry<R, I>().key), ...);
        ((has[I] = [](const R& r) { return (r.*member<R, I>()).has_value(); }), ...);
        ((present[I] =
              [](const R& r) {
                  constexpr schema::Role role = entry<R, I>().role;
                  if constexpr (role == schema::Role::live) return false;
                  else if constexpr (role == schema::Role::live_flag) return (r.*member<R, I>()).value_or(false);
                  else return (r.*member<R, I>()).has_value();
              }),
         ...);
        ((trails[I] = entry<R, I>().role != schema::Role::older), ...);
        ((live[I] = schema::is_live(entry<R, I>().role)), ...);
        ((own[I] = schema::own_index(member<R, I>())), ...);
        ((rank[I] = entry<R, I>().rank), ...);
        for (std::size_t i = 0; i < count; ++i) index.emplace(keys[i], static_cast<int>(i));
    }
};

} // namespace pavo_state::codec_detail
