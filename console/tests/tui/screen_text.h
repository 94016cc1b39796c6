// The characters of a drawn buffer, one line per row, for matching texts on
// screen in tests (the second cell of a wide character is skipped).
#pragma once

#include <string>

#include "cli/tui/buffer.h"

namespace brindle::cli::tui::testing {

inline std::string screen_text(const Buffer& b) {
    std::string out;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x)
            if (b.at(x, y).width != 0) out += b.at(x, y).symbol;
        out += "\n";
    }
    return out;
}

} // namespace brindle::cli::tui::testing
