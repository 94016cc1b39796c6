#include "ctk_markdown/ctk_markdown.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "ctk/label.h"
#include "ctk/theme.h"
#include "ctk_markdown/picture.h"
#include "ctk_markdown/text.h"
#include "tk/clipboard.h"
#include "tk/commands.h"
#include "tk/fonts.h"
#include "tk/timers.h"

namespace ctk_markdown {

namespace t = text;

// ---- inline formatting ----

namespace {
const Regex& inline_re() {
    static const Regex r(
        R"((?P<bold_italic>\*\*\*(?P<bi_text>.+?)\*\*\*|___(?P<bi_text2>.+?)___)|(?P<bold>\*\*(?P<b_text>.+?)\*\*|__(?P<b_text2>.+?)__)|(?P<italic>\*(?P<i_text>.+?)\*|_(?P<i_text2>.+?)_)|(?P<strike>~~(?P<s_text>.+?)~~)|(?P<code>`(?P<c_text>[^`]+)`)|(?P<image>!\[(?P<img_alt>[^\]]*)\]\((?P<img_url>[^)]+)\))|(?P<link>\[(?P<l_text>[^\]]+)\]\((?P<l_url>[^)]+)\)))");
    return r;
}
} // namespace

void CTkMarkdown::_insert_formatted_text(const std::string& s, const std::string& base_tag) {
    // References to data: addresses are taken out before the run is cut into
    // pieces: such an address may be megabytes long (a picture sent inline),
    // no piece would hold the whole reference, and none of it is text to show.
    std::size_t at = 0;
    for (auto ref = find_data_reference(s); ref; ref = find_data_reference(s, at)) {
        if (ref->start > at) insert_inline_run(std::string_view(s).substr(at, ref->start - at), base_tag);
        if (ref->picture) _insert_image(std::string(ref->text), std::string(ref->address));
        else if (!ref->text.empty()) _insert_link(std::string(ref->text), std::string(ref->address), base_tag);
        at = ref->end;
    }
    if (at == 0) insert_inline_run(s, base_tag);
    else if (at < s.size()) insert_inline_run(std::string_view(s).substr(at), base_tag);
}

void CTkMarkdown::insert_inline_run(std::string_view s, const std::string& base_tag) {
    const Regex& re = inline_re();
    static const int g_bi = re.group_index("bold_italic"), g_bi1 = re.group_index("bi_text"),
                     g_bi2 = re.group_index("bi_text2"), g_b = re.group_index("bold"), g_b1 = re.group_index("b_text"),
                     g_b2 = re.group_index("b_text2"), g_i = re.group_index("italic"), g_i1 = re.group_index("i_text"),
                     g_i2 = re.group_index("i_text2"), g_s = re.group_index("strike"), g_s1 = re.group_index("s_text"),
                     g_c = re.group_index("code"), g_c1 = re.group_index("c_text"), g_img = re.group_index("image"),
                     g_alt = re.group_index("img_alt"), g_url = re.group_index("img_url"), g_l = re.group_index("link"),
                     g_lt = re.group_index("l_text"), g_lu = re.group_index("l_url");
    auto plain_tags = [&]() -> std::vector<std::string> {
        if (base_tag.empty()) return {};
        return {base_tag};
    };
    auto styled = [&](const char* style) -> std::vector<std::string> {
        if (base_tag.empty()) return {style};
        return {style, base_tag};
    };
    // A long run is formatted in pieces cut at white space, each searched on
    // its own, so an opener without its closer rescans one piece at most; past
    // FORMATTED_BYTES or MAX_INLINE_SPANS spans the rest is plain text.
    constexpr std::size_t PIECE_BYTES = 2048, FORMATTED_BYTES = 64 * 1024;
    auto piece_end = [&](std::size_t from) {
        if (s.size() - from <= PIECE_BYTES) return s.size();
        std::size_t cut = s.rfind(' ', from + PIECE_BYTES);
        if (cut == std::string::npos || cut <= from + PIECE_BYTES / 2) {
            cut = from + PIECE_BYTES;
            while (cut > from && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        }
        return cut;
    };
    std::size_t spans = 0, from = 0, line_start = 0;
    while (from < s.size()) {
        if (from - line_start >= MAX_LINE_BYTES) {
            insert_end("\n", plain_tags());
            line_start = from;
        }
        const std::size_t to = piece_end(from);
        const std::string_view piece = s.substr(from, to - from);
        if (spans >= MAX_INLINE_SPANS || from >= FORMATTED_BYTES) {
            insert_end(std::string(piece), plain_tags());
            from = to;
            continue;
        }
        std::size_t last_end = 0;
        while (spans < MAX_INLINE_SPANS) {
            auto found = re.search(piece, last_end);
            if (!found) break;
            const auto& m = *found;
            if (m.start() > last_end)
                insert_end(std::string(piece.substr(last_end, m.start() - last_end)), plain_tags());
            auto pick = [&](int a, int b) { return std::string(m.matched(a) ? m.group(a) : m.group(b)); };
            if (m.matched(g_bi)) insert_end(pick(g_bi1, g_bi2), styled("bold_italic"));
            else if (m.matched(g_b)) insert_end(pick(g_b1, g_b2), styled("bold"));
            else if (m.matched(g_i)) insert_end(pick(g_i1, g_i2), styled("italic"));
            else if (m.matched(g_s)) insert_end(std::string(m.group(g_s1)), styled("strikethrough"));
            else if (m.matched(g_c)) insert_end(std::string(m.group(g_c1)), styled("code_inline"));
            else if (m.matched(g_img)) _insert_image(std::string(m.group(g_alt)), std::string(m.group(g_url)));
            else if (m.matched(g_l)) _insert_link(std::string(m.group(g_lt)), std::string(m.group(g_lu)), base_tag);
            last_end = m.end();
            ++spans;
        }
        if (last_end < piece.size()) insert_end(std::string(piece.substr(last_end)), plain_tags());
        from = to;
    }
}

// ---- links and anchors ----

void CTkMarkdown::_insert_link(const std::string& s, const std::string& url, const std::string& base_tag) {
    if (_link_counter >= LINK_TAG_LIMIT) {
        // Every tag costs the text widget on each layout: links past the limit
        // share one, and a click finds its link by the place it was made.
        const std::string& cmd = view_command();
        if (shared_links_.empty()) {
            tk::call({tb(), "tag", "configure", "_lnk_more", "-foreground", colors().at("link"), "-underline", 1});
            tk::call({tb(), "tag", "bind", "_lnk_more", "<Button-1>", std::vector<std::string>{cmd, "click-shared"}});
            tk::call({tb(), "tag", "bind", "_lnk_more", "<Enter>", std::vector<std::string>{cmd, "enter"}});
            tk::call({tb(), "tag", "bind", "_lnk_more", "<Leave>", std::vector<std::string>{cmd, "leave"}});
            _link_tags.push_back("_lnk_more");
        }
        flush_inserts();
        auto where = [&] {
            std::string idx = tk::call({tb(), "index", "end-1c"}).str();
            const std::size_t dot = idx.find('.');
            return std::pair<long, long>{std::stol(idx.substr(0, dot)), std::stol(idx.substr(dot + 1))};
        };
        auto [l1, c1] = where();
        if (base_tag.empty()) insert_end(s, {"_lnk_more"});
        else insert_end(s, {"_lnk_more", base_tag});
        flush_inserts();
        auto [l2, c2] = where();
        shared_links_.push_back({l1, c1, l2, c2, url});
        return;
    }
    int n = _link_counter++;
    std::string tag = "_lnk_" + std::to_string(n);
    _link_tags.push_back(tag);
    if (static_cast<int>(link_urls_.size()) <= n) link_urls_.resize(static_cast<std::size_t>(n) + 1);
    link_urls_[static_cast<std::size_t>(n)] = url;
    tk::call({tb(), "tag", "configure", tag, "-foreground", colors().at("link"), "-underline", 1});
    const std::string& cmd = view_command();
    // Binding scripts are Tcl lists of the view's command and fixed words.
    tk::call({tb(), "tag", "bind", tag, "<Button-1>", std::vector<std::string>{cmd, "click", std::to_string(n)}});
    tk::call({tb(), "tag", "bind", tag, "<Enter>", std::vector<std::string>{cmd, "enter"}});
    tk::call({tb(), "tag", "bind", tag, "<Leave>", std::vector<std::string>{cmd, "leave"}});
    if (base_tag.empty()) insert_end(s, {tag});
    else insert_end(s, {tag, base_tag});
}

void CTkMarkdown::_handle_link_click(const std::string& url) {
    if (t::starts_with(url, "#")) {
        std::string frag = url.substr(1);
        auto it = _anchors.find(frag);
        if (it == _anchors.end()) {
            std::string norm;
            for (char c : frag) norm += c == ' ' ? '-' : c;
            it = _anchors.find(t::lower(norm));
        }
        if (it == _anchors.end()) return;
        try {
            std::string index = tk::call({tb(), "index", it->second}).str();
            tk::call({tb(), "see", index});
            tk::call({"update", "idletasks"});
            bring_line_into_view(index);
        } catch (const tk::Error&) {
            // The anchor's text went with a redraw meanwhile: nothing to scroll to.
        }
        return;
    }
    if (t::starts_with(url, "http://") || t::starts_with(url, "https://")) open_url(url);
}

namespace {

// The canvas that scrolls `window` among its ancestors (a scrollable page
// holding the view), or "".
std::string scrolling_canvas_of(const std::string& window) {
    for (std::string at = window; !at.empty() && at != ".";) {
        const std::size_t dot = at.rfind('.');
        at = dot == 0 || dot == std::string::npos ? std::string(".") : at.substr(0, dot);
        if (at == ".") break;
        if (tk::call({"winfo", "class", at}).str() == "Canvas" &&
            !tk::call({at, "cget", "-yscrollcommand"}).str().empty())
            return at;
    }
    return {};
}

} // namespace

void CTkMarkdown::bring_line_into_view(const std::string& index) {
    // A view taller than the page that holds it (a long answer in the chat
    // column) shows the line inside its own window, which may stand out of
    // the page's view: the page then moves until the line stands near the
    // top of its view.
    const std::string canvas = scrolling_canvas_of(tb());
    if (canvas.empty()) return;
    auto line = tk::call({tb(), "dlineinfo", index}).list();
    if (line.size() != 5) return;
    const long line_top = tk::call({"winfo", "rooty", tb()}).to_int() + line[1].to_int();
    const long line_height = line[3].to_int();
    const long view_top = tk::call({"winfo", "rooty", canvas}).to_int();
    const long view_height = tk::call({"winfo", "height", canvas}).to_int();
    if (line_top >= view_top && line_top + line_height <= view_top + view_height) return;
    auto region = tk::call({canvas, "cget", "-scrollregion"}).list();
    if (region.size() != 4) return;
    const double y0 = region[1].to_double(), span = std::max(1.0, region[3].to_double() - y0);
    constexpr long kAbove = 8; // a little of what stands above the heading
    const double top = tk::call({canvas, "canvasy", 0}).to_double() + static_cast<double>(line_top - view_top - kAbove);
    tk::call({canvas, "yview", "moveto", std::clamp((top - y0) / span, 0.0, 1.0)});
    tk::call({"update", "idletasks"});
}

void CTkMarkdown::_register_heading_anchor(const std::string& s) {
    std::string slug = _heading_slug(s), first = slug;
    if (_anchors.count(slug)) {
        // Suffixes already tried for this slug are taken: the search goes on
        // from the last one, so many equal headings cost no more than one each.
        auto [next, made] = slug_next_.try_emplace(first, 1);
        slug_log_.emplace_back(first, made ? 0 : next->second);
        int& suffix = next->second;
        do slug = first + "-" + std::to_string(suffix++);
        while (_anchors.count(slug));
    }
    std::string mark = "_anc_" + std::to_string(_anchors.size());
    flush_inserts();
    std::string pos = tk::call({tb(), "index", "end-1c"}).str();
    tk::call({tb(), "mark", "set", mark, pos});
    tk::call({tb(), "mark", "gravity", mark, "left"});
    _anchors[slug] = mark;
    anchor_log_.push_back(slug);
}

std::string CTkMarkdown::_heading_slug(const std::string& s) const {
    static const Regex markers(R"([*_`~#\[\]])"), other(R"([^\w\s-])");
    std::string v = markers.sub(s, "");
    v = t::strip(t::lower(v));
    v = other.sub(v, "");
    std::string out;
    for (char c : v) out += c == ' ' ? '-' : c;
    return out;
}

} // namespace ctk_markdown
