// The codec's copies (a record or keyed collection of its own, nothing
// shared) and the change stamps.
#include "pavo_state/codec.h"

#include <atomic>
#include <utility>

#include "pavo_state/codec_internal.h"

namespace pavo_state {
namespace {

using namespace codec_detail;
using pavo_base::Dict;
using pavo_base::Value;

// A field's value for a record of its own: its lists, records and open
// values copied, not shared.
template <class T>
void copy_field_apart(std::optional<T>& out, const std::optional<T>& field) {
    if (!field) return;
    if constexpr (is_record_list<T>::value) {
        T fresh;
        fresh.reserve(field->size());
        for (const auto& r : *field) fresh.push_back(copy_apart(r));
        out = std::move(fresh);
    } else if constexpr (std::is_same_v<T, Dict> || std::is_same_v<T, Value>) {
        out = *field;
    } else if constexpr (is_keyed<T>::value) {
        out = copy_apart(*field);
    } else if constexpr (is_nested<T>::value) {
        out = T(copy_apart(**field));
    } else if constexpr (std::is_same_v<T, std::vector<Dict>>) {
        std::vector<Dict> fresh;
        fresh.reserve(field->size());
        for (const Dict& d : *field) fresh.push_back(d);
        out = std::move(fresh);
    } else if constexpr (std::is_same_v<T, TokenCount>) {
        const Dict* d = std::get_if<Dict>(&*field);
        out = d ? TokenCount(*d) : *field;
    } else {
        out = field;
    }
}

} // namespace

template <class R>
R copy_apart(const R& record) {
    // Field by field: a record is never copied whole, which would share its
    // lists (records.h). Each field has one entry that is not another key of it.
    R out;
    std::apply(
        [&](const auto&... f) {
            ((schema::is_alias(f.role) ? void() : copy_field_apart(out.*(f.member), record.*(f.member))), ...);
        },
        schema::Of<R>::fields);
    out.kept = record.kept;
    return out;
}

#define PAVO_STATE_COPY_RECORD(R) template R copy_apart<R>(const R&);
PAVO_STATE_RECORDS(PAVO_STATE_COPY_RECORD)
#undef PAVO_STATE_COPY_RECORD

template <class S>
Keyed<S> copy_apart(const Keyed<S>& keyed) {
    Keyed<S> out;
    for (const auto& e : keyed) {
        S& s = out.emplace_back(e.key);
        if constexpr (is_group<S>::value) {
            s.kept = e.record->kept;
            s.records = copy_apart(e.record->records);
        } else {
            s = copy_apart(*e.record);
        }
    }
    return out;
}

#define PAVO_STATE_COPY_KEYED(S) template Keyed<S> copy_apart<S>(const Keyed<S>&);
PAVO_STATE_KEYED_ENTRIES(PAVO_STATE_COPY_KEYED)
#undef PAVO_STATE_COPY_KEYED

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

} // namespace pavo_state
