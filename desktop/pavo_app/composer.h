// The composer under the chat page: the input box, the attach and access-mode
// buttons, the model and agent menus and the send button, which stops the
// shown conversation's turn while it runs. Return sends, Shift+Return breaks
// the line, Ctrl+N makes a new task.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ctk/ctk.h"
#include "pavo_app/window_services.h"
#include "tk/timers.h"

namespace pavo_app {

class Composer {
public:
    struct Actions {
        std::function<void()> send;
        std::function<void()> stop;
        std::function<void()> add_file;
        std::function<void()> new_task;
        std::function<void(const std::string&)> model_changed;
        std::function<void(const std::string&)> agent_changed;
    };
    Composer(WindowServices services, Actions actions);
    ~Composer() { *alive_ = false; }

    // Fills row 1 of the content frame, showing the document's model and agent.
    void build(ctk::CTkFrame& content);
    // The widgets went with the content frame's children.
    void forget();
    bool shown() const { return input_ != nullptr; }

    // The text as typed, trimmed.
    std::string text() const;
    void clear();
    void set_text(const std::string& text);

    // The send button becomes the stop button ("■") while the shown
    // conversation runs.
    void set_running(bool running);
    bool running() const { return running_; }
    // Locks the menus and the send button while an agent starts or switches;
    // the button of a running turn stays usable to stop it.
    void set_switch_controls(bool switching);
    void refresh_agent_controls(const std::string& display_name, const std::string& model_id);

    std::shared_ptr<ctk::CTkTextbox> input() const { return input_; }
    std::shared_ptr<ctk::CTkOptionMenu> model_menu() const { return model_menu_; }
    std::shared_ptr<ctk::CTkOptionMenu> agent_menu() const { return agent_menu_; }
    std::shared_ptr<ctk::CTkButton> send_button() const { return send_btn_; }
    // The row of attachment chips above the input card (placed only while shown).
    std::shared_ptr<ctk::CTkFrame> chips() const { return chips_; }
    void set_chips_shown(bool shown);
    // Draws one chip per attachment record (name, status colour, "×" that
    // calls `remove` with the record's id); no records, no row.
    void show_chips(const pavo_base::List& records, std::function<void(const std::string&)> remove);
    // How often the input box changed its height to fit its text.
    int fit_changes() const { return fit_changes_; }
    static constexpr int kInputMinHeight = 72;
    static constexpr int kInputMaxHeight = 220;

private:
    WindowServices services_;
    Actions actions_;
    std::shared_ptr<ctk::CTkTextbox> input_;
    std::shared_ptr<ctk::CTkOptionMenu> model_menu_, agent_menu_;
    std::shared_ptr<ctk::CTkButton> send_btn_;
    bool running_ = false;
    std::shared_ptr<ctk::CTkFrame> chips_;
    // At most one fit of the input box per idle moment.
    void schedule_fit();
    void fit_input();
    tk::TimerId fit_timer_ = 0;
    int fit_changes_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pavo_app
