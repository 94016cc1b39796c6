// What the skill store keeps of a clone's output: each line as git ended it
// (LF or CR, progress lines included; an endless one in pieces of at most
// GIT_LINE_BYTES), decoded and trimmed; the last of them, which is the text
// of a failed run; and git's error lines from the first "fatal:", "error:" or
// "ERROR:" on (at most GIT_REPORT_CHARACTERS characters), from which the kind
// of a failure is read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace pavo_runtime::skill_store {

inline constexpr std::size_t GIT_LINE_BYTES = 4096;
inline constexpr std::size_t GIT_REPORT_CHARACTERS = 600;

class GitReport {
public:
    // `on_line` gets every line that is not blank.
    explicit GitReport(std::function<void(const std::string&)> on_line = {});
    // The next piece of git's output, cut anywhere.
    void feed(std::string_view chunk);
    // The output ended: a last line without end is a line.
    void finish();
    // The text of a failed run: its last line that is not blank ("" when git
    // printed nothing).
    std::string failure() const { return last_; }
    // Git's error lines, else the last line: what a failure's kind is read from.
    std::string account() const;

private:
    void emit(std::string_view raw);
    std::function<void(const std::string&)> on_line_;
    std::string pending_;
    std::string last_;
    std::string report_;
};

} // namespace pavo_runtime::skill_store
