#include "pavo_runtime/skills/git_report.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "pavo_base/text.h"
#include "pavo_documents/child_process.h"

namespace pavo_runtime::skill_store {

GitReport::GitReport(std::function<void(const std::string&)> on_line) : on_line_(std::move(on_line)) {}

void GitReport::emit(std::string_view raw) {
    // Git's error lines tell the kind of a failure where the last line
    // alone does not ("and the repository exists." says nothing).
    constexpr std::string_view kErrorHeads[] = {"fatal:", "error:", "ERROR:"};
    const std::string line = pavo_documents::decode_output(std::string(raw));
    const std::string_view trimmed = pavo_base::strip(line);
    if (trimmed.empty()) return;
    last_ = std::string(trimmed);
    // From git's first error line on, every line belongs to its account
    // (a refused connection names its errno on the line after).
    const bool error_line = std::any_of(std::begin(kErrorHeads), std::end(kErrorHeads),
                                        [&](std::string_view head) { return last_.starts_with(head); });
    if ((error_line || !report_.empty()) && pavo_base::cp_length(report_) < GIT_REPORT_CHARACTERS)
        report_ += (report_.empty() ? "" : " ") + last_;
    if (on_line_) on_line_(last_);
}

void GitReport::feed(std::string_view chunk) {
    pending_.append(chunk);
    std::size_t start = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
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

std::string GitReport::account() const {
    const std::string& report = report_.empty() ? last_ : report_;
    return std::string(pavo_base::cp_slice(report, 0, GIT_REPORT_CHARACTERS));
}

} // namespace pavo_runtime::skill_store
