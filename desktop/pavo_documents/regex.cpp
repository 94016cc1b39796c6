// Wraps PCRE2's 8-bit library: the constructor compiles a pattern once, search, match and
// fullmatch go through run with different anchoring options, and sub repeats search. Matching only
// reads the compiled code and each call makes its own match data, so threads can share one Regex.
// The width macro must stand before pcre2.h, which picks its names and types by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "pavo_documents/regex.h"

#include <pcre2.h>

#include <stdexcept>

namespace pavo_documents {

Regex::Regex(std::string_view pattern, bool caseless) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | (caseless ? PCRE2_CASELESS : 0);
    code_ =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, nullptr);
    if (!code_) throw std::logic_error("bad pattern: " + std::string(pattern));
    pcre2_jit_compile(static_cast<pcre2_code*>(code_), PCRE2_JIT_COMPLETE);
}

Regex::~Regex() {
    pcre2_code_free(static_cast<pcre2_code*>(code_));
}

// The views in the result point into `subject`, which must outlive them.
std::optional<Regex::Match> Regex::run(std::string_view subject, std::size_t offset, unsigned options) const {
    auto* code = static_cast<pcre2_code*>(code_);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    const int rc =
        pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, options, data, nullptr);
    std::optional<Match> result;
    // Negative codes mean no match or a matching error; both give an empty result.
    if (rc > 0) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        uint32_t groups = 0;
        pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
        Match m;
        for (uint32_t i = 0; i <= groups; ++i) {
            // rc is one more than the highest group set. For (a)|(b)|(c) on "b" rc is 3: group 1
            // is unset, group 2 holds "b", group 3 lies past rc.
            if (static_cast<int>(i) < rc && ov[2 * i] != PCRE2_UNSET)
                m.groups.emplace_back(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
            else m.groups.emplace_back(std::nullopt);
        }
        result = std::move(m);
    }
    pcre2_match_data_free(data);
    return result;
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t offset) const {
    return run(subject, offset, 0);
}

std::optional<Regex::Match> Regex::match(std::string_view subject) const {
    return run(subject, 0, PCRE2_ANCHORED);
}

bool Regex::fullmatch(std::string_view subject) const {
    return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED).has_value();
}

std::string Regex::sub(std::string_view subject, std::string_view replacement, std::size_t count) const {
    std::string out;
    std::size_t pos = 0, done = 0;
    while (pos <= subject.size() && (count == 0 || done < count)) {
        auto m = search(subject, pos);
        if (!m) break;
        const std::string_view whole = *m->groups[0];
        const std::size_t begin = static_cast<std::size_t>(whole.data() - subject.data());
        out.append(subject.substr(pos, begin - pos));
        out.append(replacement);
        ++done;
        pos = begin + whole.size();
        // An empty match would be found again at the same place, so one byte is copied and stepped
        // over: x* replaced by "-" in "abc" gives "-a-b-c-".
        if (whole.empty()) {
            if (pos >= subject.size()) break;
            out.push_back(subject[pos++]);
        }
    }
    if (pos < subject.size()) out.append(subject.substr(pos));
    return out;
}

} // namespace pavo_documents
