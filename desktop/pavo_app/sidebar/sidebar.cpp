#include "pavo_app/sidebar/sidebar.h"

#include <algorithm>
#include <utility>
#include <chrono>

#include <fmt/format.h>

#include "pavo_app/sidebar/brand_mark.h"
#include "pavo_app/look/internal.h"
#include "pavo_app/window/layout_rules.h"
#include "pavo_ui/palette.h"
#include "pavo_base/text.h"
#include "pavo_base/errors.h"

using pavo_state::AccountState;
using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::StateRef;

namespace palette = pavo_ui::palette;

namespace pavo_app::sidebar {
using look::S;
Sidebar::Sidebar(window::WindowServices services, Actions actions, std::filesystem::path trademark)
    : services_(std::move(services)), actions_(std::move(actions)), trademark_(std::move(trademark)) {}

Sidebar::~Sidebar() {
    *alive_ = false;
}

void Sidebar::stop() {
    if (spinner_after_) tk::after_cancel(spinner_after_);
    spinner_after_ = {};
    if (rows_after_) tk::after_cancel(rows_after_);
    rows_after_ = {};
    ++rows_generation_;
}

bool Sidebar::pointer_over(const std::shared_ptr<ctk::CTkButton>& button) {
    // The folder chooser is a window of its own over the whole program: it
    // opens for a press on its button, not for one that reached the button
    // while the pointer was elsewhere (delivered after the pages around it
    // were redrawn, or made by a program).
    try {
        if (!button || !button->exists() || !button->winfo_ismapped()) return false;
        const auto at = tk::call({"winfo", "pointerxy", button->path()}).list();
        if (at.size() != 2) return false;
        const long x = at[0].to_int(), y = at[1].to_int();
        const int left = button->winfo_rootx(), top = button->winfo_rooty();
        return x >= left && x < left + button->winfo_width() && y >= top && y < top + button->winfo_height();
    } catch (const tk::Error&) {
        return false; // the button went meanwhile
    }
}

void Sidebar::build(ctk::CTkFrame& frame) {
    auto brand = ctk::CTkFrame::create(frame, {{"fg_color", "transparent"}});
    brand->pack({{"fill", "x"}, {"padx", 14}, {"pady", ctk::Pad{14, 16}}});
    build_brand(*brand);
    nav_parent_ = ctk::CTkFrame::create(frame, {{"fg_color", "transparent"}});
    nav_parent_->pack({{"fill", "x"}, {"padx", 8}, {"pady", ctk::Pad{4, 12}}});
    nav_button("新建任务", "⊕", "Ctrl+N", "chat", [this] { actions_.new_task(); });
    nav_button("搜索", "⌕", "Ctrl+K", "search", [this] { actions_.show_search(); });
    nav_button("技能", "✣", "", "skills", [this] { actions_.show_skills(); });

    auto header = ctk::CTkFrame::create(frame, {{"fg_color", "transparent"}});
    header->pack({{"fill", "x"}, {"padx", 16}, {"pady", ctk::Pad{14, 6}}});
    ctk::CTkLabel::create(*header,
                          {{"text", "工作区  ⌁"}, {"font", palette::font(13)}, {"text_color", S(palette::DIM)}})
        ->pack({{"side", "left"}});
    add_workspace_btn_ = ctk::CTkButton::create(*header, {{"text", "＋"},
                                                          {"width", 24},
                                                          {"height", 24},
                                                          {"fg_color", "transparent"},
                                                          {"hover_color", S(palette::CARD3)},
                                                          {"text_color", S(palette::DIM)},
                                                          {"command", ctk::Command([this] {
                                                               if (pointer_over(add_workspace_btn_))
                                                                   actions_.pick_workspace();
                                                           })}});
    add_workspace_btn_->pack({{"side", "right"}});
    workspace_btn_ = ctk::CTkButton::create(frame, {{"text", "▱  " + state_workspace_name()},
                                                    {"anchor", "w"},
                                                    {"height", 36},
                                                    {"corner_radius", 8},
                                                    {"fg_color", "transparent"},
                                                    {"hover_color", S(palette::CARD3)},
                                                    {"text_color", S(palette::MUTED)},
                                                    {"font", palette::font(14, "bold")},
                                                    {"command", ctk::Command([this] {
                                                         if (pointer_over(workspace_btn_)) actions_.pick_workspace();
                                                     })}});
    workspace_btn_->pack({{"fill", "x"}, {"padx", 8}});
    session_list_ = ctk::CTkScrollableFrame::create(frame, {{"fg_color", "transparent"},
                                                            {"corner_radius", 0},
                                                            {"scrollbar_button_color", S(palette::BORDER)},
                                                            {"scrollbar_button_hover_color", S(palette::CARD3)}});
    session_list_->pack({{"fill", "both"}, {"expand", true}, {"padx", 8}, {"pady", ctk::Pad{4, 8}}});
    static unsigned long lists = 0;
    row_tag_ = fmt::format("PavoSessionRow{}", ++lists);
    auto row_of = [this](const tk::Event& e) {
        auto it = row_ids_.find(e.widget);
        return it == row_ids_.end() ? std::string() : it->second;
    };
    tk::bind(row_tag_, "<Button-1>", [this, row_of](const tk::Event& e) {
        if (auto id = row_of(e); !id.empty()) actions_.select_session(id);
    });
    tk::bind_flow(row_tag_ + "Delete", "<Button-1>", [this, row_of](const tk::Event& e) {
        if (auto id = row_of(e); !id.empty()) actions_.delete_session(id);
        return tk::Flow::Break;
    });
    tk::bind(row_tag_ + "Delete", "<Enter>", [](const tk::Event& e) {
        tk::try_call({e.widget, "configure", "-background", S(palette::CARD4)});
    });
    tk::bind(row_tag_ + "Delete", "<Leave>", [this](const tk::Event& e) {
        tk::try_call({e.widget, "configure", "-background", session_list_->surface_color()});
    });
    render_sessions();
}

void Sidebar::build_brand(ctk::Widget& parent) {
    try {
        ctk::Pixmap mark = brand_mark(ctk::Pixmap::load(trademark_.string()));
        auto image = ctk::CTkImage::create(mark, {}, BRAND_MARK_WIDTH, BRAND_MARK_HEIGHT);
        ctk::CTkLabel::create(
            parent, {{"text", ""}, {"image", image}, {"width", BRAND_MARK_WIDTH}, {"height", BRAND_MARK_HEIGHT}})
            ->pack({{"side", "left"}, {"padx", ctk::Pad{1, 0}}});
        brand_image_ = image; // kept alive while the label shows it
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "without its picture the brand shows the name instead");
        for (const std::string& child : parent.winfo_children()) tk::try_call({"destroy", child});
        ctk::CTkLabel::create(parent,
                              {{"text", "Pavo"}, {"font", palette::font(13, "bold")}, {"text_color", S(palette::TEXT)}})
            ->pack({{"side", "left"}, {"padx", 9}});
    }
}

void Sidebar::nav_button(const std::string& text, const std::string& icon, const std::string& shortcut,
                         const std::string& page, std::function<void()> cmd) {
    auto row = ctk::CTkFrame::create(*nav_parent_, {{"fg_color", "transparent"}, {"corner_radius", 8}, {"height", 40}});
    row->pack({{"fill", "x"}, {"pady", 1}});
    row->pack_propagate(false);
    auto icon_label = ctk::CTkLabel::create(
        *row, {{"text", icon}, {"width", 26}, {"font", palette::font(14)}, {"text_color", S(palette::MUTED)}});
    icon_label->pack({{"side", "left"}, {"padx", ctk::Pad{8, 0}}});
    auto text_label = ctk::CTkLabel::create(
        *row, {{"text", text}, {"anchor", "w"}, {"font", palette::font(14)}, {"text_color", S(palette::MUTED)}});
    text_label->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", 4}});
    std::vector<std::shared_ptr<ctk::Widget>> parts{row, icon_label, text_label};
    if (!shortcut.empty()) {
        auto key = ctk::CTkLabel::create(
            *row, {{"text", shortcut}, {"font", palette::font(13)}, {"text_color", S(palette::DIM)}});
        key->pack({{"side", "right"}, {"padx", 10}});
        parts.push_back(key);
    }
    for (auto& w : parts) w->bind("<Button-1>", [cmd](const tk::Event&) { cmd(); });
    nav_rows_.emplace_back(page, row);
}

void Sidebar::set_nav(const std::string& page) {
    for (auto& [name, row] : nav_rows_) {
        bool active = name == page;
        row->configure({{"fg_color", active ? S(palette::CARD3) : S("transparent")}});
        for (const std::string& child : row->winfo_children()) {
            auto w = ctk::Widget::find(child);
            if (!w) continue;
            try {
                w->configure({{"text_color", active ? S(palette::TEXT2) : S(palette::MUTED)}});
            } catch (const ctk::OptionError&) {
                // A child of another kind (an icon, a frame) has no such option: it keeps its look.
            } catch (const tk::Error&) {
                // The widget went meanwhile (closed or redrawn): nothing is left to change.
            }
        }
    }
}

namespace {
// Rows drawn at once: what the list can show on this screen (a row and its
// gaps take 44 pixels; the window is no taller than the screen), at most 30;
// the rest per idle turn once the window is on the screen.
constexpr size_t kMostFirstSessionRows = 30, kLaterSessionRows = 60;
constexpr int kSessionRowPitch = 44;

size_t first_session_rows(const std::string& list) {
    const auto screen = tk::try_call({"winfo", "screenheight", list});
    const long long height = screen ? screen->try_int().value_or(0) : 0;
    if (height <= 0) return kMostFirstSessionRows;
    return std::min(kMostFirstSessionRows, static_cast<size_t>(height / kSessionRowPitch + 1));
}
} // namespace

void Sidebar::render_sessions() {
    if (spinner_after_) {
        tk::after_cancel(spinner_after_);
        spinner_after_ = {};
    }
    if (rows_after_) {
        tk::after_cancel(rows_after_);
        rows_after_ = {};
    }
    ++rows_generation_; // a rest still waiting for the window to be shown is dropped
    // Plain rows are kept and refilled (creating and destroying hundreds of X
    // windows dominates a rebuild); spinners and the themed active row are made anew.
    std::vector<tk::Arg> doomed{tk::Arg("destroy")};
    for (const std::string& c : spinner_canvases_) doomed.emplace_back(c);
    if (active_row_ && active_row_->exists()) doomed.emplace_back(active_row_->path());
    active_row_.reset();
    active_title_.reset();
    spinner_canvases_.clear();
    if (doomed.size() > 1) tk::call(doomed);
    std::vector<tk::Arg> unpack{tk::Arg("pack"), tk::Arg("forget")};
    for (const std::string& r : row_pool_) unpack.emplace_back(r);
    if (unpack.size() > 2) tk::call(unpack);
    pool_used_ = 0;
    row_ids_.clear();
    row_titles_.clear();
    session_rows_ = 0;
    if (!services_.has_state_file()) {
        trim_row_pool(0);
        return fit_empty_list();
    }

    std::vector<SessionRow> rows;
    std::string active;
    {
        const StateRef state = services_.state();
        active = state.text(&AccountState::active_session_id);
        for (const ConversationRef s : state.rows(&AccountState::sessions))
            rows.push_back({s.text(&Conversation::id), window::session_row_title(s.text(&Conversation::title)),
                            s.number(&Conversation::updated_at).value_or(0.0)});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SessionRow& a, const SessionRow& b) { return a.updated > b.updated; });
    pending_rows_ = std::move(rows);
    active_id_ = active;
    next_row_ = 0;
    // What a window can show is drawn at once; a long list's rest follows
    // when the window is idle, so it never holds back the first paint.
    draw_session_rows(first_session_rows(session_list_->path()));
    if (session_rows_ == 0) fit_empty_list();
    else if (std::exchange(list_held_empty_, false)) {
        // The rows' own size again, whatever redraws the list later.
        tk::call({session_list_->inner_path(), "configure", "-height", 0});
    }
}

void Sidebar::fit_empty_list() {
    // The packer leaves a window whose last row went at the size the rows
    // gave it: the list would still scroll that height, its bar drawn over
    // nothing. It asks for no room now; the next rows ask for theirs.
    tk::call({session_list_->inner_path(), "configure", "-height", 1});
    list_held_empty_ = true;
}

void Sidebar::draw_session_rows(size_t count) {
    rows_after_ = {};
    const std::string behind = session_list_->surface_color();
    const std::string title_font = ctk::tk_font(palette::font(13));
    const std::string button_font = ctk::tk_font(palette::font(13));
    const std::string& active = active_id_;
    const size_t end = std::min(pending_rows_.size(), next_row_ + count);
    for (; next_row_ < end; ++next_row_) {
        const SessionRow& r = pending_rows_[next_row_];
        bool is_active = r.id == active, deleting = deleting_ids_.contains(r.id), running = running_ids_.contains(r.id);
        std::string id = r.id;
        auto select = [this, id](const tk::Event&) { actions_.select_session(id); };
        const RowPaths paths = is_active ? draw_active_row(r, deleting, select)
                                         : draw_pooled_row(r, deleting, behind, title_font, button_font);
        if (running) add_spinner(paths, is_active, select);
        ++session_rows_;
    }
    if (next_row_ < pending_rows_.size()) {
        auto alive = alive_;
        auto rest = [this, alive, generation = rows_generation_] {
            if (!*alive || generation != rows_generation_) return;
            rows_after_ = tk::after_idle([this, alive] {
                if (*alive) draw_session_rows(kLaterSessionRows);
            });
        };
        // Rows below the window's edge wait until it is on the screen.
        if (services_.when_shown) services_.when_shown(rest);
        else rest();
    } else {
        pending_rows_.clear();
        trim_row_pool(pool_used_);
    }
    if (!spinner_canvases_.empty() && !spinner_after_) animate_spinners();
}

// The one highlighted row: the rounded themed frame and button.
Sidebar::RowPaths Sidebar::draw_active_row(const SessionRow& r, bool deleting, const RowSelect& select) {
    const std::string id = r.id;
    auto frame =
        ctk::CTkFrame::create(*session_list_, {{"fg_color", S(palette::CARD3)}, {"corner_radius", 8}, {"height", 40}});
    frame->pack({{"fill", "x"}, {"pady", 2}});
    frame->pack_propagate(false);
    auto label = ctk::CTkLabel::create(
        *frame, {{"text", r.title}, {"anchor", "w"}, {"font", palette::font(13)}, {"text_color", S(palette::TEXT2)}});
    auto del = ctk::CTkButton::create(*frame, {{"text", deleting ? "…" : "×"},
                                               {"width", 24},
                                               {"height", 24},
                                               {"corner_radius", 7},
                                               {"fg_color", "transparent"},
                                               {"hover_color", S(palette::CARD4)},
                                               {"text_color", S(palette::DIM)},
                                               {"font", palette::font(13)},
                                               {"state", deleting ? "disabled" : "normal"},
                                               {"command", ctk::Command([this, id] { actions_.delete_session(id); })}});
    // The button is packed before the title, so a long title gives way
    // to it instead of pushing it out of the row.
    del->pack({{"side", "right"}, {"padx", ctk::Pad{0, 4}}});
    label->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", ctk::Pad{12, 4}}});
    frame->bind("<Button-1>", select);
    label->bind("<Button-1>", select);
    row_titles_[label->path()] = r.title;
    const std::string text_path = label->text_path();
    int padding = 0;
    const std::vector<std::string> grid = tk::call({"grid", "info", text_path}).str_list();
    for (size_t i = 0; i + 1 < grid.size(); i += 2)
        if (grid[i] == "-padx") padding = 2 * std::atoi(grid[i + 1].c_str());
    tk::bind(label->path(), "<Configure>",
             [this, alive = alive_, path = label->path(), text_path, padding](const tk::Event&) {
                 if (*alive) fit_title(path, text_path, padding);
             });
    // The highlighted title first: the fit gives the themed label its cut
    // text to keep through a redraw.
    active_row_ = frame;
    active_title_ = label;
    // Fitted at once, as the other rows are: a new label has no width yet,
    // and the room it gets is the list's width less the row's button and
    // spacing (its own <Configure> keeps it right from there on).
    const int list_width = static_cast<int>(tk::call({"winfo", "width", session_list_->inner_path()}).to_int());
    if (list_width > 1) {
        const int button = static_cast<int>(tk::call({"winfo", "reqwidth", del->path()}).to_int());
        fit_title(label->path(), text_path, padding, list_width - button - 4 - 16);
    }
    return {frame->path(), label->path()};
}

// Any other row: plain Tk windows on the list's colour, from a pool. A long
// list is rebuilt often (every selection, start and end of a turn) and themed
// widgets cost a canvas and images each.
Sidebar::RowPaths Sidebar::draw_pooled_row(const SessionRow& r, bool deleting, const std::string& behind,
                                           const std::string& title_font, const std::string& button_font) {
    const std::string& id = r.id;
    std::string row_path;
    if (pool_used_ == row_pool_.size()) {
        ctk::keep_default_label_font(); // made with it, then given their own
        row_path = fmt::format("{}.row{}", session_list_->inner_path(), ++row_serial_);
        tk::call(
            {"frame", row_path, "-background", behind, "-height", 40, "-borderwidth", 0, "-highlightthickness", 0});
        tk::call({"pack", "propagate", row_path, 0});
        tk::call({"label", row_path + ".title", "-anchor", "w", "-font", title_font, "-foreground", S(palette::TEXT2),
                  "-background", behind, "-borderwidth", 0});
        tk::call({"label", row_path + ".delete", "-width", 2, "-font", button_font, "-foreground", S(palette::DIM),
                  "-background", behind, "-borderwidth", 0});
        tk::call({"pack", row_path + ".delete", "-side", "right", "-padx", std::vector<std::string>{"0", "4"}});
        tk::call({"pack", row_path + ".title", "-side", "left", "-fill", "x", "-expand", 1, "-padx",
                  std::vector<std::string>{"12", "4"}});
        // The label's own padding, 1 px each side, is no room for the text.
        tk::bind(row_path + ".title", "<Configure>",
                 [this, alive = alive_, path = row_path + ".title"](const tk::Event&) {
                     if (*alive) fit_title(path, path, 2);
                 });
        row_pool_.push_back(row_path);
    }
    row_path = row_pool_[pool_used_++];
    tk::call({"pack", row_path, "-in", session_list_->inner_path(), "-fill", "x", "-pady", 2});
    const std::string title_path = row_path + ".title";
    std::string del = row_path + ".delete";
    row_titles_[title_path] = r.title;
    tk::call({title_path, "configure", "-text", r.title});
    fit_title(title_path, title_path, 2);
    tk::call({del, "configure", "-text", deleting ? "…" : "×", "-background", behind});
    // One shared binding per list (see build_sidebar) finds the row's
    // conversation by window path: far cheaper than commands per row.
    row_ids_[row_path] = id;
    row_ids_[title_path] = id;
    std::vector<std::string> row_tags{"", row_tag_, "all"};
    for (const std::string& w : {row_path, title_path}) {
        row_tags[0] = w;
        tk::call({"bindtags", w, row_tags});
    }
    row_ids_[del] = id;
    tk::call(
        {"bindtags", del,
         deleting ? std::vector<std::string>{del, "all"} : std::vector<std::string>{del, row_tag_ + "Delete", "all"}});
    return {row_path, title_path};
}

void Sidebar::fit_title(const std::string& title_widget, const std::string& text_widget, int padding,
                        std::optional<int> width_before_layout) {
    const auto whole = row_titles_.find(title_widget);
    if (whole == row_titles_.end() || !tk::call({"winfo", "exists", text_widget}).to_bool()) return;
    int laid_out = static_cast<int>(tk::call({"winfo", "width", title_widget}).to_int());
    if (laid_out <= 1 && width_before_layout) laid_out = *width_before_layout;
    const int room = laid_out - padding;
    // Before its first layout a label is 1 px wide: nothing to fit yet.
    if (room <= 1) return;
    const std::string font_name = tk::call({text_widget, "cget", "-font"}).str();
    auto width = [&](const std::string& text) { return tk::call({"font", "measure", font_name, text}).to_int(); };
    std::string shown = whole->second;
    if (width(shown) > room) {
        constexpr std::string_view kCut = "…";
        std::string head = shown;
        if (head.ends_with(kCut)) head.resize(head.size() - kCut.size());
        for (size_t keep = pavo_base::cp_length(head); keep-- > 0;) {
            shown = std::string(pavo_base::cp_slice(head, 0, keep)) + std::string(kCut);
            if (width(shown) <= room) break;
        }
    }
    if (tk::call({text_widget, "cget", "-text"}).str() == shown) return;
    // The themed label draws its own text anew whenever it is refreshed (a
    // change of look or of any option): it is given the cut text to keep.
    if (active_title_ && active_title_->path() == title_widget) active_title_->configure({{"text", shown}});
    else tk::call({text_widget, "configure", "-text", shown});
}

// The spinner of a running conversation, at the row's right.
void Sidebar::add_spinner(const RowPaths& paths, bool is_active, const RowSelect& select) {
    const std::string& row_path = paths.row;
    const std::string& title_path = paths.title;
    std::string canvas = row_path + ".spinner";
    tk::call({"canvas", canvas, "-width", 18, "-height", 18, "-background", S(window::spinner_background(is_active)),
              "-borderwidth", 0, "-highlightthickness", 0});
    tk::call({"pack", canvas, "-side", "right", "-padx", std::vector<std::string>{"0", "5"}, "-before", title_path});
    tk::bind(canvas, "<Button-1>", select);
    spinner_canvases_.push_back(canvas);
}

std::vector<std::string> Sidebar::shown_titles() const {
    std::vector<std::string> titles;
    if (!session_list_) return titles;
    for (const std::string& row : tk::call({"pack", "slaves", session_list_->inner_path()}).str_list()) {
        if (active_row_ && row == active_row_->path()) {
            for (const std::string& child : active_row_->winfo_children())
                if (auto w = ctk::Widget::find(child); w && std::string_view(w->kind()) == "label")
                    titles.push_back("*" + ctk::opt_text("text", w->cget("text")));
        } else {
            titles.push_back(tk::call({row + ".title", "cget", "-text"}).str());
        }
    }
    return titles;
}

void Sidebar::trim_row_pool(size_t keep) {
    if (row_pool_.size() <= keep) return;
    std::vector<tk::Arg> doomed{tk::Arg("destroy")};
    for (size_t i = keep; i < row_pool_.size(); ++i) doomed.emplace_back(row_pool_[i]);
    tk::call(doomed);
    row_pool_.resize(keep);
}

void Sidebar::animate_spinners() {
    spinner_after_ = {};
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const auto spokes = window::spinner_spokes(window::spinner_phase(now));
    std::vector<std::string> live;
    for (const std::string& c : spinner_canvases_) {
        // A canvas whose row went without a redraw of the list is dropped.
        if (!tk::try_call({"winfo", "exists", c}).value_or(tk::Value()).to_bool()) continue;
        if (!tk::try_call({c, "delete", "all"})) continue;
        bool drawn = true;
        for (const window::SpinnerSpoke& s : spokes)
            drawn = drawn && tk::try_call({c, "create", "line", s.x0, s.y0, s.x1, s.y1, "-fill", s.colour, "-width", 2,
                                           "-capstyle", "round"});
        if (drawn) live.push_back(c);
    }
    spinner_canvases_ = std::move(live);
    if (spinner_canvases_.empty()) return; // nothing left to turn
    spinner_after_ = tk::after(80, [this, alive = alive_] {
        if (*alive) animate_spinners();
    });
}

void Sidebar::set_workspace_name(const std::string& name) {
    if (workspace_btn_ && workspace_btn_->exists()) workspace_btn_->configure({{"text", "▱  " + name}});
}

std::string Sidebar::state_workspace_name() const {
    const auto state = services_.state();
    // A state without a name shows the one a new state has.
    if (state.stored_kind(&AccountState::workspace_name) == pavo_base::Value::Type::Null) return "Pavo";
    std::string name = state.text(&AccountState::workspace_name);
    return name.empty() ? "Pavo" : name;
}

void Sidebar::show_state_workspace() {
    set_workspace_name(state_workspace_name());
}

void Sidebar::set_running(const std::string& id_in, bool running) {
    const std::string id(pavo_base::strip(id_in));
    if (id.empty()) return; // no conversation: nothing changes, nothing is redrawn
    if (running) running_ids_.insert(id);
    else running_ids_.erase(id);
    if (session_list_) render_sessions();
}

void Sidebar::set_deleting(const std::string& id, bool deleting) {
    if (deleting) deleting_ids_.insert(id);
    else deleting_ids_.erase(id);
    if (session_list_) render_sessions();
}

} // namespace pavo_app::sidebar
