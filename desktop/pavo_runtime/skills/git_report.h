// What the skill store keeps of a clone's output: each line as git ended it
// (LF or CR, progress lines included; an endless one in pieces of at most
// GIT_LINE_BYTES), decoded and trimmed, and the last of them, which is the
// text of a failed run.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace pavo_runtime::skills {

inline constexpr std::size_t GIT_LINE_BYTES = 4096;
// A server chooses what git prints last ("fatal: remote error: …", a last
// "remote:" line); what a failure shows of it on the skills page is cut here.
inline constexpr std::size_t GIT_FAILURE_CHARACTERS = 600;

class GitReport {
public:
    // `on_line` gets every line that is not blank.
    explicit GitReport(std::function<void(const std::string&)> on_line = {});
    // The next piece of git's output, cut anywhere.
    void feed(std::string_view chunk);
    // The output ended: a last line without end is a line.
    void finish();
    // The text of a failed run: its last line that is not blank, at most
    // GIT_FAILURE_CHARACTERS characters of it ("" when git printed nothing).
    std::string failure() const;

private:
    void emit(std::string_view raw);
    std::function<void(const std::string&)> on_line_;
    std::string pending_;
    std::string last_;
};

} // namespace pavo_runtime::skills
