// What the tool does with the three package kinds: read them into an element
// tree, statistics and text lines; check them; fill template fields; apply
// batch commands.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "officecli/package.h"
#include "pavo_base/value.h"

namespace officecli {

enum class Kind { Docx, Xlsx, Pptx };

// By the package's main part; ToolError for a package of none of the kinds.
Kind kind_of(const Package& package);
const char* kind_name(Kind kind);

// What an answer may hold: every node spent on it counts toward the most a
// document tool may print; past it the command is refused (ToolError, limit).
// Texts are spent before they are held, so what a document repeats by
// reference (a shared string, a slide) never grows past the bound.
class AnswerBudget {
public:
    // `overhead`: what each spent text costs besides its bytes (a tree node's
    // keys and indentation: some 64 bytes; a line's break: 1).
    explicit AnswerBudget(std::size_t overhead = 64) : overhead_(overhead) {}
    void spend(std::size_t bytes);

private:
    std::size_t overhead_;
    std::size_t used_ = 0;
};
[[noreturn]] void refuse_answer();

// The element tree below "/", cut at `depth` levels.
pavo_base::Value element_tree(const Package& package, Kind kind, int depth);
pavo_base::Dict statistics(const Package& package, Kind kind);
// Visible text, one paragraph (or table row, tab-separated) per line.
std::vector<std::string> text_lines(const Package& package, Kind kind);
// The text lines as an HTML page, handed to `write` piece by piece.
void html_view(const Package& package, Kind kind, const std::function<void(std::string_view)>& write);

// Problems that make the package unusable; empty when it is sound.
std::vector<std::string> problems(const Package& package);

// Replaces "{{name}}" fields (spaces inside the braces allowed) in the text
// parts with the values' text; returns the number of fields filled.
int merge_fields(Package& package, Kind kind, const pavo_base::Dict& values);

// Applies batch commands in order; ToolError names the first bad command.
void apply_commands(Package& package, Kind kind, const pavo_base::List& commands);

} // namespace officecli
