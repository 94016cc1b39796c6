// The block parser of the Markdown view: a document rendered a line at a
// time in steps within a time budget, a render going on from the last block
// the previous text shared, and a code block shown while its lines stream in.
#include "ctk_markdown/ctk_markdown.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <tuple>

#include "ctk_markdown/text.h"
#include "tk/commands.h"
#include "tk/timers.h"

namespace ctk_markdown {

namespace t = text;

// ---- block parser ----

namespace {
const Regex& rule_re() {
    static const Regex r(R"(^(-{3,}|\*{3,}|_{3,})\s*$)");
    return r;
}
const Regex& heading_re() {
    static const Regex r(R"(^\s*(#{1,6})\s+(.+)$)");
    return r;
}
const Regex& bullet_re() {
    static const Regex r(R"(^(\s*)([-*+])\s+(.+)$)");
    return r;
}
const Regex& task_re() {
    static const Regex r(R"(\[([ xX])\]\s*(.+))");
    return r;
}
const Regex& numbered_re() {
    static const Regex r(R"(^(\s*)(\d+)\.\s+(.+)$)");
    return r;
}
const Regex& separator_re() {
    static const Regex r(R"(^[\s|:-]+$)");
    return r;
}
std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}
} // namespace

struct CTkMarkdown::RenderJob {
    std::string_view text; // the view's shown_text_
    std::size_t pos = 0;   // where the next line begins
    bool at_end = false;   // every line has been taken
    std::size_t taken = 0; // bytes of the text taken so far
    bool in_code_block = false;
    std::vector<std::string> code_block_content;
    std::size_t code_bytes = 0;
    bool code_streamed = false; // the open block is shown; its further lines follow it
    std::string code_language;
    std::size_t plain_table_lines = 0; // lines of an oversized table still to show as text
    long streamed_block = -1;          // its entry in code_blocks_, when it made one
    std::chrono::steady_clock::time_point last_step_end{};
    bool after_blank = false; // the last line taken was blank and closed every block
    // The first step may end for a key once it has drawn this far: what the
    // text showed before it began is drawn again first.
    std::size_t yield_from = std::string::npos;
    bool fresh = false; // the text was emptied for it: it ends for a key once it fills its view

    // The next line (split at line feeds only: n of them give n + 1 lines).
    bool next(std::string& line) {
        if (at_end) return false;
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            line.assign(text, pos, std::string::npos);
            at_end = true;
            taken = text.size();
        } else {
            line.assign(text, pos, nl - pos);
            pos = nl + 1;
            taken = pos;
        }
        return true;
    }
    std::optional<std::string_view> peek() const {
        if (at_end) return std::nullopt;
        const std::size_t nl = text.find('\n', pos);
        return std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    }
};

void CTkMarkdown::RenderJobDeleter::operator()(RenderJob* job) const {
    delete job;
}

CTkMarkdown::~CTkMarkdown() {
    if (tk::has_interp() && tk::on_ui_thread())
        for (const tk::TimerId timer : {step_timer_, show_timer_})
            if (timer) tk::after_cancel(timer);
}

void CTkMarkdown::_render_markdown(const std::string& text_in) {
    // What a render puts in the text goes with the view: Tk allocates it
    // apart from the rest of the window (here, in each step, at the end).
    const tk::ViewContentBlocks content;
    if (step_timer_) tk::after_cancel(step_timer_);
    step_timer_ = 0;
    // A head still being dropped goes first: the new document is read
    // against what the text holds without it.
    if (head_drop_) finish_head_drop(false);
    if (resume_from(text_in) || resume_after_dropped_head(text_in)) return;
    job_.reset();
    resume_points_.clear();
    anchor_log_.clear();
    slug_log_.clear();
    last_render_start_ = 0;
    _link_counter = 0;
    _link_tags.clear();
    _anchors.clear();
    _images.clear();
    slug_next_.clear();
    shared_links_.clear();
    streamed_code_.clear();
    link_urls_.clear();
    code_blocks_.clear();
    label_tables_.clear();
    // Pictures are looked up among those of the previous render before they are
    // fetched again: a streamed answer re-rendered many times fetches each once.
    for (auto& [k, v] : pictures_now_) pictures_prev_[k] = std::move(v);
    pictures_now_.clear();
    pending_.clear(); // pieces of a render that failed half-way
    shown_text_ = text_in;
    emptying_ = true;
    go_on_emptying(true);
}

void CTkMarkdown::go_on_emptying(bool yield) {
    const tk::ViewContentBlocks content;
    const std::string piece_end = "1.0 +" + std::to_string(kLinesPerDropPiece) + " lines";
    set_text_state("normal");
    // The lines above the view's top go a piece at a time, a waiting key
    // between two pieces; what shows goes in one with the first step that
    // draws the new document in its place.
    while (yield && tk::call({tb(), "compare", piece_end, "<", "@0,0 linestart"}).to_bool()) {
        tk::call({tb(), "delete", "1.0", piece_end});
        if (!input_waiting()) continue;
        set_text_state("disabled");
        at_next_turn([this] {
            if (emptying_) go_on_emptying(true);
        });
        return;
    }
    tk::call({tb(), "delete", "0.0", "end"});
    job_.reset(new RenderJob());
    job_->text = shown_text_;
    emptying_ = false;
    job_->yield_from = 0;
    job_->fresh = true;
    if (render_step(true)) finish_job();
    else schedule_step();
}

bool CTkMarkdown::resume_from(const std::string& text, bool from_start, std::optional<std::size_t> drawn) {
    if (resume_points_.empty()) return false;
    const std::size_t drawn_before = drawn.value_or(job_ ? job_->taken : shown_text_.size());
    // What was drawn for the text before a block boundary depends on that
    // text only (a block's look-ahead stops at the blank line that ends it).
    const std::size_t common = static_cast<std::size_t>(
        std::mismatch(shown_text_.begin(),
                      shown_text_.begin() + static_cast<long>(std::min(shown_text_.size(), text.size())), text.begin())
            .first -
        shown_text_.begin());
    auto after = std::upper_bound(resume_points_.begin(), resume_points_.end(), common,
                                  [](std::size_t at, const ResumePoint& p) { return at < p.text_pos; });
    if (after == resume_points_.begin()) return false;
    const ResumePoint point = *std::prev(after);
    // Nothing kept (the point a dropped head left at the start): the text
    // may yet be this one less its head.
    if (point.text_pos == 0 && !from_start) return false;

    resume_points_.erase(after, resume_points_.end());
    job_.reset();
    pending_.clear();
    streamed_code_.clear();
    set_text_state("normal");
    // Windows embedded after the point (tables, pictures, code headers) go
    // with their text. Up to the text's own last line feed: a range that
    // takes it in takes the line feed before the point instead.
    tk::call({tb(), "delete", point.index, "end-1c"});
    link_urls_.resize(std::min(link_urls_.size(), point.links));
    _link_tags.resize(std::min(_link_tags.size(), point.link_tags));
    shared_links_.resize(std::min(shared_links_.size(), point.shared_links));
    code_blocks_.resize(std::min(code_blocks_.size(), point.code_blocks));
    label_tables_.resize(std::min(label_tables_.size(), point.label_tables));
    _images.resize(std::min(_images.size(), point.images));
    _link_counter = point.link_counter;
    while (anchor_log_.size() > point.anchors) {
        _anchors.erase(anchor_log_.back());
        anchor_log_.pop_back();
    }
    while (slug_log_.size() > point.slug_changes) {
        auto& [slug, before] = slug_log_.back();
        if (before == 0) slug_next_.erase(slug);
        else slug_next_[slug] = before;
        slug_log_.pop_back();
    }
    shown_text_ = text;
    last_render_start_ = point.text_pos;
    job_.reset(new RenderJob());
    job_->text = shown_text_;
    job_->pos = job_->taken = point.text_pos;
    job_->after_blank = true;
    job_->yield_from = std::min(drawn_before, text.size());
    if (render_step(true)) finish_job();
    else schedule_step();
    return true;
}

namespace {

std::pair<long, long> line_and_char(const std::string& index) {
    const std::size_t dot = index.find('.');
    return {std::stol(index.substr(0, dot)), std::stol(index.substr(dot + 1))};
}

// Where a place after `cut` stands once the text before `cut` is gone.
std::pair<long, long> after_cut(std::pair<long, long> at, std::pair<long, long> cut) {
    if (at.first == cut.first) at.second -= cut.second;
    at.first -= cut.first - 1;
    return at;
}

} // namespace

bool CTkMarkdown::resume_after_dropped_head(const std::string& text) {
    // The end of a long text that grows (a streamed answer shown by its
    // head and its end) moves its start on to a later block: the new text
    // is the shown one less the blocks before that start, and more. What
    // was drawn for the blocks it keeps stays; only the dropped ones go
    // (drawing the whole end again left it without its last part for as
    // long as that took, and held the window's thread for it).
    if (resume_points_.empty() || text.empty()) return false;
    const std::string_view shown(shown_text_);
    const std::string_view probe = std::string_view(text).substr(0, 256);
    const auto cut_at = std::find_if(resume_points_.begin(), resume_points_.end(), [&](const ResumePoint& p) {
        if (p.text_pos == 0 || p.text_pos >= shown.size()) return false;
        const std::string_view rest = shown.substr(p.text_pos, probe.size());
        return rest.size() == probe.size() && rest == probe;
    });
    if (cut_at == resume_points_.end()) return false;
    const std::size_t drawn = (job_ ? job_->taken : shown_text_.size()) - cut_at->text_pos;
    job_.reset();
    pending_.clear();
    streamed_code_.clear();
    set_text_state("normal");
    tk::call({tb(), "mark", "set", "_head_cut", cut_at->index});
    head_drop_ = HeadDrop{.cut = *cut_at,
                          .kept_from = static_cast<std::size_t>(cut_at - resume_points_.begin()),
                          .text = text,
                          .drawn = drawn};
    go_on_dropping_head(true, true);
    return true;
}

bool CTkMarkdown::go_on_dropping_head(bool yield, bool render) {
    const std::string piece_end = "1.0 +" + std::to_string(kLinesPerDropPiece) + " lines";
    set_text_state("normal");
    while (true) {
        const bool last = tk::call({tb(), "compare", piece_end, ">=", "_head_cut"}).to_bool();
        tk::call({tb(), "delete", "1.0", last ? std::string("_head_cut") : piece_end});
        if (last) break;
        if (!yield || !input_waiting()) continue;
        set_text_state("disabled");
        at_next_turn([this] {
            if (head_drop_) go_on_dropping_head(true, true);
        });
        return false;
    }
    tk::call({tb(), "mark", "unset", "_head_cut"});
    HeadDrop drop = std::move(*head_drop_);
    head_drop_.reset();
    const ResumePoint& cut = drop.cut;
    const std::pair<long, long> cut_place = line_and_char(cut.index);
    std::vector<ResumePoint> kept(resume_points_.begin() + static_cast<long>(drop.kept_from), resume_points_.end());
    for (ResumePoint& p : kept) {
        const auto [line, column] = after_cut(line_and_char(p.index), cut_place);
        p.index = std::to_string(line) + "." + std::to_string(column);
        p.text_pos -= cut.text_pos;
        p.code_blocks -= cut.code_blocks;
        p.label_tables -= cut.label_tables;
        p.images -= cut.images;
        p.shared_links -= cut.shared_links;
    }
    resume_points_ = std::move(kept);
    // The parts made for the dropped blocks went with their text; the links
    // keep their numbers (each tag names its address by it).
    auto drop_first = [](auto& items, std::size_t n) {
        items.erase(items.begin(), items.begin() + static_cast<long>(std::min(n, items.size())));
    };
    drop_first(code_blocks_, cut.code_blocks);
    drop_first(label_tables_, cut.label_tables);
    drop_first(_images, cut.images);
    drop_first(shared_links_, cut.shared_links);
    for (SharedLink& link : shared_links_) {
        std::tie(link.line1, link.char1) = after_cut({link.line1, link.char1}, cut_place);
        std::tie(link.line2, link.char2) = after_cut({link.line2, link.char2}, cut_place);
    }
    shown_text_.erase(0, cut.text_pos);
    if (render) resume_from(drop.text, true, drop.drawn);
    else set_text_state("disabled");
    return true;
}

void CTkMarkdown::take_resume_point(const RenderJob& job) {
    if (!job.after_blank || job.at_end || job.in_code_block || job.plain_table_lines > 0) return;
    if (!resume_points_.empty() && job.pos <= resume_points_.back().text_pos) return;
    flush_streamed_code();
    flush_inserts();
    resume_points_.push_back(ResumePoint{.text_pos = job.pos,
                                         .index = tk::call({tb(), "index", "end-1c"}).str(),
                                         .links = link_urls_.size(),
                                         .link_tags = _link_tags.size(),
                                         .shared_links = shared_links_.size(),
                                         .code_blocks = code_blocks_.size(),
                                         .label_tables = label_tables_.size(),
                                         .images = _images.size(),
                                         .anchors = anchor_log_.size(),
                                         .slug_changes = slug_log_.size(),
                                         .link_counter = _link_counter});
}

std::vector<std::string> CTkMarkdown::windows_in_view() const {
    std::vector<std::string> windows;
    auto height = tk::try_call({"winfo", "height", tb()});
    if (!height) return windows;
    auto shown = tk::try_call(
        {tb(), "dump", "-window", "@0,0", "@0," + std::to_string(height->to_int()) + " +1 lines linestart"});
    if (!shown) return windows;
    const auto words = shown->str_list(); // key, window, index for each
    for (std::size_t i = 1; i + 1 < words.size(); i += 3) windows.push_back(words[i]);
    return windows;
}

void CTkMarkdown::note_windows_to_show() {
    // The windows in view that Tk has not mapped yet: made by this step, or
    // brought into view by it.
    std::vector<std::string> windows = windows_in_view();
    std::erase_if(windows, [](const std::string& window) {
        auto mapped = tk::try_call({"winfo", "ismapped", window});
        return !mapped || mapped->to_bool();
    });
    if (windows.empty()) return;
    windows_to_show_ = std::move(windows);
    if (show_timer_) return;
    // After the text's own redraw, which was asked for before.
    std::weak_ptr<ctk::Widget> weak = weak_from_this();
    show_timer_ = tk::after_idle([weak, this] {
        if (const auto keep = weak.lock()) {
            show_timer_ = 0;
            show_windows_drawn();
        }
    });
}

namespace {
// `window` and every window inside it that shows, as the X server would
// tell them once they are mapped: each asks for its drawing.
void expose_shown_tree(const std::string& window) {
    auto mapped = tk::try_call({"winfo", "ismapped", window});
    if (!mapped || !mapped->to_bool()) return;
    auto width = tk::try_call({"winfo", "width", window}), height = tk::try_call({"winfo", "height", window});
    if (!width || !height) return;
    tk::try_call({"event", "generate", window, "<Expose>", "-x", 0, "-y", 0, "-width", width->to_int(), "-height",
                  height->to_int()});
    if (auto children = tk::try_call({"winfo", "children", window}))
        for (const std::string& child : children->str_list()) expose_shown_tree(child);
}
} // namespace

void CTkMarkdown::show_windows_drawn() {
    // The text has redrawn the lines in view and placed the windows among
    // them (tables, pictures, code headers: the view's children, not its
    // text's). Tk maps those at the idle turn after, and each draws itself
    // once the X server has told it that it shows. Meanwhile their places
    // were empty on the screen: for as long as a render step took, when one
    // ran first, and a box no taller than its last table showed nothing.
    // Here they are mapped and drawn at once: what the text's redraw took
    // away, the windows it maps and their drawing reach the server together.
    std::vector<std::string> windows;
    windows.swap(windows_to_show_);
    redraw_pending();
    if (!exists()) return;
    for (const std::string& window : windows) expose_shown_tree(window);
    // Tk's own `update idletasks` ends with a round trip to the server: the
    // drawing is on the screen before any later work of the window runs.
    redraw_pending();
}

void CTkMarkdown::schedule_step() {
    at_next_turn([this] {
        if (!job_) return;
        if (render_step(false)) finish_job();
        else schedule_step();
    });
}

void CTkMarkdown::at_next_turn(std::function<void()> run) {
    // Idle work (the text's own redraw among it) runs before the next step.
    std::weak_ptr<ctk::Widget> weak = weak_from_this();
    step_timer_ = tk::after_idle([weak, this, run = std::move(run)] {
        if (!weak.lock()) return;
        step_timer_ = tk::after(0, [weak, this, run] {
            if (!weak.lock()) return;
            step_timer_ = 0;
            if (exists()) run();
        });
    });
}

void CTkMarkdown::follow_end(bool on) {
    follow_end_ = on;
    keep_end();
}

void CTkMarkdown::keep_end() {
    if (!follow_end_) return;
    // The end is the last line with content: a character that is not white
    // space, or a window after it (a table, a picture). The empty line after
    // it (the text's own last line feed) may stay cut, and a text that fits
    // whole does not move for it. `see` lays out only the lines near it;
    // moving to the fraction 1.0 would measure every line of a long document.
    auto written = tk::try_call({tb(), "search", "-backwards", "-regexp", "--", "\\S", "end", "1.0"});
    std::string last_content = written ? written->str() : std::string();
    if (auto windows = tk::try_call({tb(), "dump", "-window", last_content.empty() ? "1.0" : last_content, "end"})) {
        const auto words = windows->str_list();
        if (words.size() >= 3) last_content = words.back(); // key, value, index: the last window's index
    }
    if (last_content.empty()) return;
    long inset = 0; // the text's own border, padding and focus ring around its lines
    for (const char* option : {"-borderwidth", "-pady", "-highlightthickness"})
        if (auto v = tk::try_call({tb(), "cget", option})) inset += v->try_int().value_or(0);
    auto height = tk::try_call({"winfo", "height", tb()});
    if (!height) return;
    // Pixels of the line holding `index` that lie below the view (none when
    // it is not laid out).
    auto below_view = [&](const std::string& index) -> long {
        auto info = tk::try_call({tb(), "dlineinfo", index});
        if (!info) return 0;
        const auto line = info->list();
        if (line.size() != 5) return 0;
        return line[1].to_int() + line[3].to_int() - (height->to_int() - inset);
    };
    // A document whose content fits the tallest view it gets shows it from
    // its first line: its box grows to it (a box not yet fitted to a growing
    // answer never scrolls inside), and a view moved down by an earlier jump
    // (or to the text's own last line feed) goes back.
    if (const long tallest = tallest_view(); tallest > 0) {
        auto content = tk::try_call({tb(), "count", "-ypixels", "1.0", last_content + " +1 lines linestart"});
        if (content && !content->empty() && content->to_int() <= tallest - 2 * inset) {
            tk::try_call({tb(), "yview", "moveto", 0});
            return;
        }
    } else if (auto first = tk::try_call({tb(), "dlineinfo", "1.0"});
               first && first->list().size() == 5 && first->list()[1].to_int() < inset) {
        tk::try_call({tb(), "yview", "moveto", 0});
        auto shown = tk::try_call({tb(), "dlineinfo", last_content});
        if (shown && shown->list().size() == 5 && below_view(last_content) <= 0) return;
    }
    // An end far off is brought to the top first: `see` fetching it from
    // there laid out the lines about it to centre it, which the move down
    // below then laid out again.
    if (auto info = tk::try_call({tb(), "dlineinfo", last_content}); info && info->list().size() != 5)
        tk::try_call({tb(), "yview", last_content});
    tk::try_call({tb(), "see", last_content});
    // `see` takes a line that shows in part for one in view: it is brought
    // in whole. A line it had to fetch from far off it centres, and the view
    // showed the empty lines after the last paragraph under it, or only
    // them: the end goes down to the view's bottom (Tk stops at the top).
    if (const long below = below_view(last_content); below != 0)
        tk::try_call({tb(), "yview", "scroll", below, "pixels"});
}

void CTkMarkdown::stop_rendering() {
    if (step_timer_) tk::after_cancel(step_timer_);
    step_timer_ = 0;
    job_.reset();
    head_drop_.reset();
    emptying_ = false;
}

void CTkMarkdown::finish_rendering() {
    if (step_timer_) tk::after_cancel(step_timer_);
    step_timer_ = 0;
    if (head_drop_) finish_head_drop(true);
    if (emptying_) go_on_emptying(false);
    if (!job_) return;
    if (step_timer_) tk::after_cancel(step_timer_);
    step_timer_ = 0;
    while (!render_step(true)) {}
    finish_job();
}

void CTkMarkdown::render_unless_input() {
    // An emptying still going on has a key waiting, and its next piece set.
    if (!job_ || emptying_) return;
    if (step_timer_) tk::after_cancel(step_timer_);
    step_timer_ = 0;
    while (!input_waiting())
        if (render_step(false)) {
            finish_job();
            return;
        }
    schedule_step();
}

bool CTkMarkdown::render_step(bool first) {
    const tk::ViewContentBlocks content;
    using Clock = std::chrono::steady_clock;
    RenderJob& job = *job_;
    set_text_state("normal");
    // A later step may take as long as the window took since the last one
    // (its redraw and other work; long on a busy machine), up to
    // MAX_STEP_BUDGET_MS: the document then still gets half the time.
    const auto now = Clock::now();
    auto budget = std::chrono::milliseconds(STEP_BUDGET_MS);
    if (!first && job.last_step_end != Clock::time_point{})
        budget = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(now - job.last_step_end), budget,
                            std::chrono::milliseconds(MAX_STEP_BUDGET_MS));
    const auto deadline = now + budget;
    const std::size_t must_take = first ? job.taken + FIRST_STEP_BYTES : 0;
    // What waits for the window is looked for every few milliseconds: each
    // look asks the X connection.
    constexpr auto kInputLookEvery = std::chrono::milliseconds(2);
    auto next_input_look = now + kInputLookEvery;
    std::string line;
    bool done = false;
    while (true) {
        take_resume_point(job);
        if (!job.next(line)) {
            done = true;
            break;
        }
        const std::size_t line_end = job.pos;
        render_line(job, line);
        job.after_blank =
            job.pos == line_end && !job.in_code_block && job.plain_table_lines == 0 && t::strip(line).empty();
        // The first step draws what the text showed before it began, then
        // at least its first bytes unless a key waits.
        const bool first_bytes = job.taken < must_take;
        if (first_bytes && job.taken < job.yield_from) continue;
        const auto at = Clock::now();
        if (!first_bytes && at >= deadline) break;
        if (at >= next_input_look) {
            next_input_look = at + kInputLookEvery;
            if (input_waiting() && (!first_bytes || !job.fresh || runs_past_its_view())) break;
        }
    }
    if (!done && job.at_end) done = true;
    // A fence left open (an answer cut off mid-block) still shows its code, as a
    // block that runs to the end of the text.
    if (done && job.in_code_block && !job.code_streamed)
        _insert_code_block(t::join(job.code_block_content, "\n"), job.code_language);
    flush_streamed_code();
    flush_inserts();
    // Read-only again before the step is drawn: a text given another state
    // lays out and draws all its shown lines anew at the next idle turn, and
    // the last step's, drawn after the step's own drawing (outside what a
    // view holds there), showed a moment of lines moved over the old ones.
    set_text_state("disabled");
    keep_end();
    note_windows_to_show();
    after_step();
    job.last_step_end = Clock::now();
    return done;
}

bool CTkMarkdown::runs_past_its_view() {
    flush_inserts();
    // Its last line is not drawn: the text goes on below its view's bottom.
    auto last = tk::try_call({tb(), "dlineinfo", "end-1c"});
    return last && last->list().size() != 5;
}

void CTkMarkdown::finish_job() {
    const tk::ViewContentBlocks content;
    // The last step closed the document and drew it.
    job_.reset();
    on_render_finished();
}

void CTkMarkdown::append_to_streamed_code(const std::string& line) {
    if (job_ && job_->streamed_block >= 0) {
        std::string& code = *code_blocks_[static_cast<std::size_t>(job_->streamed_block)].text;
        code += '\n';
        code += line;
    }
    streamed_code_ += line;
    streamed_code_ += '\n';
    if (streamed_code_.size() > 64 * 1024) flush_streamed_code();
}

void CTkMarkdown::flush_streamed_code() {
    if (streamed_code_.empty()) return;
    std::string piece;
    piece.swap(streamed_code_);
    tk::call({tb(), "insert", "_code_more", piece, "code_block"});
}

namespace {
// A table's size from its header line and the count of its lines.
std::size_t header_columns(std::string_view header) {
    std::string s = t::strip(header);
    std::size_t a = 0, b = s.size();
    while (a < b && s[a] == '|') ++a;
    while (b > a && s[b - 1] == '|') --b;
    return static_cast<std::size_t>(
               std::count(s.begin() + static_cast<long>(a), s.begin() + static_cast<long>(b), '|')) +
           1;
}
} // namespace

void CTkMarkdown::render_line(RenderJob& job, const std::string& line) {
    if (job.plain_table_lines > 0) {
        // An oversized table: its lines as monospaced text.
        --job.plain_table_lines;
        insert_end(line + "\n", {"code_block"});
        return;
    }
    const std::string trimmed = t::strip(line);
    if (render_code_line(job, line, trimmed)) return;
    if (rule_re().search(trimmed)) {
        std::string hr;
        for (int k = 0; k < 60; ++k) hr += "\u2500";
        insert_end(hr + "\n", {"hr"});
        return;
    }
    if (auto m = heading_re().search(line)) {
        std::string content(m->group(2));
        _register_heading_anchor(content);
        _insert_formatted_text(content, "h" + std::to_string(m->group(1).size()));
        insert_end("\n");
        return;
    }
    if (t::starts_with(trimmed, ">")) {
        render_quote(job, trimmed);
        return;
    }
    if (render_list_line(line) || render_table(job, line)) return;
    if (!trimmed.empty()) _insert_formatted_text(line);
    insert_end("\n");
}

bool CTkMarkdown::render_code_line(RenderJob& job, const std::string& line, const std::string& trimmed) {
    if (t::starts_with(trimmed, "```")) {
        if (!job.in_code_block) {
            job.code_language = t::lower(t::strip(trimmed.substr(3)));
            job.code_block_content.clear();
            job.code_bytes = 0;
            job.code_streamed = false;
            job.in_code_block = true;
        } else {
            if (!job.code_streamed) _insert_code_block(t::join(job.code_block_content, "\n"), job.code_language);
            flush_streamed_code();
            job.code_block_content.clear();
            job.code_language.clear();
            job.in_code_block = false;
            job.code_streamed = false;
        }
        return true;
    }
    if (!job.in_code_block) return false;
    if (job.code_streamed) {
        append_to_streamed_code(line);
        return true;
    }
    job.code_block_content.push_back(line);
    job.code_bytes += line.size() + 1;
    if (job.code_bytes > CODE_BLOCK_STEP_BYTES) {
        // A long block is shown from here on and grows as its lines come.
        const std::size_t before = code_blocks_.size();
        _insert_code_block(t::join(job.code_block_content, "\n"), job.code_language);
        job.streamed_block = code_blocks_.size() > before ? static_cast<long>(code_blocks_.size()) - 1 : -1;
        flush_inserts();
        // Before the blank line that ends the block.
        tk::call({tb(), "mark", "set", "_code_more", "end-2c"});
        tk::call({tb(), "mark", "gravity", "_code_more", "right"});
        job.code_block_content.clear();
        job.code_streamed = true;
    }
    return true;
}

void CTkMarkdown::render_quote(RenderJob& job, const std::string& trimmed) {
    std::vector<std::string> quote_lines{t::strip(trimmed.substr(1))};
    std::string next;
    while (quote_lines.size() < MAX_QUOTE_LINES) {
        auto peeked = job.peek();
        if (!peeked || !t::starts_with(t::strip(*peeked), ">")) break;
        job.next(next);
        quote_lines.push_back(t::strip(t::strip(next).substr(1)));
    }
    insert_end("\u2503 ", {"blockquote"});
    _insert_formatted_text(t::join(quote_lines, " ") + spaces(6), "blockquote");
    insert_end("\n\n");
}

bool CTkMarkdown::render_list_line(const std::string& line) {
    if (auto m = bullet_re().search(line)) {
        std::size_t indent = t::cp_len(m->group(1)) / 2;
        std::string content(m->group(3));
        auto task = task_re().match(content);
        if (task) {
            bool checked = t::lower(task->group(1)) == "x";
            insert_end(spaces(indent * 2) + (checked ? "\u2611" : "\u2610") + " ",
                       {checked ? "checkbox_done" : "checkbox_pending"});
            _insert_formatted_text(std::string(task->group(2)), "list_item");
        } else {
            insert_end(spaces(indent * 2) + "\u2022 ", {"list_bullet"});
            _insert_formatted_text(content, "list_item");
        }
        insert_end("\n");
        return true;
    }
    if (auto m = numbered_re().search(line)) {
        std::size_t indent = t::cp_len(m->group(1)) / 2;
        insert_end(spaces(indent * 2) + std::string(m->group(2)) + ". ", {"list_number"});
        _insert_formatted_text(std::string(m->group(3)), "list_item");
        insert_end("\n");
        return true;
    }
    return false;
}

bool CTkMarkdown::render_table(RenderJob& job, const std::string& line) {
    if (!t::contains(line, "|")) return false;
    auto peeked = job.peek();
    if (!peeked || !separator_re().search(*peeked)) return false;
    // Count the table's lines before taking them: one past its bounds is
    // shown as text, line by line, in the steps that follow.
    auto bar_lines = [&](std::size_t limit) {
        std::size_t count = 0, at = job.pos;
        while (count < limit) {
            const std::size_t nl = job.text.find('\n', at);
            const std::string_view l =
                std::string_view(job.text).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            if (l.find('|') == std::string_view::npos) break;
            ++count;
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        return count;
    };
    const std::size_t body = bar_lines(MAX_TABLE_ROWS + 2); // the separator and the rows
    const std::size_t columns = header_columns(line);
    if (body > MAX_TABLE_ROWS + 1 || columns > MAX_TABLE_COLUMNS || columns * (body + 1) > MAX_TABLE_CELLS) {
        insert_end(line + "\n", {"code_block"});
        // Every following line with a bar belongs to the table.
        job.plain_table_lines = bar_lines(std::numeric_limits<std::size_t>::max());
        return true;
    }
    std::vector<std::string> table_lines{line};
    std::string next;
    while (true) {
        auto p = job.peek();
        if (!p || p->find('|') == std::string_view::npos) break;
        job.next(next);
        table_lines.push_back(next);
    }
    _insert_table(table_lines);
    return true;
}

} // namespace ctk_markdown
