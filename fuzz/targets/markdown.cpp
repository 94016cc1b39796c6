// Assistant replies as text: the reply's kind is the one the block and inline
// patterns give (searched the plain way on short inputs), soft breaks are
// joined without losing or reordering a visible character, and merging table
// sections only drops lines. Every pass is linear: scripts/run-fuzz runs this
// target with the time and memory limit of markdown.options per input.
#include <string>
#include <vector>

#include "ctk_markdown/regex.h"
#include "ctk_markdown/text.h"
#include "fuzz.h"
#include "pavo_ui/markdown_text.h"

namespace md = pavo_ui::markdown_message;
namespace t = ctk_markdown::text;

namespace {

std::string visible(std::string_view s) {
    std::u32string out;
    for (char32_t c : t::to_u32(s))
        if (!t::is_space(c)) out += c;
    return t::to_utf8(out);
}

// The kind by the two patterns as written, each one search over the text.
std::string reference_kind(const std::string& s) {
    static const ctk_markdown::Regex complex(
        R"((?m)(^\s{0,3}#{1,6}\s+|^\s*[-+*]\s+|^\s*\d+[.)]\s+|^\s*>\s?|^\s*```|\[[^\]]+\]\([^)]+\)|^\s*\|.+\|\s*$))");
    static const ctk_markdown::Regex inline_signal(
        R"((\*\*[^*]+\*\*|__[^_]+__|~~[^~]+~~|`[^`]+`|(?<!\*)\*[^*\n]+\*(?!\*)|(?<!_)_[^_\n]+_(?!_)))");
    if (complex.search(s)) return "complex";
    if (inline_signal.search(s)) return "inline";
    return "plain";
}

} // namespace

FUZZ_TARGET(markdown) {
    // The views take text as UTF-8; anything else is made so first, as the
    // chat view's text is.
    const std::string text = t::to_utf8(t::to_u32(data));
    const std::string kind = md::markdown_render_kind(text);
    FUZZ_CHECK(kind == "complex" || kind == "inline" || kind == "plain", kind);
    if (text.size() <= 4096) FUZZ_CHECK(kind == reference_kind(text), text);

    const std::string collapsed = md::_collapse_soft_paragraph_breaks(text);
    FUZZ_CHECK(collapsed.find('\r') == std::string::npos, collapsed);
    FUZZ_CHECK(visible(collapsed) == visible(text), collapsed);

    const std::string merged = md::_merge_repeated_table_sections(text);
    const auto in_lines = t::splitlines(text);
    std::size_t at = 0;
    for (const auto& line : t::splitlines(merged)) {
        while (at < in_lines.size() && in_lines[at] != line) ++at;
        FUZZ_CHECK(at < in_lines.size(), "a merged line that the reply does not hold: " + line);
        ++at;
    }
    for (const auto& line : in_lines) (void)md::_split_table_row(line);
}
