// The texts getenv gives for a few variables, looked up again only when the
// environment's table may have changed since the watch last did: a request asks
// for them, and a lookup walks the whole table.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>

namespace brindle::proxy::outbound {

// The table's own address, its length, its last entry and the entries the
// variables were found at show any change: glibc replaces a variable set again
// in its own entry, appends a new one (moving or growing the table) and closes
// the gap a variable unset leaves, and it never reuses the text of an entry it
// replaced. A watch is one thread's (hold it thread_local).
class EnvironmentTexts {
public:
    static constexpr std::size_t kMaxNames = 8;

    // `names` are string literals (kept, not copied); at most kMaxNames.
    EnvironmentTexts(std::initializer_list<const char*> names);

    // getenv's texts for the names in their order, nullptr where one is unset.
    // `looked_up` is told whether the environment was read again this time.
    std::span<const char* const> texts(bool* looked_up = nullptr);

private:
    bool unchanged(char** table) const;
    void look_up(char** table);

    std::array<const char*, kMaxNames> names_{};
    std::size_t count_ = 0;
    std::array<const char*, kMaxNames> texts_{};
    std::array<std::ptrdiff_t, kMaxNames> found_at_{}; // -1: not in the table
    std::array<const char*, kMaxNames> entries_{};     // the entries found at those places
    char** table_ = nullptr;
    std::ptrdiff_t size_ = -1; // -1: to be read on the next call
    const char* last_ = nullptr;
};

} // namespace brindle::proxy::outbound
