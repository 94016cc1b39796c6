// A compiled PCRE2 pattern for UTF-8 text with Unicode classes.
//
// Every pattern is compiled with UTF and UCP, so \s, \d, \w and \b follow
// Unicode, and with MATCH_INVALID_UTF, so text with broken UTF-8 bytes is
// searched safely (such bytes simply match nothing) instead of failing. A
// Pattern is immutable after construction and may be shared by threads: each
// search makes its own match data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pavo_security::detail {

class Pattern {
public:
    struct Span {
        std::size_t begin = npos;
        std::size_t end = npos;
        bool matched() const { return begin != npos; }
        std::size_t size() const { return end - begin; }
    };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // group(0) is the whole match; an unset group has begin == npos.
    struct Match {
        std::vector<Span> groups;
        const Span& group(std::size_t i) const { return groups.at(i); }
        std::size_t begin() const { return groups[0].begin; }
        std::size_t end() const { return groups[0].end; }
    };

    enum class Anchor {
        None,  // search() finds the first match at or after the offset
        Start, // search() finds only a match that starts at the offset
        Whole, // search() from 0 matches only the whole subject
    };

    // Throws std::logic_error when the pattern does not compile (a programming error).
    explicit Pattern(std::string_view pattern, Anchor anchor = Anchor::None);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // The first match at or after `offset` (a character boundary), as the
    // anchoring allows, or nothing. Throws std::runtime_error when the engine
    // gives up (a match or memory limit).
    std::optional<Match> search(std::string_view subject, std::size_t offset = 0) const;
    // Whether the subject matches; for an Anchor::Whole pattern, the whole subject.
    bool matches(std::string_view subject) const { return search(subject).has_value(); }

private:
    void* code_ = nullptr; // pcre2_code_8*
};

// The offset of the character after the one that starts at `offset`
// (continuation bytes of a UTF-8 sequence are skipped).
std::size_t next_char(std::string_view text, std::size_t offset);

} // namespace pavo_security::detail
