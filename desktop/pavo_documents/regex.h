// A small PCRE2 wrapper for the document modules: UTF + UCP patterns (\s and \d
// follow Unicode), compiled once and shared by threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavo_documents {

class Regex {
public:
    struct Match {
        std::vector<std::optional<std::string_view>> groups; // 0 = whole match
        std::string_view group(std::size_t i) const { return groups.at(i).value_or(std::string_view()); }
    };
    // Throws std::logic_error when the pattern does not compile.
    explicit Regex(std::string_view pattern, bool caseless = false);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The first match at or after `offset`.
    std::optional<Match> search(std::string_view subject, std::size_t offset = 0) const;
    // A match that starts at the start of the subject (anchored, not searched for).
    std::optional<Match> match(std::string_view subject) const;
    // A match of the whole subject, from its first byte to its last.
    bool fullmatch(std::string_view subject) const;
    // Every match replaced by `replacement` (literal), at most `count` times (0: all).
    std::string sub(std::string_view subject, std::string_view replacement, std::size_t count = 0) const;

private:
    std::optional<Match> run(std::string_view subject, std::size_t offset, unsigned options) const;
    void* code_ = nullptr;
};

} // namespace pavo_documents
