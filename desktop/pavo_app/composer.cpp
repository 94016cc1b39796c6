#include "pavo_app/composer.h"

#include "pavo_app/attachments.h"
#include "pavo_app/internal.h"
#include "pavo_app/palette.h"
#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/agent_runtime_manager.h"
#include "pavo_runtime/app_state_lock.h"
#include "tk/tk.h"

#include <algorithm>

namespace pavo_app {
using namespace detail;

Composer::Composer(WindowServices services, Actions actions)
    : services_(std::move(services)), actions_(std::move(actions)) {}

void Composer::build(ctk::CTkFrame& content) {
    auto holder = ctk::CTkFrame::create(content, {{"fg_color", "transparent"}});
    holder->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{10, 0}}});
    holder->grid_columnconfigure(0, {{"weight", 1}});
    // Chips of the conversation's attachments go above the input card.
    // The row is placed only while there are chips: empty, it takes no height.
    chips_ = ctk::CTkFrame::create(*holder, {{"fg_color", "transparent"}, {"height", 1}});
    auto card = ctk::CTkFrame::create(
        *holder, {{"fg_color", S(CARD2)}, {"corner_radius", 16}, {"border_width", 1}, {"border_color", S(BORDER)}});
    card->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}});
    card->grid_columnconfigure(2, {{"weight", 1}});
    input_ = ctk::CTkTextbox::create(*card, {{"height", kInputMinHeight},
                                             {"fg_color", S(CARD2)},
                                             {"text_color", S(TEXT)},
                                             {"border_width", 0},
                                             {"corner_radius", 0},
                                             {"font", F(12)},
                                             {"wrap", "word"},
                                             // The box grows with its text up to a bound, then
                                             // scrolls; no scrollbar comes and goes to re-wrap it.
                                             {"activate_scrollbars", false}});
    input_->grid(
        {{"row", 0}, {"column", 0}, {"columnspan", 8}, {"sticky", "ew"}, {"padx", 14}, {"pady", ctk::Pad{12, 4}}});
    ctk::CTkButton::create(*card, {{"text", "＋"},
                                   {"width", 32},
                                   {"height", 30},
                                   {"corner_radius", 9},
                                   {"fg_color", "transparent"},
                                   {"hover_color", S(CARD3)},
                                   {"text_color", S(TEXT2)},
                                   {"command", ctk::Command([this] { actions_.add_file(); })}})
        ->grid({{"row", 1}, {"column", 0}, {"padx", ctk::Pad{12, 4}}, {"pady", ctk::Pad{0, 12}}, {"sticky", "w"}});
    ctk::CTkButton::create(*card, {{"text", "🛡  请求批准⌄"},
                                   {"width", 118},
                                   {"height", 30},
                                   {"corner_radius", 9},
                                   {"fg_color", "transparent"},
                                   {"hover_color", S(CARD3)},
                                   {"text_color", S(ORANGE)},
                                   {"command", ctk::Command([this] { services_.toast("权限设置将在菜单中打开"); })}})
        ->grid({{"row", 1}, {"column", 1}, {"padx", 4}, {"pady", ctk::Pad{0, 12}}, {"sticky", "w"}});
    ctk::CTkLabel::create(*card, {{"text", ""}, {"width", 1}})->grid({{"row", 1}, {"column", 2}, {"sticky", "ew"}});
    std::string model, agent;
    {
        pavo_runtime::AppStateLock lock;
        // A state without a choice shows the defaults a new state would have.
        const pavo_base::Dict state = services_.state();
        model = text_of(state.get("active_model", std::string(pavo_model_catalog::DEFAULT_MODEL)));
        agent = text_of(state.get("active_agent", "Codex"));
    }
    std::vector<std::string> models(pavo_model_catalog::MODEL_OPTIONS.begin(), pavo_model_catalog::MODEL_OPTIONS.end());
    std::vector<std::string> agents;
    for (const auto& [id, display] : pavo_runtime::AGENT_DISPLAY) agents.emplace_back(display);
    auto menu_options = [&](std::vector<std::string> values, int width, ctk::ValueCommand command) {
        return ctk::Options{
            {"values", std::move(values)},   {"width", width},           {"height", 30},
            {"fg_color", S(CARD3)},          {"button_color", S(CARD3)}, {"button_hover_color", S(CARD4)},
            {"dropdown_fg_color", S(CARD2)}, {"text_color", S(TEXT2)},   {"command", std::move(command)}};
    };
    model_menu_ = ctk::CTkOptionMenu::create(
        *card,
        menu_options(models, 150, ctk::ValueCommand([this](const std::string& v) { actions_.model_changed(v); })));
    model_menu_->set(model);
    model_menu_->grid({{"row", 1}, {"column", 3}, {"padx", 4}, {"pady", ctk::Pad{0, 12}}, {"sticky", "e"}});
    agent_menu_ = ctk::CTkOptionMenu::create(
        *card,
        menu_options(agents, 120, ctk::ValueCommand([this](const std::string& v) { actions_.agent_changed(v); })));
    agent_menu_->set(agent);
    agent_menu_->grid({{"row", 1}, {"column", 4}, {"padx", 4}, {"pady", ctk::Pad{0, 12}}, {"sticky", "e"}});
    send_btn_ = ctk::CTkButton::create(*card, {{"text", "↑"},
                                               {"width", 34},
                                               {"height", 32},
                                               {"corner_radius", 10},
                                               {"fg_color", "#B0B2B8"},
                                               {"hover_color", "#C4C6CC"},
                                               {"text_color", "#242424"},
                                               {"command", ctk::Command([this] {
                                                    // While the shown conversation runs, the button stops it.
                                                    if (running_) actions_.stop();
                                                    else actions_.send();
                                                })}});
    send_btn_->grid({{"row", 1}, {"column", 5}, {"padx", ctk::Pad{4, 12}}, {"pady", ctk::Pad{0, 12}}, {"sticky", "e"}});
    running_ = false;
    tk::bind_flow(input_->textbox_path(), "<Return>", [this](const tk::Event& e) {
        if (e.state & 1) return tk::Flow::Continue; // Shift+Return: a new line
        actions_.send();
        return tk::Flow::Break;
    });
    for (const char* sequence : {"<KeyRelease>", "<Configure>", "<<Paste>>"})
        tk::bind(
            input_->textbox_path(), sequence, [this](const tk::Event&) { schedule_fit(); }, true);
    tk::bind_flow(input_->textbox_path(), "<Control-n>", [this](const tk::Event&) {
        actions_.new_task();
        return tk::Flow::Break;
    });
}

void Composer::schedule_fit() {
    if (fit_timer_) return;
    fit_timer_ = tk::after_idle([this, alive = alive_] {
        if (!*alive) return;
        fit_timer_ = 0;
        fit_input();
    });
}

void Composer::fit_input() {
    if (!input_ || !input_->exists()) return;
    const std::string box = input_->textbox_path();
    if (tk::call({"winfo", "width", box}).to_int() <= 1) return; // its Configure comes
    const int text_px = static_cast<int>(tk::call({box, "count", "-update", "-ypixels", "1.0", "end"}).to_int());
    const int want = std::clamp(text_px + 8, kInputMinHeight, kInputMaxHeight);
    // The height follows the text only; the width never follows the height,
    // so one pass reaches the fixed point.
    if (want != std::get<int>(input_->cget("height"))) {
        input_->configure({{"height", want}});
        ++fit_changes_;
    }
    input_->see("insert");
}

void Composer::set_chips_shown(bool shown) {
    if (!chips_ || !chips_->exists()) return;
    if (shown) chips_->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"pady", ctk::Pad{0, 4}}});
    else chips_->grid_forget();
}

void Composer::show_chips(const pavo_base::List& records, std::function<void(const std::string&)> remove) {
    if (!chips_ || !chips_->exists()) return;
    for (const std::string& child : chips_->winfo_children()) tk::try_call({"destroy", child});
    std::size_t shown = 0;
    for (const pavo_base::Value& r : records.items()) {
        if (!r.is_dict()) continue;
        const std::string id = text_of(r.get("file_id"));
        const std::string status = text_of(r.get("status"));
        auto chip = ctk::CTkFrame::create(
            *chips_, {{"fg_color", S(CARD)}, {"corner_radius", 10}, {"border_width", 1}, {"border_color", S(BORDER)}});
        chip->pack({{"side", "left"}, {"padx", ctk::Pad{0, 6}}});
        ctk::CTkLabel::create(*chip, {{"text", "●"},
                                      {"text_color", std::string(attachments::status_colour(status))},
                                      {"font", F(10)},
                                      {"width", 14}})
            ->pack({{"side", "left"}, {"padx", ctk::Pad{8, 2}}});
        ctk::CTkLabel::create(*chip, {{"text", text_of(r.get("file_name"))}, {"text_color", S(TEXT2)}, {"font", F(11)}})
            ->pack({{"side", "left"}, {"pady", 4}});
        ctk::CTkButton::create(*chip, {{"text", "×"},
                                       {"width", 22},
                                       {"height", 22},
                                       {"corner_radius", 8},
                                       {"fg_color", "transparent"},
                                       {"hover_color", S(CARD3)},
                                       {"text_color", S(MUTED)},
                                       {"command", ctk::Command([remove, id] { remove(id); })}})
            ->pack({{"side", "left"}, {"padx", ctk::Pad{2, 6}}});
        ++shown;
    }
    set_chips_shown(shown > 0);
}

void Composer::forget() {
    if (fit_timer_ && tk::has_interp()) tk::after_cancel(fit_timer_);
    fit_timer_ = 0;
    chips_.reset();
    input_.reset();
    send_btn_.reset();
    model_menu_.reset();
    agent_menu_.reset();
}

std::string Composer::text() const {
    return input_ ? std::string(pavo_base::strip(input_->get("1.0", "end"))) : std::string();
}

void Composer::clear() {
    if (!input_) return;
    input_->delete_text("1.0", "end");
    schedule_fit();
}

void Composer::set_text(const std::string& text) {
    if (!input_) return;
    input_->delete_text("1.0", "end");
    input_->insert("1.0", text);
    schedule_fit();
}

void Composer::set_running(bool running) {
    running_ = running;
    if (send_btn_ && send_btn_->exists()) send_btn_->configure({{"text", running ? "■" : "↑"}, {"state", "normal"}});
}

void Composer::set_switch_controls(bool switching) {
    const std::string state = switching ? "disabled" : "normal";
    for (auto menu : {model_menu_, agent_menu_})
        if (menu && menu->exists()) menu->configure({{"state", state}});
    // The send button stays usable as the stop button of a running turn.
    if (send_btn_ && send_btn_->exists() && !running_) send_btn_->configure({{"state", state}});
}

void Composer::refresh_agent_controls(const std::string& display_name, const std::string& model_id) {
    if (agent_menu_ && agent_menu_->exists()) agent_menu_->set(display_name);
    if (model_menu_ && model_menu_->exists()) model_menu_->set(model_id);
}

} // namespace pavo_app
