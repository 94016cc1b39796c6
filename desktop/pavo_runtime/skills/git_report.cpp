/*
 * Cuts git's output into lines as it arrives, passes them to a listener and remembers the last one
 * for an error text. feed may be called with pieces that split a line anywhere; the rest waits in
 * pending_ until its end comes, and finish must follow the last piece to release it.
 */
#include "pavo_runtime/skills/git_report.h"

#include <utility>

#include "pavo_base/text.h"
#include "pavo_documents/child_process.h"

namespace pavo_runtime::skills {

GitReport::GitReport(std::function<void(const std::string&)> on_line) : on_line_(std::move(on_line)) {}

void GitReport::emit(std::string_view raw) {
    const std::string line = pavo_documents::decode_output(std::string(raw));
    const std::string_view trimmed = pavo_base::strip(line);
    // Blank lines return before last_ is set, so they do not erase the message a failure will
    // show.
    if (trimmed.empty()) return;
    last_ = std::string(trimmed);
    if (on_line_) on_line_(last_);
}

void GitReport::feed(std::string_view chunk) {
    pending_.append(chunk);
    std::size_t start = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        // For CR LF the CR ends the line and the LF ends an empty one, which emit drops.
        if (pending_[i] != '\n' && pending_[i] != '\r') continue;
        emit(std::string_view(pending_).substr(start, i - start));
        start = i + 1;
    }
    pending_.erase(0, start);
    // A line without end (a server's message relayed by git) is reported in
    // pieces instead of held whole.
    if (pending_.size() > GIT_LINE_BYTES) {
        emit(pending_);
        pending_.clear();
    }
}

void GitReport::finish() {
    if (!pending_.empty()) emit(pending_);
    pending_.clear();
}

std::string GitReport::failure() const {
    return std::string(pavo_base::cp_slice(last_, 0, GIT_FAILURE_CHARACTERS));
}

} // namespace pavo_runtime::skills
