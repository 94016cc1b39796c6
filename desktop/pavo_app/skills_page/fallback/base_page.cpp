/*
 * Builds the fallback skills page from scratch for one section at a time. show_skill_section
 * stores the section id, empties the content area, lays out the section list and a new scrollable
 * column, and render_skill_section then fills that column according to the stored id. The render
 * methods share skill_main_ and take the first free grid row as an argument, so they may run only
 * once the column exists. Widgets keep no state of their own for the page: selection, files, model
 * and agent are read from the window's conversation on each build, and a change shows after the
 * next one. Button commands capture `this`, so the page object has to outlive its widgets.
 */
#include "pavo_app/skills_page/fallback/base_page.h"

#include <algorithm>
#include <filesystem>

#include "pavo_app/window/chrome.h"
#include "pavo_app/composer/composer.h"
#include "pavo_app/look/internal.h"
#include "pavo_ui/palette.h"
#include "pavo_app/skills_page/fallback/catalog.h"
#include "pavo_state/refs.h"

using pavo_base::Dict, pavo_base::Value;
using pavo_state::AccountState;

namespace palette = pavo_ui::palette;

namespace pavo_app::skills_page::fallback {
using look::S;
using pavo_base::text_of;

// The ids are keys: render_skill_section compares them with literals to choose the content, so an
// id renamed here must be renamed there too, or its section falls through to the placeholder rows.
// Labels serve both as button text and as the page heading.
const std::array<SkillSection, 8> SKILL_SECTIONS{{{"skills", "技能", "✣"},
                                                  {"prompts", "Prompt 模板", "⌘"},
                                                  {"files", "文件资料库", "▱"},
                                                  {"mcp", "MCP 服务器", "⌁"},
                                                  {"plugins", "插件管理", "✜"},
                                                  {"model", "模型设置", "▤"},
                                                  {"usage", "使用统计", "▥"},
                                                  {"guide", "引导", "↗"}}};
const std::array<std::string_view, 3> PLACEHOLDER_ITEMS{"功能入口", "配置项", "导入 / 导出"};

namespace {

// The first `n` characters of a UTF-8 text (no ellipsis).
std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t at = 0;
    // Each round takes one lead byte and then its continuation bytes (those of the form 10xxxxxx),
    // so the cut never falls inside a well-formed character. For "技能", six bytes, n = 1 stops at
    // byte 3 and returns "技". A text shorter than `n` comes back whole, and an empty one stays
    // empty.
    for (std::size_t count = 0; at < text.size() && count < n; ++count) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

// A label packed at the left of a row: the row's title.
void row_title(ctk::CTkFrame& row, const std::string& text) {
    // The title is packed, and Tk does not let one container manage its children with both pack
    // and grid. Anything else put straight into such a row has to be packed as well.
    ctk::CTkLabel::create(row, {{"text", text}, {"font", palette::font(11, "bold")}, {"text_color", S(palette::TEXT2)}})
        ->pack({{"side", "left"}, {"padx", 16}, {"pady", 14}});
}

// A button packed at the right of a row.
void row_button(ctk::CTkFrame& row, const char* text, int width, ctk::Command command) {
    ctk::CTkButton::create(row, {{"text", text},
                                 {"width", width},
                                 {"height", 30},
                                 {"corner_radius", 9},
                                 {"fg_color", S(palette::CARD2)},
                                 {"hover_color", S(palette::CARD3)},
                                 {"command", std::move(command)}})
        ->pack({{"side", "right"}, {"padx", 14}});
}

} // namespace

// `add_file` may be empty; the button that uses it tests it before the call.
BaseSkillsPage::BaseSkillsPage(BasePageWindow window, std::function<void()> add_file)
    : window_(window), add_file_(std::move(add_file)) {}

void BaseSkillsPage::build() {
    window::ConversationAccess& conversation = window_.conversation();
    // A list that already has entries is left alone, so the catalog is loaded only into an empty
    // one. No widget is made here; drawing starts with show_skill_section.
    if (conversation.skills().empty())
        conversation.set_skills(load_skill_catalog(catalog_folders(conversation.state_paths().app_dir)));
}

void BaseSkillsPage::show_skill_section(const std::string& section) {
    // Stored before anything is drawn, because render_skill_section takes no argument and reads
    // the section from this member.
    skill_section_ = section;
    window_.pages().set_page("skills"); // the window's page and the sidebar's "技能" marked
    // The old page has to go before the new frames are made, since both live in the same content
    // area.
    window_.pages().clear_content();

    auto outer = window::page_outer_frame(window_.owner().chrome().content());

    // The section list sits in column 0 of the outer frame and the scrollable main column in
    // column 1. The list sticks to "nsw", so it fills the height but does not grow sideways.
    auto side =
        ctk::CTkFrame::create(*outer, {{"width", 230}, {"fg_color", S(palette::SIDEBAR)}, {"corner_radius", 18}});
    side->grid({{"row", 0}, {"column", 0}, {"sticky", "nsw"}, {"padx", ctk::Pad{10, 0}}, {"pady", 10}});
    // Its buttons are packed: both propagations off keep the width of 230.
    side->grid_propagate(false);
    side->pack_propagate(false);
    ctk::CTkButton::create(*side, {{"text", "‹  返回工作区"},
                                   {"anchor", "w"},
                                   {"height", 34},
                                   {"corner_radius", 8},
                                   {"fg_color", "transparent"},
                                   {"hover_color", S(palette::CARD3)},
                                   {"text_color", S(palette::MUTED)},
                                   {"command", ctk::Command([this] { window_.extensions().slots.show_chat(); })}})
        ->pack({{"fill", "x"}, {"padx", 10}, {"pady", ctk::Pad{12, 18}}});
    // One button per section, in table order. The one whose id equals `section` gets the raised
    // fill and the brighter text: for "files" that is the third button, while the other seven stay
    // transparent and muted.
    for (const SkillSection& s : SKILL_SECTIONS) {
        const bool current = s.id == section;
        // The command holds its own copy of the id as a string, since it runs long after this loop
        // has ended. A click goes through show_skill_section again, so the marking is never
        // updated in place but comes out right in the rebuilt list.
        ctk::CTkButton::create(*side, {{"text", S(s.icon) + "  " + S(s.label)},
                                       {"anchor", "w"},
                                       {"height", 34},
                                       {"corner_radius", 8},
                                       {"fg_color", current ? S(palette::CARD3) : std::string("transparent")},
                                       {"hover_color", S(palette::CARD3)},
                                       {"text_color", current ? S(palette::TEXT2) : S(palette::MUTED)},
                                       {"command", ctk::Command([this, id = S(s.id)] { show_skill_section(id); })}})
            ->pack({{"fill", "x"}, {"padx", 10}, {"pady", 2}});
    }

    // Replaces the handle to the previous page's column. From here on the render methods draw into
    // the new one, which is why they are called last.
    skill_main_ = ctk::CTkScrollableFrame::create(*outer, {{"fg_color", "transparent"}, {"corner_radius", 0}});
    skill_main_->grid({{"row", 0}, {"column", 1}, {"sticky", "nsew"}, {"padx", 40}, {"pady", 34}});
    // Cards and rows are gridded with sticky "ew"; without a weight on column 0 they would not
    // stretch to the full width of the page.
    skill_main_->grid_columnconfigure(0, {{"weight", 1}});
    render_skill_section();
}

void BaseSkillsPage::render_skill_section() {
    // The search yields only the heading; the content is chosen further down by comparing the id
    // itself. An id that is not in the table therefore gets the heading "技能" but not the skill
    // cards.
    const auto* known = std::find_if(SKILL_SECTIONS.begin(), SKILL_SECTIONS.end(),
                                     [&](const SkillSection& s) { return s.id == skill_section_; });
    const std::string title = known != SKILL_SECTIONS.end() ? S(known->label) : std::string("技能");
    ctk::CTkLabel::create(*skill_main_,
                          {{"text", title}, {"font", palette::font(24, "bold")}, {"text_color", S(palette::TEXT)}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
    ctk::CTkLabel::create(*skill_main_, {{"text", "旧版 Pavo 的能力逐步接入这里，沿用现在的设计风格。"},
                                         {"font", palette::font(11)},
                                         {"text_color", S(palette::MUTED)}})
        ->grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"pady", ctk::Pad{12, 20}}});
    // Heading and note occupy rows 0 and 1, hence the 2 passed to each renderer. The ids "mcp",
    // "plugins", "usage" and "guide" match none of these tests and reach the placeholder rows, as
    // does an unknown id.
    if (skill_section_ == "skills") return render_skills(2);
    if (skill_section_ == "files") return render_files(2);
    if (skill_section_ == "prompts") return render_prompts(2);
    if (skill_section_ == "model") return render_model(2);
    placeholder(title, 2);
}

void BaseSkillsPage::render_skills(int row) {
    // Text only: the search over the skills belongs to the skill store's page.
    ctk::CTkEntry::create(*skill_main_, {{"placeholder_text", "搜索技能..."},
                                         {"height", 42},
                                         {"corner_radius", 10},
                                         {"fg_color", S(palette::CARD2)},
                                         {"border_color", S(palette::BORDER)},
                                         {"text_color", S(palette::TEXT)}})
        ->grid({{"row", row}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{0, 18}}});
    const pavo_base::List skills = window_.conversation().skills(); // shares: the list may be replaced meanwhile
    ctk::CTkLabel::create(*skill_main_, {{"text", "Plugin 技能  " + std::to_string(skills.size())},
                                         {"font", palette::font(10, "bold")},
                                         {"text_color", S(palette::TEXT2)}})
        ->grid({{"row", row + 1}, {"column", 0}, {"sticky", "w"}, {"pady", ctk::Pad{0, 8}}});
    // With `row` = 2 the search box is in row 2, the count in row 3 and the first card in row 4.
    // The row advances only for entries that are dicts; others get no card and leave no gap,
    // though the count above includes them.
    int at = row + 2;
    for (const Value& sk : skills)
        if (const Dict* record = sk.if_dict()) skill_card(at++, *record);
}

// Lays a card out in four columns: the glyph, the name above the description, the plug-in label
// and the select button. Whether the skill counts as selected is looked up afresh for each card by
// its id text, so skills that share an id are shown selected together.
void BaseSkillsPage::skill_card(int row, const Dict& sk) {
    const std::string sid = text_of(sk.get("id"));
    const std::vector<std::string> chosen =
        window_.conversation().app_state().shown_texts(&AccountState::selected_skills);
    const bool selected = std::find(chosen.begin(), chosen.end(), sid) != chosen.end();

    auto card = ctk::CTkFrame::create(*skill_main_, {{"fg_color", S(palette::CARD)},
                                                     {"corner_radius", 11},
                                                     {"border_width", 1},
                                                     {"border_color", S(palette::BORDER_SOFT)}});
    card->grid({{"row", row}, {"column", 0}, {"sticky", "ew"}, {"pady", 4}});
    // The text column takes the spare width, which keeps the label and the button at the right
    // edge of the card.
    card->grid_columnconfigure(1, {{"weight", 1}});
    ctk::CTkLabel::create(*card,
                          {{"text", "◇"}, {"width", 42}, {"font", palette::font(11)}, {"text_color", S(palette::DIM)}})
        ->grid({{"row", 0}, {"column", 0}, {"rowspan", 2}, {"padx", ctk::Pad{14, 4}}, {"pady", 12}});
    ctk::CTkLabel::create(
        *card,
        {{"text", text_of(sk.get("name"))}, {"font", palette::font(11, "bold")}, {"text_color", S(palette::TEXT2)}})
        ->grid({{"row", 0}, {"column", 1}, {"sticky", "w"}, {"pady", ctk::Pad{12, 0}}});
    // The limit of 88 counts characters, not bytes, so a Chinese description keeps as many
    // characters as an English one and is not cut inside a character.
    ctk::CTkLabel::create(*card, {{"text", first_chars(text_of(sk.get("desc")), 88)},
                                  {"font", palette::font(9)},
                                  {"text_color", S(palette::MUTED)}})
        ->grid({{"row", 1}, {"column", 1}, {"sticky", "w"}, {"pady", ctk::Pad{0, 12}}});
    // The default "Plugin" applies only when the key is missing; a key that is present is shown by
    // its own text, whatever that is.
    const std::string group = sk.contains("plugin") ? text_of(sk.get("plugin")) : std::string("Plugin");
    ctk::CTkLabel::create(*card,
                          {{"text", group}, {"font", palette::font(9, "bold")}, {"text_color", S(palette::MUTED)}})
        ->grid({{"row", 0}, {"column", 2}, {"padx", 10}});
    // Label and both colours follow `selected` together, while the command is the same in either
    // state because toggle_skill works out the direction itself. The radius of 15 is half the
    // height of 30, which makes the button a pill. `sid` is captured by value, as the click comes
    // after this method has returned.
    ctk::CTkButton::create(*card, {{"text", selected ? "已选" : "选择"},
                                   {"width", 68},
                                   {"height", 30},
                                   {"corner_radius", 15},
                                   {"fg_color", selected ? S(palette::CARD3) : S(palette::ACCENT)},
                                   {"hover_color", selected ? S(palette::CARD4) : S(palette::ACCENT_HOVER)},
                                   {"command", ctk::Command([this, sid] { toggle_skill(sid); })}})
        ->grid({{"row", 0}, {"column", 3}, {"rowspan", 2}, {"padx", 12}});
}

// The order matters: the state changes first, so that save_state writes the new selection and the
// rebuilt cards read it. The rebuild is what turns "选择" into "已选", since no existing button is
// altered. It opens "skills" whichever section was showing before.
void BaseSkillsPage::toggle_skill(const std::string& sid) {
    window_.conversation().app_state().toggle_text(&AccountState::selected_skills, sid);
    window_.conversation().save_state();
    show_skill_section("skills");
}

// Only fills the box: nothing here sends the prompt or saves the state.
void BaseSkillsPage::apply_prompt(const std::string& text) {
    window_.extensions().slots.show_chat();
    window_.composer().set_text(text);
}

// Returns the frame already placed in the main column but without children. Callers pack a title
// at the left and a button or a value at the right, so the frame must not have its children
// gridded.
std::shared_ptr<ctk::CTkFrame> BaseSkillsPage::row_frame(int row) {
    auto frame = ctk::CTkFrame::create(*skill_main_, {{"fg_color", S(palette::CARD)},
                                                      {"corner_radius", 10},
                                                      {"border_width", 1},
                                                      {"border_color", S(palette::BORDER_SOFT)}});
    frame->grid({{"row", row}, {"column", 0}, {"sticky", "ew"}, {"pady", 5}});
    return frame;
}

// Each row's command owns a string copy of its prompt, so the text filled in is exactly the title
// shown in that row.
void BaseSkillsPage::render_prompts(int row) {
    for (std::string_view prompt : PROMPTS) {
        auto frame = row_frame(row++);
        row_title(*frame, S(prompt));
        row_button(*frame, "填入", 68, [this, text = S(prompt)] { apply_prompt(text); });
    }
}

void BaseSkillsPage::render_files(int row) {
    pavo_state::StateRef state = window_.conversation().app_state();
    // Unlike the rows built by row_frame, this card grids its children: title and path one above
    // the other in column 0, the button in column 1. With `row` = 2 it takes row 2 and the file
    // cards start at row 3.
    auto workspace = ctk::CTkFrame::create(*skill_main_, {{"fg_color", S(palette::CARD)},
                                                          {"corner_radius", 12},
                                                          {"border_width", 1},
                                                          {"border_color", S(palette::BORDER)}});
    workspace->grid({{"row", row++}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{0, 18}}});
    workspace->grid_columnconfigure(0, {{"weight", 1}});
    ctk::CTkLabel::create(
        *workspace, {{"text", "当前工作区"}, {"font", palette::font(11, "bold")}, {"text_color", S(palette::TEXT2)}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"padx", 18}, {"pady", ctk::Pad{14, 0}}});
    ctk::CTkLabel::create(*workspace, {{"text", state.text(&AccountState::workspace_path)},
                                       {"font", palette::font(9)},
                                       {"text_color", S(palette::MUTED)}})
        ->grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"padx", 18}, {"pady", ctk::Pad{4, 14}}});
    // Spanning both rows centres the button vertically beside the title and the path.
    ctk::CTkButton::create(*workspace, {{"text", "＋ 添加文件"},
                                        {"width", 110},
                                        {"height", 30},
                                        {"corner_radius", 9},
                                        {"fg_color", S(palette::CARD2)},
                                        {"hover_color", S(palette::CARD3)},
                                        {"command", ctk::Command([this] {
                                             // The command does not redraw the page after the
                                             // callback returns, so a newly added file gets its
                                             // card only when the section is built again.
                                             if (add_file_) add_file_();
                                         })}})
        ->grid({{"row", 0}, {"column", 1}, {"rowspan", 2}, {"padx", 18}});
    // A card a file, by its name: the files are not read or indexed here.
    for (const std::string& file : state.shown_texts(&AccountState::files)) {
        auto card = ctk::CTkFrame::create(*skill_main_, {{"fg_color", S(palette::CARD)},
                                                         {"corner_radius", 10},
                                                         {"border_width", 1},
                                                         {"border_color", S(palette::BORDER_SOFT)}});
        card->grid({{"row", row++}, {"column", 0}, {"sticky", "ew"}, {"pady", 4}});
        // Only the last part of the path is shown: "/work/a/notes.txt" reads "notes.txt". Files of
        // the same name in different folders therefore look alike here, although each has its own
        // card.
        row_title(*card, std::filesystem::path(file).filename().string());
        ctk::CTkLabel::create(
            *card, {{"text", "待接入实时读取 / 索引"}, {"font", palette::font(9)}, {"text_color", S(palette::MUTED)}})
            ->pack({{"side", "right"}, {"padx", 16}});
    }
}

// Shows values without any control to change them. Model and agent are read from the state at the
// time of the build; the third row's value is a fixed text.
void BaseSkillsPage::render_model(int row) {
    pavo_state::StateRef state = window_.conversation().app_state();
    // The values are held as strings in this array, and the labels are string literals, so the
    // loop can bind to both by reference.
    const std::pair<const char*, std::string> rows[] = {{"当前模型", state.text(&AccountState::active_model)},
                                                        {"当前 Agent", state.text(&AccountState::active_agent)},
                                                        {"Provider 隔离", "后续接旧逻辑"}};
    for (const auto& [label, value] : rows) {
        auto frame = row_frame(row++);
        row_title(*frame, label);
        ctk::CTkLabel::create(*frame, {{"text", value}, {"font", palette::font(10)}, {"text_color", S(palette::MUTED)}})
            ->pack({{"side", "right"}, {"padx", 16}});
    }
}

// Every section without content gets the same three row titles; only the text at the right
// differs, as it starts with the section's heading. For "mcp" the rows 2 to 4 each end in "MCP 服务器
// 占位，后续接旧功能". A section that gains real content needs its own test in render_skill_section ahead
// of this call.
void BaseSkillsPage::placeholder(const std::string& title, int row) {
    for (std::string_view item : PLACEHOLDER_ITEMS) {
        auto frame = row_frame(row++);
        row_title(*frame, S(item));
        ctk::CTkLabel::create(
            *frame,
            {{"text", title + " 占位，后续接旧功能"}, {"font", palette::font(10)}, {"text_color", S(palette::MUTED)}})
            ->pack({{"side", "right"}, {"padx", 16}});
    }
}

} // namespace pavo_app::skills_page::fallback
