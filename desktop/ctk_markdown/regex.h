// Regular expressions for the Markdown views: PCRE2 in UTF + UCP mode (Unicode
// \w \d \b), \s widened to every code point pavo_base::is_space takes (the
// separators U+001C to U+001F and NEL included), the dot stopping only at a line
// feed, leftmost-first alternatives. Offsets are byte offsets into the UTF-8
// subject; callers slice the subject with them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ctk_markdown {

class Regex {
public:
    struct Match {
        std::string_view subject;
        std::vector<std::pair<std::size_t, std::size_t>> spans; // npos pairs for groups that took no part
        bool matched(std::size_t i) const { return i < spans.size() && spans[i].first != std::string_view::npos; }
        std::string_view group(std::size_t i = 0) const {
            return matched(i) ? subject.substr(spans[i].first, spans[i].second - spans[i].first) : std::string_view();
        }
        std::size_t start(std::size_t i = 0) const { return spans[i].first; }
        std::size_t end(std::size_t i = 0) const { return spans[i].second; }
    };

    // Throws std::logic_error when the pattern does not compile.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    std::optional<Match> search(std::string_view subject, std::size_t offset = 0) const;
    // A match that begins exactly at `offset` (anchored there, not searched for).
    std::optional<Match> match(std::string_view subject, std::size_t offset = 0) const;
    bool fullmatch(std::string_view subject) const;
    // The successive non-overlapping matches, left to right; after an empty
    // match the next one is looked for one code point further.
    std::vector<Match> find_all(std::string_view subject) const;
    // Every match replaced by what `fn` returns for it.
    std::string sub(std::string_view subject, const std::function<std::string(const Match&)>& fn) const;
    std::string sub(std::string_view subject, std::string_view literal) const;
    // The number of a named group.
    int group_index(const char* name) const;

    // Escapes every character that has a meaning in a pattern, so the text
    // matches itself.
    static std::string escape(std::string_view text);

private:
    std::optional<Match> run(std::string_view subject, std::size_t offset, unsigned options) const;
    void* code_ = nullptr;
    unsigned groups_ = 0;
};

} // namespace ctk_markdown
