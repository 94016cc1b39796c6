// One category on the skills page: its header, description and the cards of
// the current page, and the page change that redraws it.
#include <algorithm>
#include <cmath>

#include "pavo_app/skills_page/store/card_buttons.h"
#include "pavo_app/skills_page/store/labels.h"
#include "pavo_app/skills_page/store/palette.h"
#include "pavo_app/skills_page/store/skills_page.h"
#include "pavo_base/text.h"
#include "pavo_base/errors.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_runtime/skills/store_install.h"
#include "pavo_runtime/skills/store_update.h"
#include "tk/tk.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

using pavo_base::Dict, pavo_base::List, pavo_base::Value;
namespace skill_store = pavo_runtime::skills;
using View = skill_store::SkillCardView;

namespace pavo_app::skills_page::store {
namespace {

constexpr const char* kDefaultDescription =
    "按旧 Pavo 的 skill_catalog.json 展示。点击下载会保存到独立用户 Skill 目录，下载完成后由用户手动启用。";

std::string color(std::string_view c) {
    return std::string(c);
}

// A status line wraps at this width (a failure says what failed and git's
// reason), and the card grows to hold every line of it.
constexpr int STATUS_WRAP = 420;
// In unscaled units. The card does not grow with its content, so the two row minimums in
// build_card (42 + 50 = 92) must stay within it, and cards_that_fit derives the number of cards
// per page from it.
constexpr int CARD_HEIGHT = 104;

// A download's status label and progress bar, unplaced until it starts. They
// belong to the card, not to its action column: placed under the button they
// report on, they leave the column's height alone, so the vertically centred
// button stays where the pointer that is about to click it found it.
template <class Slot>
std::pair<std::shared_ptr<ctk::CTkLabel>, std::shared_ptr<ctk::CTkProgressBar>> status_widgets(Slot& slot) {
    // Both are made but not placed; StatusRows places them later. They are recorded in the slot
    // because clearing the action box does not reach children of the card.
    auto status = ctk::CTkLabel::create(*slot.card, {{"text", ""},
                                                     {"font", palette::font(9)},
                                                     {"text_color", color(DIM)},
                                                     {"width", 118},
                                                     {"anchor", "e"},
                                                     {"justify", "right"},
                                                     {"wraplength", STATUS_WRAP}});
    auto progress = ctk::CTkProgressBar::create(*slot.card, {{"width", 112}, {"height", 6}});
    slot.status_rows.insert(slot.status_rows.end(), {status, progress});
    return {status, progress};
}

// The rows under a card's button: the status line, then the progress bar,
// each shown or not; right-aligned with the button, 6 pixels apart.
struct StatusRows {
    std::weak_ptr<ctk::CTkButton> button;
    std::weak_ptr<ctk::CTkLabel> status;
    std::weak_ptr<ctk::CTkProgressBar> progress;
    std::weak_ptr<ctk::CTkFrame> card;
    // Both flags are kept because the bar's place depends on whether the status line is shown
    // above it.
    bool status_shown = false, progress_shown = false;

    // The card is as tall as its rows and every line of the status under
    // its button: a long status is never cut at the card's bottom.
    void fit_card() const {
        auto c = card.lock();
        auto l = status.lock();
        if (!c || !c->exists() || !l || !l->exists()) return;
        int needed = CARD_HEIGHT;
        if (status_shown) {
            // Pending layout is carried out first; otherwise the positions read next would be
            // those from before the new text or placing.
            c->update_idletasks();
            // Screen pixels, measured from the card's top edge to the label's lower edge. Dividing
            // by the scaling gives the units configure takes: a bottom of 150 at scaling 1.5 asks
            // for (150 + 12) / 1.5 = 108, while 120 gives 88 and leaves the card at 104.
            const int bottom = l->winfo_rooty() - c->winfo_rooty() + l->winfo_reqheight();
            needed = std::max(needed, static_cast<int>(std::ceil((bottom + 12) / ctk::widget_scaling())));
        }
        if (ctk::opt_int("height", c->cget("height")) != needed) c->configure({{"height", needed}});
    }

    void lay_out() const {
        auto b = button.lock();
        if (!b || !b->exists()) return;
        std::string above = b->path();
        // Puts a widget's top right corner just under the lower right corner of the one before,
        // then makes it the anchor for the next. The bar thus hangs from the status line when that
        // is shown and from the button when it is not.
        auto hang = [&above](ctk::Widget& w) {
            w.place({{"in", above}, {"relx", 1.0}, {"rely", 1.0}, {"x", 0}, {"y", 6}, {"anchor", "ne"}});
            w.lift();
            above = w.path();
        };
        if (auto l = status.lock(); l && l->exists()) {
            if (status_shown) hang(*l);
            else l->place_forget();
        }
        if (auto p = progress.lock(); p && p->exists()) {
            if (progress_shown) hang(*p);
            else p->place_forget();
        }
        // Last, because the height needed depends on where the status line was just placed.
        fit_card();
    }
};

// The round "i" button that opens a hover card.
std::shared_ptr<ctk::CTkButton> info_button(ctk::Widget& parent, int size, int font_size) {
    return ctk::CTkButton::create(parent, {{"text", "i"},
                                           {"width", size},
                                           {"height", size},
                                           {"corner_radius", size / 2},
                                           {"fg_color", color(CARD2)},
                                           {"hover_color", color(CARD3)},
                                           {"text_color", color(MUTED)},
                                           {"font", palette::font(font_size, "bold")}});
}

Dict shallow(const Dict& d) {
    Dict out;
    for (const auto& [k, v] : d) out.set(k, v);
    return out;
}

std::string first_text(const Dict& s, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        const std::string t = pavo_base::text_form(s.get(k));
        if (!t.empty()) return t;
    }
    return "";
}

// A pointer that locks proves only that the object is held somewhere; the Tk widget behind it may
// be destroyed already, so both are tested.
template <class W>
bool alive(const std::weak_ptr<W>& w) {
    auto p = w.lock();
    return p && p->exists();
}

// The card widgets a download or an update drives, reached weakly: the card
// may go with a page change before the worker reports.
View card_view(const std::shared_ptr<ctk::CTkFrame>& card, const std::shared_ptr<ctk::CTkButton>& button,
               const std::shared_ptr<ctk::CTkLabel>& status, const std::shared_ptr<ctk::CTkProgressBar>& progress,
               std::function<void(const std::string&)> select) {
    std::weak_ptr<ctk::CTkButton> b = button;
    std::weak_ptr<ctk::CTkLabel> st = status;
    std::weak_ptr<ctk::CTkProgressBar> pr = progress;
    View v;
    v.exists = [b] { return alive(b); };
    v.style_button = [b](View::ButtonStyle style) {
        auto btn = b.lock();
        if (!btn || !btn->exists()) return;
        // The two download states change only text and state and leave the colours as they are;
        // the others apply a full look from card_buttons.
        switch (style) {
            case View::ButtonStyle::Downloading:
                btn->configure({{"text", std::string(DOWNLOADING_TEXT)}, {"state", "disabled"}});
                break;
            case View::ButtonStyle::Download:
                btn->configure({{"text", std::string(DOWNLOAD_TEXT)}, {"state", "normal"}});
                break;
            case View::ButtonStyle::Select: style_select_button(btn, false); break;
            case View::ButtonStyle::Update: style_update_button(btn); break;
            case View::ButtonStyle::Updated: style_updated_button(btn); break;
        }
    };
    // Replaces the button's command, so the button that started the download selects the skill
    // from then on.
    v.bind_select = [b, select](const std::string& key) {
        if (auto btn = b.lock(); btn && btn->exists())
            btn->configure({{"command", ctk::Command([select, key] { select(key); })}});
    };
    // Shared by the three callbacks below, so a new status text, the status line and the bar are
    // laid out from the same flags.
    auto rows = std::make_shared<StatusRows>(StatusRows{b, st, pr, card});
    v.set_status = [st, rows](const std::string& text) {
        // The text goes in before the card is measured, or the card would be fitted to the old
        // one.
        if (auto l = st.lock(); l && l->exists()) l->configure({{"text", text}});
        rows->fit_card();
    };
    v.show_status = [rows](bool shown) {
        rows->status_shown = shown;
        rows->lay_out();
    };
    v.show_progress = [pr, rows](bool shown) {
        rows->progress_shown = shown;
        rows->lay_out();
        // The bar is placed by now, which the sweep relies on: it stops for good once a step finds
        // the bar gone or no longer placed, so hiding the bar is enough to end it.
        if (!shown) return;
        // The bar sweeps while the work runs: a stand-in for an indeterminate mode.
        auto step = std::make_shared<std::function<void(double)>>();
        *step = [pr, step](double at) {
            auto bar = pr.lock();
            if (!bar || !bar->exists() || bar->winfo_manager().empty()) return;
            bar->set(at);
            // A tenth every 120 ms, from 0 again once the bar is full: a sweep takes a little over
            // a second.
            bar->after(120, [step, at] { (*step)(at >= 1.0 ? 0.0 : at + 0.1); });
        };
        (*step)(0.0);
    };
    return v;
}

} // namespace

// Clears a frame of everything but the widgets its section view records, compared by path. Only
// direct children are looked at, so a card or header kept here keeps its content. A frame without
// a section view is emptied altogether.
void SkillsCatalogPage::keep_only_section_widgets(ctk::Widget& frame) {
    auto it = section_views_.find(frame.path());
    std::set<std::string> kept;
    if (it != section_views_.end()) {
        const SectionView& view = it->second;
        for (const auto& w :
             std::initializer_list<std::shared_ptr<ctk::Widget>>{view.header.frame, view.header.desc, view.empty})
            if (w) kept.insert(w->path());
        for (const CardSlot& c : view.cards)
            if (c.card) kept.insert(c.card->path());
    }
    for (const std::string& child : frame.winfo_children())
        if (!kept.count(child)) tk::try_call({"destroy", child});
}

// Finds the reusable widgets of the frame in draw_target_, keyed by the frame's path, and first
// forgets those that are gone. The drawing code can then take a card in the list as existing and
// an empty header slot as one to build.
SkillsCatalogPage::SectionView& SkillsCatalogPage::section_view() {
    const std::string path = draw_target_->path();
    auto it = section_views_.find(path);
    if (it == section_views_.end()) {
        // A new frame: the records of frames gone since are dropped.
        std::erase_if(section_views_, [](const auto& entry) {
            return tk::call({"winfo", "exists", entry.first}).to_int() == 0;
        });
        it = section_views_.emplace(path, SectionView{}).first;
    }
    SectionView& view = it->second;
    // A card removed meanwhile (a deselected skill leaves "已选择") is forgotten.
    std::erase_if(view.cards, [](const CardSlot& c) { return !c.card || !c.card->exists(); });
    HeaderSlot& header = view.header;
    // The description is a child of the draw target, not of the header frame, so each can vanish
    // without the other. If either is gone both are removed, and the emptied slot makes
    // render_header build a new pair.
    if (header.frame && !(header.frame->exists() && header.desc && header.desc->exists())) {
        for (const auto& w : std::initializer_list<std::shared_ptr<ctk::Widget>>{header.frame, header.desc})
            if (w && w->exists()) w->destroy();
        header = {};
    }
    return view;
}

// Draws one page of a category into draw_target_. The order matters: the header is measured to get
// the page size, the page size gives the page count, and that bounds the page number from which
// the cards are picked.
void SkillsCatalogPage::render_category_skills(const Dict& cat) {
    ++renders_;
    const std::string name = cat.contains("name") ? pavo_base::to_str(cat.get("name")) : "技能";
    const Value skills_value = cat.get("skills");
    const List skills = skills_value.if_list() ? *skills_value.if_list() : List();
    // The key for the page number and the pager: the id, or the name for a category without one.
    std::string sec = pavo_base::text_form(cat.get("id"));
    if (sec.empty()) sec = name;
    std::string desc = pavo_base::text_form(cat.get("description"));
    if (desc.empty()) desc = kDefaultDescription;
    desc = std::string(pavo_base::strip(desc));
    const std::string title = sec == "selected" ? name : name + "  " + std::to_string(skills.size());
    SectionView& view = section_view();
    render_header(view.header, title, name, desc);
    // As many cards as stand whole under the header, five at the most.
    view.per_page = cards_that_fit(view.header);
    view.skill_total = static_cast<int>(skills.size());
    // The description's final height is known once it is fitted to its width.
    queue_refit(false);
    const std::size_t per_page = static_cast<std::size_t>(view.per_page);
    int pg = page(sec);
    // Rounds up, with one page at least: 11 skills at 5 a page give (11 + 4) / 5 = 3, and none
    // give 0, raised to 1.
    const int total = std::max<int>(1, static_cast<int>((skills.size() + per_page - 1) / per_page));
    // The remembered page may lie past the end after the list shrank or more cards came to fit;
    // the last page is taken and stored.
    if (pg >= total) {
        pg = total - 1;
        set_page(sec, pg);
    }
    pager_specs_[sec] = PagerSpec{pg, total, [this, sec, total](int p) { goto_page(sec, total, p); }};
    ops.render_fixed_pager(sec);
    if (view.empty) {
        if (view.empty->exists()) view.empty->destroy();
        view.empty.reset();
    }
    const std::size_t first = static_cast<std::size_t>(pg) * per_page;
    // With 11 skills at 5 a page and page number 2 (counted from 0), first is 10 and min(11, 15) -
    // 10 leaves 1 card. The unsigned subtraction cannot go below zero, since the bounded page
    // starts inside a list that is not empty.
    const std::size_t shown = skills.empty() ? 0 : std::min(skills.size(), first + per_page) - first;
    // Cards beyond this page's count go; the rest are reused in order.
    auto keep_cards = [&view](std::size_t count) {
        // Taken from the back, so the slots still in use keep their order; a count of 0 clears the
        // list before the empty notice is drawn.
        while (view.cards.size() > count) {
            if (view.cards.back().card->exists()) view.cards.back().card->destroy();
            view.cards.pop_back();
        }
    };
    keep_cards(shown);
    if (skills.empty()) {
        view.empty = ctk::CTkFrame::create(*draw_target_, {{"fg_color", color(CARD)},
                                                           {"corner_radius", 14},
                                                           {"border_width", 1},
                                                           {"border_color", color(BORDER_SOFT)}});
        view.empty->grid({{"row", 2}, {"column", 0}, {"sticky", "ew"}, {"pady", 6}});
        ctk::CTkLabel::create(*view.empty, {{"text", "这个分类暂时没有 Skill。"},
                                            {"font", palette::font(12)},
                                            {"text_color", color(MUTED)},
                                            {"anchor", "w"},
                                            {"justify", "left"}})
            ->pack({{"anchor", "w"}, {"padx", 18}, {"pady", 18}});
        return;
    }
    const std::vector<std::string> selected = selected_ids();
    int row = 2;
    std::size_t slot = 0;
    for (std::size_t i = first; i < first + shown; ++i) {
        const Dict* s = skills[i].if_dict();
        // An entry that is no object takes neither a row nor a slot, so fewer cards than `shown`
        // may be drawn; the last call below removes the slots left over from the drawing before.
        if (!s) continue;
        if (slot == view.cards.size()) view.cards.emplace_back();
        render_card(view.cards[slot++], *s, row++, selected);
    }
    keep_cards(slot);
}

// The height for header and cards in screen pixels; 0 means it is not known, and cards_that_fit
// then falls back to PAGE_SIZE.
int SkillsCatalogPage::content_room() const {
    if (!skill_main_ || !skill_main_->exists()) return 0;
    const std::string canvas = skill_main_->parent_canvas_path();
    if (tk::call({"winfo", "ismapped", canvas}).to_bool())
        return static_cast<int>(tk::call({"winfo", "height", canvas}).to_int());
    // Hidden while the page is first drawn: the right column less the search
    // entry and the pager row with their margins.
    if (!right_ || !search_entry_ || !right_->exists()) return 0;
    tk::update_idletasks();
    const int column = right_->winfo_height();
    // Tk reports a height of 1 for a window that has not been laid out.
    if (column <= 1) return 0;
    return column - search_entry_->winfo_reqheight() - ctk::scaled(14) - ctk::scaled(36 + 8 + 2);
}

int SkillsCatalogPage::cards_that_fit(const HeaderSlot& header) const {
    const int room = content_room();
    if (room <= 0 || !header.frame || !header.desc) return PAGE_SIZE;
    tk::update_idletasks();
    // The header, its description with its margins, then one card of 104
    // with 4 above and below it per skill (the last one's lower margin may
    // fall outside).
    const int above = header.frame->winfo_reqheight() + header.desc->winfo_reqheight() + ctk::scaled(6 + 10);
    const int slot = ctk::scaled(CARD_HEIGHT + 8);
    // At scaling 1, a room of 600 and 100 taken above give (600 - 100 + 4) / 112 = 4 cards. The
    // lower bound of 1 also matters to the drawing code, which divides by this number.
    return std::clamp((room - above + ctk::scaled(4)) / slot, 1, PAGE_SIZE);
}

void SkillsCatalogPage::refit_cards(bool room_changed) {
    // A section drawn for another height is drawn again when it shows; the
    // one on screen at once, unless it still holds as many cards.
    if (!current_frame_ || !current_section_ || search_active_) return;
    auto it = section_views_.find(current_frame_->path());
    if (it == section_views_.end()) return;
    const SectionView& view = it->second;
    // With 5 cards a page drawn and 3 fitting, a section of 3 skills is left alone and one of 4 is
    // drawn again. A redraw queues another refit, which ends at the next test once the number
    // drawn equals the number that fits.
    const int fit = cards_that_fit(view.header);
    // Nothing to draw again while every skill of the section stands on one page either way.
    if (fit == view.per_page || view.skill_total <= std::min(fit, view.per_page)) return;
    // A new height concerns every cached section; otherwise only the one on screen is drawn anew.
    if (room_changed)
        for (const auto& [section, frame] : content_cache_) stale_sections_.insert(section);
    stale_sections_.insert(*current_section_);
    const List cats = ops.catalog_categories();
    // Keyed by id text; of two categories with the same id the later one stays.
    CategoryMap cat_map;
    for (const Value& c : cats)
        if (const Dict* d = c.if_dict()) cat_map[pavo_base::to_str(d->get("id"))] = *d;
    ops.render_skill_main_cached(*current_section_, cats, cat_map);
}

// Keeps, makes or removes the info button, and gives null when none is to show, so the caller has
// nothing to place. A button that still exists is returned as it is: its handlers read the texts
// through the shared tip, so new texts need no new binding.
std::shared_ptr<ctk::CTkButton> SkillsCatalogPage::info_for(ctk::Widget& parent, std::shared_ptr<ctk::CTkButton>& info,
                                                            TipText& tip, int size, int font_size, bool shown) {
    // Made even when no button is shown, because the callers write the texts through it without a
    // test.
    if (!tip) tip = std::make_shared<std::pair<std::string, std::string>>();
    if (!shown) {
        if (info && info->exists()) info->destroy();
        info.reset();
        return nullptr;
    }
    if (!info || !info->exists()) {
        info = info_button(parent, size, font_size);
        bind_info(info, tip);
    }
    return info;
}

void SkillsCatalogPage::render_header(HeaderSlot& slot, const std::string& title, const std::string& name,
                                      const std::string& desc) {
    const AdaptiveLabelFit fit{.max_lines = 2};
    // An empty slot is built in full; otherwise the widgets stay where they are and only their
    // texts change.
    if (!slot.frame) {
        slot.frame = ctk::CTkFrame::create(*draw_target_, {{"fg_color", "transparent"}});
        slot.frame->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}});
        slot.frame->grid_columnconfigure(1, {{"weight", 1}});
        slot.title = ctk::CTkLabel::create(
            *slot.frame,
            {{"text", title}, {"font", palette::font(22, "bold")}, {"text_color", color(TEXT)}, {"anchor", "w"}});
        slot.title->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
        slot.desc = adaptive_skill_label(
            *draw_target_, {{"text", desc}, {"font", palette::font(11)}, {"text_color", color(MUTED)}}, fit);
        slot.desc->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{6, 10}}});
    } else {
        if (slot.title->text() != title) set_label_text(slot.title, title);
        set_adaptive_label_text(slot.desc, desc, fit);
    }
    // Only a description over 80 characters gets the button; cp_length counts characters rather
    // than bytes, which matters for Chinese text.
    if (auto info = info_for(*slot.frame, slot.info, slot.tip, 22, 11, pavo_base::cp_length(desc) > 80))
        info->grid({{"row", 0}, {"column", 1}, {"sticky", "w"}, {"padx", ctk::Pad{10, 0}}});
    *slot.tip = {name, desc};
}

void SkillsCatalogPage::bind_info(const std::shared_ptr<ctk::CTkButton>& info, const TipText& tip) {
    try {
        // The handlers hold the path, not the button: a button whose own handler owned it would
        // not be released.
        const std::string target = info->path();
        info->bind(
            "<Enter>", [this, target, tip](const tk::Event&) { tip_.show(target, tip->first, tip->second); }, true);
        info->bind(
            "<Leave>", [this](const tk::Event&) { tip_.hide(); }, true);
        info->bind(
            "<Button-1>", [this](const tk::Event&) { tip_.hide(); }, true);
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
}

void SkillsCatalogPage::build_card(CardSlot& slot, const std::string& name, const std::string& desc,
                                   const AdaptiveLabelFit& fit) {
    slot.card = ctk::CTkFrame::create(*draw_target_, {{"height", CARD_HEIGHT},
                                                      {"fg_color", color(CARD)},
                                                      {"corner_radius", 16},
                                                      {"border_width", 1},
                                                      {"border_color", color(BORDER_SOFT)}});
    // The card keeps the height it is given whatever it contains, which is what lets a page be
    // counted in cards of equal height; StatusRows::fit_card has to raise the height itself.
    slot.card->grid_propagate(false);
    slot.card->grid_columnconfigure(1, {{"weight", 1}});
    slot.card->grid_rowconfigure(0, {{"minsize", 42}});
    slot.card->grid_rowconfigure(1, {{"minsize", 50}});
    ctk::CTkLabel::create(
        *slot.card,
        {{"text", "◇"}, {"width", 32}, {"font", palette::font(12)}, {"text_color", color(DIM)}, {"anchor", "center"}})
        ->grid({{"row", 0}, {"column", 0}, {"rowspan", 2}, {"padx", ctk::Pad{16, 2}}, {"pady", 14}, {"sticky", "n"}});
    slot.title_row = ctk::CTkFrame::create(*slot.card, {{"fg_color", "transparent"}});
    slot.title_row->grid({{"row", 0}, {"column", 1}, {"sticky", "ew"}, {"pady", ctk::Pad{12, 2}}});
    slot.title_row->grid_columnconfigure(0, {{"weight", 0}});
    // The empty third column takes the spare width, so the info button in column 1 stays next to
    // the name.
    slot.title_row->grid_columnconfigure(2, {{"weight", 1}});
    slot.name = ctk::CTkLabel::create(*slot.title_row, {{"text", name},
                                                        {"font", palette::font(13, "bold")},
                                                        {"text_color", color(TEXT2)},
                                                        {"anchor", "w"},
                                                        {"justify", "left"}});
    slot.name->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
    slot.desc = adaptive_skill_label(*slot.card,
                                     {{"text", desc}, {"font", palette::font(11)}, {"text_color", color(MUTED)}}, fit);
    slot.desc->grid({{"row", 1}, {"column", 1}, {"sticky", "ew"}, {"pady", ctk::Pad{0, 10}}});
    // Left empty here: the buttons depend on the skill and are made anew on each drawing.
    slot.action_box = ctk::CTkFrame::create(*slot.card, {{"fg_color", "transparent"}});
    slot.action_box->grid(
        {{"row", 0}, {"column", 2}, {"rowspan", 2}, {"sticky", "e"}, {"padx", ctk::Pad{10, 16}}, {"pady", 12}});
}

// Fills a slot with a skill, building the card on first use and otherwise changing what it shows.
// What hangs on the skill, from column width to buttons, is set either way, as a reused card may
// have shown a skill of another kind.
void SkillsCatalogPage::render_card(CardSlot& slot, const Dict& skill, int row,
                                    const std::vector<std::string>& selected) {
    const std::string sid = skill_store::skill_key(skill);
    const bool is_selected = std::find(selected.begin(), selected.end(), sid) != selected.end();
    const bool local = skill_store::is_local_skill(store_settings(), skill);
    const bool github = local && skill_store::is_github_url(store_settings(), skill_store::skill_url(skill));
    const bool direct = local && !github && !pavo_base::strip(pavo_base::text_form(skill.get("download_url"))).empty();
    const bool update_capable = github || direct;
    const std::string name = skill_store::skill_name(skill);
    const std::string desc_text = full_text(first_text(skill, {"description", "desc", "summary"}));
    const AdaptiveLabelFit fit{.max_lines = 2, .horizontal_padding = 16, .reserved_width = update_capable ? 190 : 154};
    if (!slot.card) {
        build_card(slot, name, desc_text, fit);
    } else {
        // A reused card: new texts, and new action buttons for this skill.
        for (const std::string& child : slot.action_box->winfo_children()) tk::try_call({"destroy", child});
        for (const auto& hung : slot.status_rows)
            if (hung->exists()) hung->destroy();
        slot.status_rows.clear();
        if (slot.name->text() != name) set_label_text(slot.name, name);
        set_adaptive_label_text(slot.desc, desc_text, fit);
    }
    slot.card->grid({{"row", row}, {"column", 0}, {"sticky", "ew"}, {"pady", 4}});
    slot.card->grid_columnconfigure(2, {{"minsize", update_capable ? 160 : 118}});
    if (auto info = info_for(*slot.title_row, slot.info, slot.tip, 20, 10, !desc_text.empty()))
        info->grid({{"row", 0}, {"column", 1}, {"sticky", "w"}, {"padx", ctk::Pad{8, 0}}});
    *slot.tip = {name, desc_text};
    if (local) local_actions(skill, slot, is_selected);
    else download_actions(skill, slot);
}

// Builds the select button and, for a skill with a source to update from, an update button.
// configure_update_button decides whether that one shows: it runs at once on what is already known
// and, where a check is needed, when check_update reports.
void SkillsCatalogPage::local_actions(const Dict& skill, CardSlot& slot, bool selected) {
    const std::shared_ptr<ctk::CTkFrame>& card = slot.card;
    ctk::CTkFrame& action_box = *slot.action_box;
    const std::string sid = skill_store::skill_key(skill);
    const bool github = skill_store::is_github_url(store_settings(), skill_store::skill_url(skill));
    const bool direct = !github && !pavo_base::strip(pavo_base::text_form(skill.get("download_url"))).empty();
    const std::optional<Dict> cached =
        github ? actions_->cached(skill_store::skill_update_cache_key(skill)) : std::optional<Dict>();
    // A direct download counts as having an update without a check; a GitHub skill needs a stored
    // result saying so.
    const bool has_update = direct || (cached && pavo_base::truthy(cached->get("available")));
    auto controls = ctk::CTkFrame::create(action_box, {{"fg_color", "transparent"}});
    controls->pack({{"anchor", "e"}});
    auto btn = ctk::CTkButton::create(*controls, {{"text", ""}, {"width", 88}, {"height", 28}, {"corner_radius", 14}});
    style_select_button(btn, selected);
    // After the style call, which sets the width to 88; two buttons side by side need it narrower.
    if (has_update) btn->configure({{"width", 72}});
    std::weak_ptr<ctk::CTkButton> weak_btn = btn;
    std::weak_ptr<ctk::CTkFrame> weak_card = card;
    btn->configure({{"command", ctk::Command([this, sid, weak_btn, weak_card] {
                         ops.toggle_skill(sid, weak_btn.lock(), weak_card.lock());
                     })}});
    btn->pack({{"side", "left"}});
    if (!github && !direct) return;
    auto [status, progress] = status_widgets(slot);
    auto update_btn =
        ctk::CTkButton::create(*controls, {{"text", ""}, {"width", 58}, {"height", 28}, {"corner_radius", 14}});
    std::weak_ptr<ctk::CTkButton> weak_update = update_btn;
    std::weak_ptr<ctk::CTkLabel> weak_status = status;
    std::weak_ptr<ctk::CTkProgressBar> weak_progress = progress;
    // The handlers run after this call, so they carry their own Dict instead of the reference.
    const Dict s = shallow(skill);
    // The update check may report after the page is gone, so nothing of `this` may be used before
    // this token has been tested.
    std::weak_ptr<bool> page_alive = alive_;
    auto configure_update_button = [this, page_alive, s, sid, weak_btn, weak_update, weak_status, weak_progress,
                                    weak_card](const Dict& result) {
        try {
            if (!page_alive.lock()) return;
            auto host = weak_card.lock();
            auto select = weak_btn.lock();
            auto button = weak_update.lock();
            // A reused card stays while its buttons are replaced, so a late report for the skill
            // shown before finds dead buttons and changes nothing. Testing the card alone would
            // let it through.
            if (!alive(weak_card) || !alive(weak_btn) || !alive(weak_update)) return;
            // An update done in this session outranks the result: even with "available" false the
            // button shows, as updated and disabled.
            const bool updated = actions_->updated_this_session(sid);
            const bool available = updated || pavo_base::truthy(result.get("available"));
            host->grid_columnconfigure(2, {{"minsize", 160}});
            if (!available) {
                button->pack_forget();
                select->configure({{"width", 88}});
                return;
            }
            select->configure({{"width", 72}});
            if (updated) {
                style_updated_button(button);
            } else {
                style_update_button(button);
                auto select_fn = [this](const std::string& key) { ops.toggle_skill(key, nullptr, nullptr); };
                button->configure(
                    {{"command", ctk::Command([this, s, weak_card, weak_update, weak_status, weak_progress, select_fn] {
                          actions_->download(pavo_base::SharedDict(s),
                                             card_view(weak_card.lock(), weak_update.lock(), weak_status.lock(),
                                                       weak_progress.lock(), select_fn),
                                             true);
                      })}});
            }
            // An unpacked widget has no manager. The function may run twice for a card, first on a
            // stored result and then on the reported one, and the second run leaves a packed
            // button in its place.
            if (button->winfo_manager().empty()) button->pack({{"side", "left"}, {"padx", ctk::Pad{6, 0}}});
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "a card without its update button is left as it is");
        }
    };
    // The cases go from the surest knowledge to the least: updated in this session, then a direct
    // download, then a stored result. The first two return without asking; the `false` here does
    // not count, since the session test inside overrides it.
    if (actions_->updated_this_session(sid)) return configure_update_button(Dict{{"available", false}});
    if (direct) return configure_update_button(Dict{{"available", true}});
    if (cached) configure_update_button(*cached);
    else try {
            update_btn->pack_forget();
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    // Reached by GitHub skills only, also when a stored result was shown, so the answer can still
    // change the card.
    actions_->check_update(shallow(skill), configure_update_button);
}

// The action of a skill that is not local: one button that starts the download. The `select`
// handed along becomes the command of that same button once bind_select is called.
void SkillsCatalogPage::download_actions(const Dict& skill, CardSlot& slot) {
    ctk::CTkFrame& action_box = *slot.action_box;
    auto [status, progress] = status_widgets(slot);
    auto btn = ctk::CTkButton::create(action_box, {{"text", std::string(DOWNLOAD_TEXT)},
                                                   {"width", 88},
                                                   {"height", 28},
                                                   {"corner_radius", 14},
                                                   {"fg_color", "transparent"},
                                                   {"hover_color", color(CARD4)},
                                                   {"border_width", 1},
                                                   {"border_color", color(BORDER)},
                                                   {"text_color", color(AMBER)},
                                                   {"font", palette::font(10, "bold")}});
    std::weak_ptr<ctk::CTkButton> weak_btn = btn;
    std::weak_ptr<ctk::CTkLabel> weak_status = status;
    std::weak_ptr<ctk::CTkProgressBar> weak_progress = progress;
    std::weak_ptr<ctk::CTkFrame> weak_card = slot.card;
    const Dict s = shallow(skill);
    btn->configure({{"command", ctk::Command([this, s, weak_card, weak_btn, weak_status, weak_progress] {
                         // After the download the button selects the skill.
                         auto select = [this, weak_btn](const std::string& key) {
                             ops.toggle_skill(key, weak_btn.lock(), nullptr);
                         };
                         actions_->download(pavo_base::SharedDict(s),
                                            card_view(weak_card.lock(), weak_btn.lock(), weak_status.lock(),
                                                      weak_progress.lock(), select),
                                            false);
                     })}});
    btn->pack({{"anchor", "e"}});
}

void SkillsCatalogPage::goto_page(const std::string& sec, int total, int new_page) {
    // The total is the one captured when the pager was last specified. With a total of 0 the upper
    // bound is max(0, -1) = 0, so the range stays valid.
    new_page = std::clamp(new_page, 0, std::max(0, total - 1));
    if (new_page == page(sec)) return;
    tip_.hide();
    // Stored before the redraw, because render_category_skills reads the page number back when it
    // draws.
    set_page(sec, new_page);
    // The section's frame stays and is drawn again with its widgets reused.
    if (content_cache_.count(sec)) stale_sections_.insert(sec);
    // While no section is current refit_cards does nothing, so it cannot redraw the old page in
    // between.
    current_section_.reset();
    if (sec == SEARCH_SECTION) ops.apply_skill_search();
    else ops.show_skill_section(sec);
}

} // namespace pavo_app::skills_page::store
