// The text side of assistant replies: kinds, soft breaks, table cells and merging.
#include <gtest/gtest.h>

#include "pavo_ui/markdown_message.h"
#include "pavo_ui/markdown_text.h"

namespace {

using namespace pavo_ui::markdown_message;

// A reply's kind is its strongest signal: one heading, list item, quote, table row, link or ```
// fence makes it complex whatever else it holds. Without one, a closed pair of inline markers
// makes it inline.
TEST(MessageKind, BlockSignalsWinOverInlineSignals) {
    // Pairs are counted, not meaning: "2 * 3 * 4" has two stars and is inline, "2 * 3 = 6" has one
    // and stays plain, and "file_name_here" is inline where "file_name" is not. Four spaces take a
    // "#" out of the headings, yet an indented "- item" still counts as a list. A ~~~ fence passes
    // for inline, unlike ```.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"", "plain"},
        {"Hello world", "plain"},
        {"Use **bold** here", "inline"},
        {"see `x` now", "inline"},
        {"~~gone~~", "inline"},
        {"file_name_here", "inline"},
        {"file_name", "plain"},
        {"__init__", "inline"},
        {"2 * 3 * 4", "inline"},
        {"# Title", "complex"},
        {"#hashtag", "plain"},
        {"    # deep", "plain"},
        {"- item", "complex"},
        {"1) step", "complex"},
        {"> quote", "complex"},
        {"| a | b |", "complex"},
        {"[docs](guide.md)", "complex"},
        {"-1 degrees", "plain"},
        {"a | b", "plain"},
        {"-\nx", "complex"},
        {"# Title and **bold**", "complex"},
        {"~~~\ncode\n~~~", "inline"},
        {"```\ncode\n```", "complex"},
        // What the chat view shows through this one classifier.
        {"**bold\nacross** a break", "inline"},
        {"intro\n    - indented item", "complex"},
        {"\t1. tabbed step", "complex"},
        {"\n\n\n   > late quote", "complex"},
        {"see [a [nested] text](x) here", "plain"},
        {"see [a [nested text](x) here", "complex"},
        {"[a]](x) [](y) [b]()", "plain"},
        {"[a\nb](c\nd)", "complex"},
        {"a ](b) [c", "plain"},
        {"普通的一句话", "plain"},
        {"文字\n- 条目", "complex"},
        {"这是 **重点**", "inline"},
        {"用 `make` 构建", "inline"},
        {"2 * 3 = 6", "plain"},
    };
    for (const auto& [text, kind] : cases) {
        EXPECT_EQ(markdown_render_kind(text), kind) << text;
        // The yes/no answer must agree with the kind. `kind` is a C string, so it is wrapped in
        // std::string to compare characters instead of addresses.
        EXPECT_EQ(looks_like_markdown(text), std::string(kind) != "plain") << text;
    }
}

TEST(SoftBreaks, ParagraphLinesJoinAndStructureStays) {
    // Two trailing spaces become a bare line feed, while a backslash or <br> break stays as
    // written. A ~~~ line closes a fence opened with ```, so y and z after it join again, and a
    // fence left open protects the text to its end. Lines after "- item" lose their indent and
    // join each other, not the item. "===" under a title is ordinary text, but "---" keeps its
    // line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"one\ntwo\nthree", "one two three"},
        {"a\r\nb\r\n", "a b"},
        {"one  \ntwo", "one\ntwo"},
        {"one\\\ntwo", "one\\\ntwo"},
        {"one<br>\ntwo", "one<br>\ntwo"},
        {"one <BR/> x\ntwo", "one <BR/> x\ntwo"},
        {"para\n\nnext", "para\n\nnext"},
        {"a\n   \nb", "a\n\nb"},
        {"# Title\nline one\nline two", "# Title\nline one line two"},
        {"- item\n  more\n  text", "- item\nmore text"},
        {"```\na\n\n    b\n```", "```\na\n\n    b\n```"},
        {"```\nx\n~~~\ny\nz", "```\nx\n~~~\ny z"},
        {"```\nnever\nclosed", "```\nnever\nclosed"},
        {"    code\nnext", "    code\nnext"},
        {"<div>\nx", "<div>\nx"},
        {"a | b\nc | d", "a | b c | d"},
        {"Title\n===", "Title ==="},
        {"Title\n---", "Title\n---"},
        {"  hello  ", "hello"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(_collapse_soft_paragraph_breaks(in), out) << in;
}

TEST(TableText, CellsAreCleanedAndSplitLikeGfmRows) {
    // An underscore goes at the edge of a word and stays between word characters, Chinese ones
    // included: "_x_ y_ _z a_b_c" gives "x y z a_b_c". A link target ends at the first ")", so
    // "[t](a(b))" leaves "t)". An image without alt text leaves an empty cell, but a link without
    // text is kept as written.
    const std::vector<std::pair<std::string, std::string>> clean = {
        {"a<BR/>b", "a\nb"},
        {"  <br>  x <br/> ", "x"},
        {"![logo](x.png)", "logo"},
        {"![](x.png)", ""},
        {"[docs](page)", "docs"},
        {"[](x)", "[](x)"},
        {"[t](a(b))", "t)"},
        {"snake_case", "snake_case"},
        {"apple_1", "apple_1"},
        {"名称_数量", "名称_数量"},
        {"_x_ y_ _z a_b_c", "x y z a_b_c"},
        {"__bold__", "bold"},
        {"a\\*b", "a\\b"},
        {"~~old~~ ~x", "old ~x"},
        {"***", "*"},
        {"*", ""},
        {"`code` **b**", "code b"},
    };
    for (const auto& [in, out] : clean) EXPECT_EQ(_clean_cell_text(in), out) << in;

    // An escaped pipe stays in its cell and loses the backslash. A pipe that ends the row is taken
    // as the border even after a backslash, so the backslash remains. Two backslashes escape each
    // other, not the pipe, and both are kept. An empty line still gives one empty cell.
    const std::vector<std::pair<std::string, std::vector<std::string>>> split = {
        {"| a \\| b | c |", {"a | b", "c"}},
        {"| a \\|", {"a \\"}},
        {"hello world", {"hello world"}},
        {"", {""}},
        {"|", {""}},
        {"a\\\\|b", {"a\\\\", "b"}},
    };
    for (const auto& [in, out] : split) EXPECT_EQ(_split_table_row(in), out) << in;

    EXPECT_TRUE(_is_table_separator_line("|:---|---:|"));
    // Empty cells pass as a separator, which is why a "| | |" row disappears from a table's body
    // when sections merge.
    EXPECT_TRUE(_is_table_separator_line("| | |"));
    EXPECT_TRUE(_is_table_separator_line("---"));
    // Two dashes beside a colon are too few.
    EXPECT_FALSE(_is_table_separator_line("| :-- | --: |"));
    std::vector<std::string> lines{"| a |", "|---|", "x"};
    EXPECT_TRUE(_is_table_start(lines, 0));
    // An index before the first line, or on the last line with nothing below it, gives false and
    // must not read out of range.
    EXPECT_FALSE(_is_table_start(lines, -1));
    EXPECT_FALSE(_is_table_start(lines, 2));
}

TEST(TableText, SectionsWithTheSameHeaderMerge) {
    // Headers are compared after cleaning and without regard to case, so "a | **b**" matches "A |
    // B", and the first section's header and separator are the ones kept. Blank lines and a "---"
    // between matching sections go too. Column order counts: "B | A" stays a table of its own.
    // Line ends become \n and one final line feed is dropped, so "c\n\n" ends as "c\n".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Intro\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\n---\n\n| a | **b** |\n| :--- | ---: |\n| 3 | 4 |\n\nEnd\n",
         "Intro\n\n| A | B |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\nEnd"},
        // Prose between sections keeps them apart.
        {"| A |\n|---|\n| 1 |\n\ntext\n\n| A |\n|---|\n| 2 |", "| A |\n|---|\n| 1 |\n\ntext\n\n| A |\n|---|\n| 2 |"},
        // A spaced rule is no rule here.
        {"| A |\n|---|\n| 1 |\n- - -\n| A |\n|---|\n| 2 |", "| A |\n|---|\n| 1 |\n- - -\n| A |\n|---|\n| 2 |"},
        // Repeated headers and separator-like rows vanish from bodies.
        {"| Name | Value |\n|---|---|\n| name | VALUE |\n| | |\n| x | y |", "| Name | Value |\n|---|---|\n| x | y |"},
        // A section without rows merges and the next still chains into the first.
        {"| A |\n|---|\n| 1 |\n\n| A |\n|---|\n\n| A |\n|---|\n| 2 |", "| A |\n|---|\n| 1 |\n| 2 |"},
        {"| A | B |\n|---|---|\n| 1 | 2 |\n\n| B | A |\n|---|---|\n| 3 | 4 |",
         "| A | B |\n|---|---|\n| 1 | 2 |\n\n| B | A |\n|---|---|\n| 3 | 4 |"},
        {"a\r\nb\rc\n\n", "a\nb\nc\n"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(_merge_repeated_table_sections(in), out) << in;
}

TEST(TableExport, ClipboardTextsAndTheHtmlDescription) {
    std::vector<std::string> headers{"名称", "a<b>"};
    std::vector<std::vector<std::string>> rows{{" x\ty ", "line1\nline2"}, {"'q'", "\"&\""}};
    // Tabs and line feeds inside a cell become spaces, since either would start a new cell or row
    // when pasted. Rows are joined with CRLF and none follows the last.
    EXPECT_EQ(_table_tsv(headers, rows), "名称\ta<b>\r\nx y\tline1 line2\r\n'q'\t\"&\"");
    std::string html = _table_html(headers, rows);
    EXPECT_NE(html.find(">a&lt;b&gt;</th>"), std::string::npos);
    EXPECT_NE(html.find(">line1<br>line2</td>"), std::string::npos);
    EXPECT_NE(html.find(">&#x27;q&#x27;</td>"), std::string::npos);
    EXPECT_NE(html.find(">&quot;&amp;&quot;</td>"), std::string::npos);
    EXPECT_EQ(_table_html({}, {}).find("<thead><tr></tr></thead><tbody></tbody>") != std::string::npos, true);

    // The offsets count bytes, and "é" takes two in UTF-8: the fragment is 17 bytes, so it runs
    // from 137 to 154, the HTML ends at 186 and the closing NUL makes 187.
    std::string fragment = "<table>é</table>";
    std::string payload = _build_cf_html_payload(fragment);
    std::size_t f = fragment.size();
    EXPECT_EQ(payload.size(), 170 + f);
    // Each offset is padded to ten digits, which holds the header at 105 bytes however long the
    // fragment is.
    EXPECT_EQ(
        payload.substr(0, 105),
        "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:" + std::string(10 - std::to_string(169 + f).size(), '0') +
            std::to_string(169 + f) + "\r\nStartFragment:0000000137\r\nEndFragment:" +
            std::string(10 - std::to_string(137 + f).size(), '0') + std::to_string(137 + f) + "\r\n");
    EXPECT_EQ(payload.substr(105, 6), "<html>");
    EXPECT_EQ(payload.substr(137, f), fragment);
    EXPECT_EQ(payload.back(), '\0');
}

TEST(InlineHeight, EstimateCountsWideCharactersTwice) {
    // The expected heights are 20 plus 27 for each line of 76 columns, and empty text counts as
    // one line. 77 letters need two lines, 74; 39 wide characters take 78 columns, also two.
    EXPECT_EQ(InlineMarkdownMessage::_estimate_height(""), 47);
    EXPECT_EQ(InlineMarkdownMessage::_estimate_height(std::string(76, 'a')), 47);
    EXPECT_EQ(InlineMarkdownMessage::_estimate_height(std::string(77, 'a')), 74);
    std::string cjk;
    for (int i = 0; i < 39; ++i) cjk += "字";
    EXPECT_EQ(InlineMarkdownMessage::_estimate_height(cjk), 74);
    EXPECT_EQ(InlineMarkdownMessage::_estimate_height("x\n\ny"), 101);
    std::string many;
    for (int i = 0; i < 100; ++i) many += "l\n";
    // 100 line feeds make 101 lines, or 2747, so the cap of 2200 applies.
    EXPECT_EQ(InlineMarkdownMessage::_estimate_height(many), 2200);
}

} // namespace
