// CTk (the main window, Tk's ".") and CTkToplevel: windows whose background follows
// the appearance mode and whose geometry sizes follow the window scaling.
#pragma once

#include "ctk/widget.h"

namespace ctk {

class Window : public Widget {
public:
    void title(const std::string& text);
    // "WxH", "WxH+X+Y" or "+X+Y"; sizes are multiplied by the window scaling,
    // positions are screen pixels. Signed positions ("+-280+40") are kept.
    void geometry(const std::string& spec);
    // The current geometry with sizes in the layer's units (divided by the scaling).
    std::string geometry() const;
    void minsize(int width, int height);
    void resizable(bool width, bool height);
    void attributes(const std::string& name, const tk::Arg& value);
    void overrideredirect(bool on);
    void withdraw();
    void deiconify();
    std::string state() const;
    int winfo_x() const;
    int winfo_y() const;
    int winfo_screenwidth() const;
    int winfo_screenheight() const;
    // Runs `fn` when the window manager asks to close the window.
    void protocol(const std::string& name, std::function<void()> fn);

    std::string surface_color() const override;
    void refresh() override;

protected:
    Window(const Parent& parent, const char* kind) : Widget(parent, kind) {}
    bool set_option(const std::string& name, const Opt& value) override;
    std::optional<Opt> get_option(const std::string& name) const override;

    Color fg_color_;
    std::string geometry_; // the last spec given, re-applied when the scaling changes
};

class CTk : public Window {
public:
    // Options: fg_color. Uses Tk's main window "."; needs a tk::Interp.
    static std::shared_ptr<CTk> create(const Options& o = {});
    void mainloop();

protected:
    friend class Widget;
    CTk();
    void build() override;
};

class CTkToplevel : public Window {
public:
    static std::shared_ptr<CTkToplevel> create(const Parent& parent, const Options& o = {});

protected:
    friend class Widget;
    CTkToplevel(const Parent& parent);
    void build() override;
};

} // namespace ctk
