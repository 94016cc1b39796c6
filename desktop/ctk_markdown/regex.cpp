// Wraps PCRE2 for matching over UTF-8 text. The constructor widens the white-space classes of the
// pattern, compiles it and asks for JIT code; the searching methods all end in run, which copies
// the offsets from a per-thread block into a Match. find_all repeats search, and sub rebuilds the
// text from find_all. A Match views its subject without owning it, so the subject must outlive it.
// The code unit width has to be defined before pcre2.h is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "ctk_markdown/regex.h"

#include <pcre2.h>

#include <stdexcept>

namespace ctk_markdown {

namespace {
// White space here includes the information separators U+001C..U+001F and NEL
// (they break lines in the texts the views split), which PCRE2's Unicode \s
// leaves out.
constexpr std::string_view kExtraSpace = "\\x{1c}-\\x{1f}\\x{85}";

// Outside a class \s turns into a class of its own, so "a\s+" becomes "a[\s\x{1c}-\x{1f}\x{85}]+";
// inside one the extra members are just appended. \S inside a class stays as written, since a
// complement cannot be listed as members there.
std::string widen_space_classes(std::string_view p) {
    std::string out;
    bool in_class = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        // An escape is consumed as a pair, so "\[" opens no class and the "s" after an escaped
        // backslash stays a letter.
        if (c == '\\' && i + 1 < p.size()) {
            char n = p[i + 1];
            if (n == 's') {
                out += in_class ? "\\s" + std::string(kExtraSpace) : "[\\s" + std::string(kExtraSpace) + "]";
            } else if (n == 'S' && !in_class) {
                out += "[^\\s" + std::string(kExtraSpace) + "]";
            } else {
                out += c;
                out += n;
            }
            ++i;
            continue;
        }
        if (c == '[' && !in_class) {
            in_class = true;
            out += c;
            // A "]" right after "[" or "[^" is a literal member.
            if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
            if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
            continue;
        }
        if (c == ']' && in_class) in_class = false;
        out += c;
    }
    return out;
}
} // namespace

namespace {
// One match block per thread, large enough for every pattern of the views, so a
// search allocates nothing.
constexpr uint32_t kMaxPairs = 64;
// The next match on the same thread overwrites the block, so results must be copied out before
// another search runs.
pcre2_match_data* thread_match_data() {
    struct Holder {
        pcre2_match_data* data = pcre2_match_data_create(kMaxPairs, nullptr);
        ~Holder() { pcre2_match_data_free(data); }
    };
    thread_local Holder holder;
    return holder.data;
}
} // namespace

Regex::Regex(std::string_view pattern) {
    // "(*LF)" is recognised only at the very start of a pattern, so it goes before the rewritten
    // text.
    std::string p = "(*LF)" + widen_space_classes(pattern);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), PCRE2_UTF | PCRE2_UCP, &error, &offset,
                          nullptr);
    if (!code_) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(error, buf, sizeof buf);
        throw std::logic_error("bad pattern " + std::string(pattern) + ": " + reinterpret_cast<const char*>(buf));
    }
    // The result is ignored on purpose of fallback: without JIT code pcre2_match uses its
    // interpreter and finds the same matches.
    pcre2_jit_compile(static_cast<pcre2_code*>(code_), PCRE2_JIT_COMPLETE);
    uint32_t groups = 0;
    pcre2_pattern_info(static_cast<pcre2_code*>(code_), PCRE2_INFO_CAPTURECOUNT, &groups);
    if (groups + 1 > kMaxPairs) throw std::logic_error("too many groups in pattern " + std::string(pattern));
    groups_ = groups;
}

Regex::~Regex() {
    pcre2_code_free(static_cast<pcre2_code*>(code_));
}

int Regex::group_index(const char* name) const {
    return pcre2_substring_number_from_name(static_cast<pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(name));
}

// Subjects must be valid UTF-8 and `offset` must stand at the start of a character, because
// PCRE2's own check is switched off. No match and a matching error both give nullopt.
std::optional<Regex::Match> Regex::run(std::string_view subject, std::size_t offset, unsigned options) const {
    auto* code = static_cast<pcre2_code*>(code_);
    pcre2_match_data* data = thread_match_data();
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset,
                         options | PCRE2_NO_UTF_CHECK, data, nullptr);
    std::optional<Match> out;
    if (rc > 0) {
        const uint32_t groups = groups_;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        Match m;
        m.subject = subject;
        for (uint32_t g = 0; g <= groups; ++g) {
            // rc is one more than the highest group that matched. For "(a)|(b)" on "a" it is 2, so
            // group 2 lies beyond it; on "b" it is 3 and group 1 is unset. Both get npos pairs,
            // which keeps spans indexed by group number.
            if (static_cast<int>(g) < rc && ov[2 * g] != PCRE2_UNSET) m.spans.emplace_back(ov[2 * g], ov[2 * g + 1]);
            else m.spans.emplace_back(std::string_view::npos, std::string_view::npos);
        }
        out = std::move(m);
    }
    return out;
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t offset) const {
    return run(subject, offset, 0);
}

std::optional<Regex::Match> Regex::match(std::string_view subject, std::size_t offset) const {
    return run(subject, offset, PCRE2_ANCHORED);
}

bool Regex::fullmatch(std::string_view subject) const {
    return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED).has_value();
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
    std::vector<Match> out;
    std::size_t pos = 0;
    // The end itself is searched too: "x*" on "ab" matches empty at 0, 1 and 2, and the step to 3
    // ends the loop.
    while (pos <= subject.size()) {
        auto m = search(subject, pos);
        if (!m) break;
        std::size_t end = m->end();
        if (end == m->start()) {
            // An empty match: step over one code point so the scan moves on.
            ++end;
            while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) ++end;
        }
        out.push_back(std::move(*m));
        pos = end;
    }
    return out;
}

std::string Regex::sub(std::string_view subject, const std::function<std::string(const Match&)>& fn) const {
    std::string out;
    std::size_t last = 0;
    for (const auto& m : find_all(subject)) {
        out.append(subject.substr(last, m.start() - last));
        out += fn(m);
        last = m.end();
    }
    out.append(subject.substr(std::min(last, subject.size())));
    return out;
}

std::string Regex::sub(std::string_view subject, std::string_view literal) const {
    // The text is inserted as it stands; "$1" in it is not expanded.
    return sub(subject, [&](const Match&) { return std::string(literal); });
}

std::string Regex::escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Works byte by byte: the bytes of a multi-byte character are above 0x7F and match nothing
        // in the list, so they pass unchanged.
        if (std::string_view("\\.^$|?*+()[]{}-#&~ \t\n\r\v\f").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

} // namespace ctk_markdown
