// The bordered console table of every listing command. Columns are measured
// by display width (East Asian wide characters take two cells, combining marks
// none, colour escape sequences none), so Chinese text lines up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/ui/text.h"

namespace brindle::cli::ui {

class Table {
public:
    // Cells are outside text: each is cleaned as `clean_text` does (cli/ui/text.h),
    // a line feed in it starting another line of the cell.
    void set_header(std::vector<std::string> cells);
    void add_row(std::vector<std::string> cells);
    bool empty() const { return rows_.empty(); }
    // The table as lines, each ending with a line break.
    std::string render() const;

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

Table create_table();

} // namespace brindle::cli::ui
