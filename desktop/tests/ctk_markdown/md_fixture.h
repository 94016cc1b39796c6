// Shared helpers of the Markdown view tests: a Tk interpreter on Xvfb per test and
// a read-back of a text widget as tagged runs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "ctk/ctk.h"
#include "testing/child_process.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

class MdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { static testing_support::XvfbDisplay display; }
    void SetUp() override {
        interp_ = std::make_unique<tk::Interp>();
        ctk::set_appearance_mode("light");
        root_ = ctk::CTk::create();
        root_->geometry("900x700+0+0");
    }
    void TearDown() override {
        root_.reset();
        interp_.reset();
        ctk::set_appearance_mode("dark");
    }
    static void settle(int ms = 50) {
        tk::update();
        tk::pump(ms);
        tk::update();
    }
    // Runs a command while Tk keeps handling events; returns its stdout.
    static std::string run(std::vector<std::string> argv) {
        testing_support::ChildProcess p({.argv = argv});
        for (int i = 0; i < 500 && p.running(); ++i) tk::pump(10);
        auto st = p.wait(std::chrono::seconds(5));
        EXPECT_TRUE(st && st->code == 0) << argv[0] << ": " << p.stderr_text();
        settle();
        return p.stdout_text();
    }
    // Pumps events until `done` holds (or about `ms` milliseconds passed).
    template <class F>
    static bool pump_until(F done, int ms = 5000) {
        for (int i = 0; i < ms / 10; ++i) {
            if (done()) return true;
            tk::pump(10);
        }
        return done();
    }

    // The text of `text_widget` from 1.0 to end-1c as runs: plain text as is, tagged
    // text as "<tag1,tag2>text</>" (tags sorted, per-link tags kept), embedded
    // windows as "[win]".
    static std::string runs(const std::string& text_widget) {
        auto items = tk::call({text_widget, "dump", "-tag", "-text", "-window", "1.0", "end-1c"}).str_list();
        std::set<std::string> active;
        std::string out, cur_tags, cur_text;
        auto flush = [&] {
            if (cur_text.empty()) return;
            out += cur_tags.empty() ? cur_text : "<" + cur_tags + ">" + cur_text + "</>";
            cur_text.clear();
        };
        for (std::size_t i = 0; i + 1 < items.size(); i += 3) {
            const std::string& key = items[i];
            const std::string& value = items[i + 1];
            if (key == "tagon") active.insert(value);
            else if (key == "tagoff") active.erase(value);
            else if (key == "window") {
                flush();
                out += "[win]";
            } else if (key == "text") {
                std::string tags;
                for (const auto& t : active) tags += (tags.empty() ? "" : ",") + t;
                if (tags != cur_tags) {
                    flush();
                    cur_tags = tags;
                }
                cur_text += value;
            }
        }
        flush();
        return out;
    }

    std::unique_ptr<tk::Interp> interp_;
    std::shared_ptr<ctk::CTk> root_;
};
