// A help page as the `?` overlay shows it: a title, the fixed subtitle and the
// lines. The App shows one; the help catalogue (`cli/tui/help/`) builds them
// and the table says which one a focus gets.
#pragma once

#include <string>
#include <vector>

namespace brindle::cli::tui::navigation {

struct HelpPage {
    std::string title;
    std::string subtitle;
    std::vector<std::string> lines;
    bool operator==(const HelpPage&) const = default;
};

} // namespace brindle::cli::tui::navigation
