#include "cli/ui/table.h"

#include <algorithm>

#include "cli/ui/text.h"
#include "text/text.h"

namespace brindle::cli::ui {

namespace {

// The border set, by role: "││──╞═╪╡┆╌┼├┤┬┴┌┐└┘".
constexpr std::string_view kV = "│", kH = "─", kHeadLeft = "╞", kHeadLine = "═", kHeadCross = "╪", kHeadRight = "╡",
                           kInnerV = "┆", kInnerH = "╌", kCross = "┼", kLeftJoin = "├", kRightJoin = "┤",
                           kTopJoin = "┬", kBottomJoin = "┴", kTopLeft = "┌", kTopRight = "┐", kBottomLeft = "└",
                           kBottomRight = "┘";

std::vector<std::string> split_lines(const std::string& cell) {
    std::vector<std::string> lines;
    for (std::string_view line : ::brindle::text::split(cell, '\n')) lines.emplace_back(line);
    return lines;
}

std::string repeat(std::string_view piece, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
}

} // namespace

void Table::set_header(std::vector<std::string> cells) {
    for (auto& c : cells) c = clean_text(c);
    header_ = std::move(cells);
}

void Table::add_row(std::vector<std::string> cells) {
    for (auto& c : cells) c = clean_text(c);
    rows_.push_back(std::move(cells));
}

std::string Table::render() const {
    std::size_t columns = header_.size();
    for (const auto& r : rows_) columns = std::max(columns, r.size());
    if (columns == 0) return {};
    std::vector<std::size_t> widths(columns, 0);
    auto measure = [&](const std::vector<std::string>& row) {
        for (std::size_t c = 0; c < row.size(); ++c)
            for (const auto& line : split_lines(row[c])) widths[c] = std::max(widths[c], display_width(line));
    };
    measure(header_);
    for (const auto& r : rows_) measure(r);

    auto rule = [&](std::string_view left, std::string_view fill, std::string_view cross, std::string_view right) {
        std::string s(left);
        for (std::size_t c = 0; c < columns; ++c) {
            s += repeat(fill, widths[c] + 2);
            s += c + 1 < columns ? cross : right;
        }
        return s + "\n";
    };
    auto row_text = [&](const std::vector<std::string>& row) {
        std::vector<std::vector<std::string>> cells(columns);
        std::size_t height = 1;
        for (std::size_t c = 0; c < columns; ++c) {
            cells[c] = c < row.size() ? split_lines(row[c]) : std::vector<std::string>{""};
            height = std::max(height, cells[c].size());
        }
        std::string s;
        for (std::size_t line = 0; line < height; ++line) {
            s += kV;
            for (std::size_t c = 0; c < columns; ++c) {
                std::string text = line < cells[c].size() ? cells[c][line] : "";
                s += " " + text + std::string(widths[c] - display_width(text) + 1, ' ');
                s += c + 1 < columns ? kInnerV : kV;
            }
            s += "\n";
        }
        return s;
    };

    std::string out = rule(kTopLeft, kH, kTopJoin, kTopRight);
    if (!header_.empty()) {
        out += row_text(header_);
        if (!rows_.empty()) out += rule(kHeadLeft, kHeadLine, kHeadCross, kHeadRight);
    }
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        out += row_text(rows_[r]);
        if (r + 1 < rows_.size()) out += rule(kLeftJoin, kInnerH, kCross, kRightJoin);
    }
    out += rule(kBottomLeft, kH, kBottomJoin, kBottomRight);
    return out;
}

Table create_table() {
    return Table{};
}

} // namespace brindle::cli::ui
