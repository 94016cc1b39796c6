/*
 * Answers a fixed list of variable names from the last lookup for as long as a few probes of the
 * environ table still match it. texts() compares first; on a mismatch look_up() calls getenv for
 * the names and records fresh probes for the next comparison.
 */
#include "proxy/outbound/environment_texts.h"

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace brindle::proxy::outbound {

namespace {

std::ptrdiff_t entry_of(char** table, std::string_view name) {
    for (std::ptrdiff_t i = 0; table && table[i]; ++i) {
        std::string_view entry(table[i]);
        // The size test comes first so that entry[name.size()] stays inside the entry; the '='
        // keeps the name "HTTP" from matching "HTTP_PROXY=x".
        if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name)) return i;
    }
    return -1;
}

} // namespace

EnvironmentTexts::EnvironmentTexts(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (count_ < kMaxNames) names_[count_++] = name;
}

bool EnvironmentTexts::unchanged(char** table) const {
    // The pointer comparison precedes the read of table[size_], so a recorded length is only
    // applied to the table it was counted on.
    if (size_ < 0 || table != table_ || !table || table[size_] != nullptr) return false;
    if (size_ > 0 && table[size_ - 1] != last_) return false;
    for (std::size_t i = 0; i < count_; ++i)
        if (found_at_[i] >= 0 && table[found_at_[i]] != entries_[i]) return false;
    return true;
}

void EnvironmentTexts::look_up(char** table) {
    table_ = table;
    // Stays -1 on an early return below, which makes the next unchanged() fail and the lookup run
    // again.
    size_ = -1;
    for (std::size_t i = 0; i < count_; ++i) texts_[i] = std::getenv(names_[i]);
    if (!table) return;
    std::ptrdiff_t size = 0;
    while (table[size]) ++size;
    for (std::size_t i = 0; i < count_; ++i) {
        const std::string_view name(names_[i]);
        found_at_[i] = entry_of(table, name);
        // getenv gives the text after the first entry's '=': the entry found is the one it read.
        const bool as_getenv =
            found_at_[i] < 0 ? texts_[i] == nullptr : texts_[i] == table[found_at_[i]] + name.size() + 1;
        if (!as_getenv) return; // the table moved under us: read again next time
        entries_[i] = found_at_[i] < 0 ? nullptr : table[found_at_[i]];
    }
    size_ = size;
    last_ = size ? table[size - 1] : nullptr;
}

std::span<const char* const> EnvironmentTexts::texts(bool* looked_up) {
    char** table = environ;
    const bool look = !unchanged(table);
    if (look) look_up(table);
    if (looked_up) *looked_up = look;
    return {texts_.data(), count_};
}

} // namespace brindle::proxy::outbound
