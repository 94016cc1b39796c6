// The common fixture of the themed-widget tests: one Xvfb for the whole program
// (Tk keeps its display connection after an interpreter is deleted, so the server
// must outlive every suite), a fresh interpreter per test, dark mode, scaling 1.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ctk/appearance.h"
#include "ctk/theme.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

class CtkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { static testing_support::XvfbDisplay display; }
    void SetUp() override {
        interp_ = std::make_unique<tk::Interp>();
        reset_look();
    }
    void TearDown() override {
        interp_.reset();
        reset_look();
    }
    static void reset_look() {
        ctk::set_appearance_mode("dark");
        ctk::set_widget_scaling(1.0);
        ctk::set_window_scaling(1.0);
    }
    // Lets Tk lay out and draw everything and the X server catch up.
    static void settle() { tk::settle(); }
    std::unique_ptr<tk::Interp> interp_;
};
