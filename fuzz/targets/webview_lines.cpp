// The web view helper's reading of its two sides of the page bridge: the
// input as the host's lines (cut at LF, as the helper reads them) and as what
// the page posts. A command's argument is the rest of its line, a frame's
// size within 1..MAX_SIDE each way whatever the numbers, a "G" without two
// numbers no command; a message the page posts reaches the host as exactly
// one line or not at all; a page's report is one of its kinds.
#include <string>

#include "fuzz.h"
#include "webview_helper/host_line.h"

namespace wh = webview_helper;

FUZZ_TARGET(webview_lines) {
    for (std::size_t start = 0; start <= data.size();) {
        const std::size_t end = std::min(data.find('\n', start), data.size());
        const std::string_view line = data.substr(start, end - start);
        start = end + 1;
        const wh::HostLine read = wh::read_host_line(line);
        FUZZ_CHECK(read.width >= 1 && read.width <= wh::MAX_SIDE && read.height >= 1 && read.height <= wh::MAX_SIDE,
                   std::string(line));
        const bool with_text = read.command == wh::HostCommand::load || read.command == wh::HostCommand::post;
        FUZZ_CHECK(with_text || read.argument.empty(), std::string(line));
        if (with_text) {
            // The argument lies within the line, ends where it does (its end
            // trimmed) and is never a null pointer (the helper hands it to C).
            FUZZ_CHECK(read.argument.data() != nullptr && read.argument.data() >= line.data() &&
                           read.argument.data() + read.argument.size() <= line.data() + line.size(),
                       std::string(line));
            FUZZ_CHECK(!read.argument.ends_with('\r'), std::string(line));
        }
    }
    if (wh::page_message_fits(data)) {
        const std::string out = "M " + std::string(data) + "\n";
        FUZZ_CHECK(out.find('\n') == out.size() - 1, "one line");
    } else {
        FUZZ_CHECK(data.find('\n') != std::string_view::npos, "refused a line");
    }
    (void)wh::read_page_report(data);
}
