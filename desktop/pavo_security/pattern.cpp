/*
 * Wraps PCRE2's 8-bit library: a pattern is compiled once, and each search runs it with fresh
 * match data and returns byte offsets. No match is an empty result, while engine errors are
 * thrown.
 */
#include "pavo_security/pattern.h"

// Must come before the include, since pcre2.h uses it to choose the code unit size behind the
// unsuffixed names.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace pavo_security::detail {

namespace {

pcre2_code* code_of(void* p) {
    return static_cast<pcre2_code*>(p);
}

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};

} // namespace

Pattern::Pattern(std::string_view pattern, Anchor anchor) {
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (anchor != Anchor::None) options |= PCRE2_ANCHORED;
    // The engine itself looks for a match that reaches the end, so a|ab matches all of "ab", and a
    // trailing newline is not overlooked as it can be with $.
    if (anchor == Anchor::Whole) options |= PCRE2_ENDANCHORED;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                     &error_offset, nullptr);
    if (code == nullptr) {
        throw std::logic_error("pattern does not compile at " + std::to_string(error_offset) + ": " +
                               error_text(error));
    }
    // The JIT is only an accelerator: without it the interpreter gives the same answers.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    code_ = code;
}

Pattern::~Pattern() {
    pcre2_code_free(code_of(code_));
}

std::optional<Pattern::Match> Pattern::search(std::string_view subject, std::size_t offset) const {
    if (offset > subject.size()) return std::nullopt;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
        pcre2_match_data_create_from_pattern(code_of(code_), nullptr));
    if (!md) throw std::bad_alloc();
    const int rc = pcre2_match(code_of(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, 0,
                               md.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw std::runtime_error("pattern match failed: " + error_text(rc));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.get());
    // Counts every group in the pattern, not just those that took part: (a)|(b) on "b" gives three
    // entries, with group 1 left at npos.
    const std::uint32_t pairs = pcre2_get_ovector_count(md.get());
    Match m;
    m.groups.resize(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
        if (ovector[2 * i] == PCRE2_UNSET) continue;
        m.groups[i] = {ovector[2 * i], ovector[2 * i + 1]};
    }
    return m;
}

// For a two-byte character at offset 0 this returns 2. From the end of the text it returns size +
// 1, for which search() finds nothing, so a loop stepping through matches can end.
std::size_t next_char(std::string_view text, std::size_t offset) {
    ++offset;
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
    return offset;
}

} // namespace pavo_security::detail
