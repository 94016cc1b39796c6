// What the conversation view's GUI suites share: a signed-in user's fresh
// home, the window's options, waiting for the window and for xdotool while
// Tk keeps handling events, and reading widgets' places and texts from Tk.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/app.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

namespace pavo_app::testing_chat {

class ChatPageGui : public testing_support::GuiTest {
protected:
    testing_support::TempHome home;
    void SetUp() override {
        billing_client::reload_data_paths();
        billing_client::save_auth(pavo_base::Dict{{"access_token", "token"}, {"user", pavo_base::Dict{{"id", 7}}}});
    }

    App::Options options() {
        App::Options o;
        o.paths = pavo_data::PavoDataPaths::defaults();
        o.app_dir = home.home() / "program";
        o.log = [](const std::string&) {};
        return o;
    }

    template <class F>
    static void wait_until(F done) {
        // Generous: a loaded machine can take seconds to serve a paste or a redraw.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) tk::pump(5);
    }

    static void reveal(App& app) {
        wait_until([&] { return app.revealed(); });
        ASSERT_TRUE(app.revealed());
        tk::settle();
    }

    // Runs xdotool while Tk keeps handling the events it causes.
    static void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        testing_support::ChildProcess p({.argv = args});
        wait_until([&] { return !p.running(); });
        auto st = p.wait(std::chrono::seconds(5));
        ASSERT_TRUE(st && st->code == 0) << p.stderr_text();
        tk::settle();
    }

    static int root_x(const std::string& path) { return static_cast<int>(tk::call({"winfo", "rootx", path}).to_int()); }
    static int root_y(const std::string& path) { return static_cast<int>(tk::call({"winfo", "rooty", path}).to_int()); }
    static int width(const std::string& path) { return static_cast<int>(tk::call({"winfo", "width", path}).to_int()); }
    static int height(const std::string& path) {
        return static_cast<int>(tk::call({"winfo", "height", path}).to_int());
    }

    // Every widget under `path`, depth first in stacking order.
    static std::vector<std::string> widgets_under(const std::string& path) {
        std::vector<std::string> out, stack{path};
        while (!stack.empty()) {
            std::string w = stack.back();
            stack.pop_back();
            out.push_back(w);
            auto children = tk::call({"winfo", "children", w}).str_list();
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        }
        return out;
    }

    // The texts of every labelled widget under `path`, one per line.
    static std::string texts_under(const std::string& path) {
        std::string texts;
        for (const std::string& w : widgets_under(path))
            if (tk::call({"winfo", "class", w}).str() == "Label")
                if (auto t = tk::try_call({w, "cget", "-text"}); t && !t->str().empty()) texts += t->str() + "\n";
        return texts;
    }
};

} // namespace pavo_app::testing_chat
