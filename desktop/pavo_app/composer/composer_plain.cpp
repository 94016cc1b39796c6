// The window's own composer, which stands when the composer extension is not
// installed: the input box, the attach button, a notice where the access
// menu would be, the model and agent menus and the send button. It binds no
// keys (Return breaks the line; only the button sends) and shows no pause.
#include "pavo_app/composer/composer.h"
#include "pavo_app/composer/composer_look.h"

#include <array>
#include <utility>
#include <string_view>
#include <vector>

#include "pavo_app/attachments/attachments.h"
#include "pavo_app/look/internal.h"
#include "pavo_ui/palette.h"
#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_state/refs.h"
#include "tk/tk.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::composer {
using pavo_app::look::S;
using pavo_state::AccountState;
using pavo_state::Attachment;
using pavo_state::AttachmentRef;
using pavo_state::StateRef;

namespace {
// The texts are both what the menu shows and what model_changed receives. The first entry is also
// the one build_plain shows when the state names no model, so a renamed entry has to be changed
// there too.
constexpr std::array<std::string_view, 4> PLAIN_MODELS{"DeepSeek", "GLM-5.3", "Qwen", "Kimi"};
// As with the models, the picked text goes to agent_changed unaltered, and "Codex" is repeated in
// build_plain as the choice shown for an empty agent.
constexpr std::array<std::string_view, 3> PLAIN_AGENTS{"Codex", "OpenCode", "Hermes"};
// The plain composer's row of attachment cards shows this many; the rest wait.
constexpr std::size_t kPlainChips = 8;
// The limit on a card's name, applied through cp_slice. A longer name is cut without an ellipsis:
// of 30 characters the first 24 are shown.
constexpr std::size_t kPlainChipName = 24;

// The option menu takes a vector of owned strings, so the views are copied into one.
template <size_t N>
std::vector<std::string> values_of(const std::array<std::string_view, N>& values) {
    // The iterators don't convert to strings, so the braces pick the vector's range constructor.
    // That one builds each string explicitly from its view, which is needed because a string_view
    // doesn't turn into a std::string implicitly.
    return {values.begin(), values.end()};
}
} // namespace

// Builds from the outside in, since each widget needs its parent: the holder in row 1 of the page,
// then the attachment row above the card, then the text box above the control row inside the card.
// The buttons look up their action when clicked, so an action that is not set makes the click do
// nothing.
void Composer::build_plain(ctk::CTkFrame& content) {
    plain_ = true;
    content_path_ = content.path();
    std::string model, agent;
    {
        // The two texts are copied out and the StateRef ends with this block, so no reference into
        // the state is held while the widgets are built.
        const StateRef state = services_.state();
        model = state.text(&AccountState::active_model);
        agent = state.text(&AccountState::active_agent);
    }
    auto holder = ctk::CTkFrame::create(content, {{"fg_color", "transparent"}});
    holder->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}, {"padx", 86}, {"pady", ctk::Pad{0, 16}}});
    // The weight gives the holder's whole width to its one column; with sticky "ew" the card then
    // widens with the page.
    holder->grid_columnconfigure(0, {{"weight", 1}});
    // Kept in a member because render_plain_chips later fills this row, hides it and shows it
    // again.
    file_bar_ = ctk::CTkFrame::create(*holder, {{"fg_color", "transparent"}});
    file_bar_->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"pady", ctk::Pad{0, 4}}});
    card_ = ctk::CTkFrame::create(*holder, {{"fg_color", S(palette::CARD2)},
                                            {"corner_radius", 16},
                                            {"border_width", 1},
                                            {"border_color", S(palette::BORDER)}});
    card_->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}});
    card_->grid_columnconfigure(0, {{"weight", 1}});
    ctk::CTkFrame& card = *card_;

    input_ = ctk::CTkTextbox::create(card, {{"height", 72},
                                            {"fg_color", S(palette::CARD2)},
                                            {"text_color", S(palette::TEXT)},
                                            {"border_width", 0},
                                            {"corner_radius", 0},
                                            {"font", palette::font(12)},
                                            {"wrap", "word"}});
    // The box spans the columns of the control row beneath it, so the widths of the buttons and
    // menus don't narrow the text.
    input_->grid(
        {{"row", 0}, {"column", 0}, {"columnspan", 8}, {"sticky", "ew"}, {"padx", 14}, {"pady", ctk::Pad{12, 4}}});
    // Both calls return at once when input_ is null, so they come after the box is created. Each
    // puts a binding tag ahead of the box's own bindings, where it can stop a key or a drag before
    // Tk's text handling sees it.
    refuse_keys_while_hidden();
    select_only_drags_begun_in_box();
    // Captures by reference, which holds because it is called only within this method. The command
    // it is given outlives the call and must not refer to locals; those passed below capture only
    // this.
    auto row_button = [&](const char* text, int width, std::string_view colour, std::function<void()> command) {
        return ctk::CTkButton::create(card, {{"text", text},
                                             {"width", width},
                                             {"height", 30},
                                             {"corner_radius", 9},
                                             {"fg_color", "transparent"},
                                             {"hover_color", S(palette::CARD3)},
                                             {"text_color", S(colour)},
                                             {"command", ctk::Command(std::move(command))}});
    };
    row_button("＋", 32, palette::TEXT2, [this] {
        if (actions_.add_file) actions_.add_file();
    })->grid({{"row", 1}, {"column", 0}, {"padx", ctk::Pad{12, 4}}, {"pady", ctk::Pad{0, 12}}, {"sticky", "w"}});
    row_button("🛡  请求批准⌄", 118, palette::ORANGE, [this] {
        services_.toast("权限设置将在菜单中打开");
    })->grid({{"row", 1}, {"column", 1}, {"padx", 4}, {"pady", ctk::Pad{0, 12}}, {"sticky", "w"}});
    ctk::CTkLabel::create(card, {{"text", ""}, {"width", 1}})->grid({{"row", 1}, {"column", 2}, {"sticky", "ew"}});

    // Both menus share this look and differ in values, width and command. The command is called
    // with the picked text, not its position.
    auto menu = [&](std::vector<std::string> values, int width, std::function<void(const std::string&)> command) {
        return ctk::CTkOptionMenu::create(card, {{"values", std::move(values)},
                                                 {"width", width},
                                                 {"height", 30},
                                                 {"fg_color", S(palette::CARD3)},
                                                 {"button_color", S(palette::CARD3)},
                                                 {"button_hover_color", S(palette::CARD4)},
                                                 {"dropdown_fg_color", S(palette::CARD2)},
                                                 {"text_color", S(palette::TEXT2)},
                                                 {"command", ctk::ValueCommand(std::move(command))}});
    };
    model_menu_ = menu(values_of(PLAIN_MODELS), 110, [this](const std::string& v) {
        if (actions_.model_changed) actions_.model_changed(v);
    });
    // The fallback is for display only: an empty model in the state shows as "DeepSeek", and this
    // method writes nothing back.
    model_menu_->set(model.empty() ? "DeepSeek" : model);
    model_menu_->grid({{"row", 1}, {"column", 3}, {"padx", 4}, {"pady", ctk::Pad{0, 12}}, {"sticky", "e"}});
    agent_menu_ = menu(values_of(PLAIN_AGENTS), 120, [this](const std::string& v) {
        if (actions_.agent_changed) actions_.agent_changed(v);
    });
    agent_menu_->set(agent.empty() ? "Codex" : agent);
    agent_menu_->grid({{"row", 1}, {"column", 4}, {"padx", 4}, {"pady", ctk::Pad{0, 12}}, {"sticky", "e"}});

    send_btn_ = ctk::CTkButton::create(card, {{"text", "↑"},
                                              {"width", 34},
                                              {"height", 32},
                                              {"corner_radius", 10},
                                              {"fg_color", std::string(look::PLAIN_SEND)},
                                              {"hover_color", std::string(look::PLAIN_SEND_HOVER)},
                                              {"text_color", std::string(look::PLAIN_SEND_TEXT)},
                                              {"command", ctk::Command([this] {
                                                   // The action gets no argument, so the draft is not
                                                   // handed over with the click.
                                                   if (actions_.send) actions_.send();
                                               })}});
    send_btn_->grid({{"row", 1}, {"column", 5}, {"padx", ctk::Pad{4, 12}}, {"pady", ctk::Pad{0, 12}}, {"sticky", "e"}});
    action_state_ = "send";
    // The draft of the page that went is typed on here.
    if (!kept_draft_.empty()) input_->insert("1.0", std::exchange(kept_draft_, {}));
    // Comes after file_bar_ is created, since the attachment cards are children of that row.
    render_file_chips();
}

// The plain composer's attachment cards: one per record of the conversation
// (the first eight), each with its name, a line of kind, size and status in
// the status colour, and the summary and remove buttons. The row leaves the
// composer while the conversation has no attachment.
void Composer::render_plain_chips() {
    // Both lists are emptied before anything can fail or return early, so they never keep entries
    // from an earlier drawing.
    chip_texts_.clear();
    notice_lines_.clear();
    pavo_state::RefList<Attachment> records;
    // If the action throws, records stays empty and the method goes on as for a conversation
    // without attachments: the row is hidden and the composer remains usable.
    try {
        if (actions_.attachment_records) records = actions_.attachment_records();
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "the composer shows no attachment cards");
    }
    if (records.size() == 0) {
        // Tk's "grid remove" takes the row off the layout but remembers its options, unlike "grid
        // forget".
        tk::try_call({"grid", "remove", file_bar_->path()});
        return;
    }
    // Gridding without options brings the row back with the remembered place, alignment and
    // padding from build_plain. On a row that is already shown it changes nothing.
    tk::call({"grid", file_bar_->path()});
    auto button = [](ctk::CTkFrame& chip, const char* text, ctk::Command command) {
        return ctk::CTkButton::create(chip, {{"text", text},
                                             {"width", 42},
                                             {"height", 22},
                                             {"corner_radius", 7},
                                             {"fg_color", "transparent"},
                                             {"hover_color", S(palette::CARD3)},
                                             {"text_color", S(palette::MUTED)},
                                             {"command", std::move(command)}});
    };
    // Serves as the grid column of the next card and as the count of cards drawn so far.
    int column = 0;
    for (const AttachmentRef record : records) {
        // With ten records, columns 0 to 7 are filled and the loop stops at the ninth record, when
        // column is 8.
        if (static_cast<std::size_t>(column) == kPlainChips) break;
        auto chip = ctk::CTkFrame::create(*file_bar_, {{"fg_color", S(palette::CARD)},
                                                       {"corner_radius", 10},
                                                       {"border_width", 1},
                                                       {"border_color", S(palette::BORDER)}});
        chip->grid({{"row", 0}, {"column", column++}, {"padx", ctk::Pad{0, 6}}, {"pady", 4}, {"sticky", "w"}});
        std::string name(pavo_base::strip(record.text(&Attachment::file_name)).empty()
                             ? std::string("附件")
                             : record.text(&Attachment::file_name));
        name = std::string(pavo_base::cp_slice(name, 0, kPlainChipName));
        // Records the name as the card shows it, already cut, not the full file name.
        chip_texts_.push_back(name);
        ctk::CTkLabel::create(*chip,
                              {{"text", name}, {"font", palette::font(9, "bold")}, {"text_color", S(palette::TEXT2)}})
            ->grid({{"row", 0},
                    {"column", 0},
                    {"columnspan", 2},
                    {"sticky", "w"},
                    {"padx", 10},
                    {"pady", ctk::Pad{7, 1}}});
        // The status chooses the colour of the detail line, whose text is taken from the same
        // record.
        const std::string status = attachments::status_of(record);
        ctk::CTkLabel::create(*chip, {{"text", attachments::detail_text(record)},
                                      {"font", palette::font(8)},
                                      {"text_color", S(attachments::status_colour(status))}})
            ->grid({{"row", 1}, {"column", 0}, {"columnspan", 2}, {"sticky", "w"}, {"padx", 10}});
        // The buttons are clicked long after this loop, so they capture their own copy of the id
        // and not the record reference.
        const std::string id = record.text(&Attachment::file_id);
        // Only the label depends on the kind of file; media and documents call the same action.
        button(*chip, attachments::is_media(record) ? "信息" : "摘要", [this, id] {
            if (actions_.show_attachment_summary) actions_.show_attachment_summary(id);
        })->grid({{"row", 2}, {"column", 0}, {"padx", ctk::Pad{6, 0}}, {"pady", ctk::Pad{1, 5}}});
        // The click only reports the id. The card itself stays until the row is drawn again.
        button(*chip, "删除", [this, id] {
            if (actions_.delete_attachment) actions_.delete_attachment(id);
        })->grid({{"row", 2}, {"column", 1}, {"padx", ctk::Pad{0, 6}}, {"pady", ctk::Pad{1, 5}}});
    }
}

} // namespace pavo_app::composer
