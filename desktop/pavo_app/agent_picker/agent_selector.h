// The agent selector: the composer's agent menu replaced by a control of the
// same kind, height and grid place that shows the active agent and opens the
// agent catalog pop-up on a click instead of its own list. Other code keeps
// treating it as the option menu it is (set, configure).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ctk/ctk.h"

#include "pavo_app/agent_picker/picker_window.h"

namespace pavo_app::agent_picker {

class AgentSelectorMenu : public ctk::CTkOptionMenu {
public:
    static std::shared_ptr<AgentSelectorMenu> create(PickerWindow app, const ctk::Parent& parent,
                                                     const ctk::Options& o);
    // Shows "Codex", "OpenCode" or "Hermes"; any other value shows "Codex".
    void set(const std::string& value) override;
    // A click: the catalog pop-up (nothing while the control is disabled).
    void open_dropdown() override;
    bool opens_own_list() const override { return true; }

protected:
    friend class ctk::Widget;
    AgentSelectorMenu(const ctk::Parent& parent, PickerWindow app) : CTkOptionMenu(parent), app_(app) {}
    // The values stay the three agents; a command or a text is never taken.
    // A call that gives values keeps this control's width against the plain
    // menu's 88; "hover_color" alone is the button's hover colour. Both need
    // the whole call, so they are settled once it has been handled.
    bool set_option(const std::string& name, const ctk::Opt& value) override;
    void options_changed() override;

private:
    // What one configure call gave so far.
    struct Call {
        bool values = false;
        bool button_hover = false;
        std::optional<ctk::Opt> hover;
        std::optional<int> width, width_before;
    };
    PickerWindow app_;
    Call call_;
};

// Repairs the selection, then shows it in the selector, putting the selector
// in place of a plain agent menu first.
void refresh_agent_selector(PickerWindow app);

} // namespace pavo_app::agent_picker
