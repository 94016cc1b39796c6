/*
 * Checks two display-free rules of the update panel: how byte counts are worded, and how the
 * record of the last announced version is written and read back. The announcement test runs in
 * order on one temporary settings folder, from no record, through a written one, to hand-made
 * contents that replace it.
 */
#include <gtest/gtest.h>

#include "pavo_app/update_panel/update_panel.h"
#include "testing/temp_env.h"

using namespace pavo_app::update_panel;
using testing_support::read_file;
using testing_support::write_file;

TEST(UpdatePanelBytes, UnitsStepAt1024WithTiesToEven) {
    struct Case {
        double value;
        const char* text;
    };
    // The unit is chosen before rounding, so 1048575 stays in KB and reads "1024.0 KB". GB is the
    // largest unit, and negative values read as zero.
    for (const Case& c : {Case{0, "0 B"}, Case{-5, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KB"},
                          Case{1536, "1.5 KB"}, Case{1048575, "1024.0 KB"}, Case{1048576, "1.0 MB"},
                          Case{1099511627776.0, "1024.0 GB"}, Case{1.5, "2 B"}, Case{2.5, "2 B"}})
        EXPECT_EQ(format_bytes(c.value), c.text) << c.value;
}

TEST(UpdatePanelAnnouncement, TheRecordSaysWhichVersionWasShown) {
    testing_support::TempDir dir;
    auto settings = dir / "settings";
    EXPECT_FALSE(announcement_seen(settings, "1.0.2")) << "no file";
    // Surrounding white space is dropped both when the version is stored and when it is compared.
    mark_announcement_seen(settings, " 1.0.2 ");
    EXPECT_EQ(read_file(settings / "announcement-state.json"), "{\n  \"last_seen_version\": \"1.0.2\"\n}");
    EXPECT_EQ(testing_support::temporaries_in(settings), std::vector<std::string>{});
    EXPECT_TRUE(announcement_seen(settings, "1.0.2\n"));
    struct Case {
        const char* text;
        bool seen;
    };
    // A record that is malformed, not an object or without a text version counts as not seen and
    // raises no error.
    for (const Case& c : {Case{R"({"last_seen_version": "  1.0.2  "})", true}, Case{"[1]", false},
                          Case{R"({"last_seen_version": null})", false}, Case{"{bad", false},
                          Case{R"({"last_seen_version": "1.0.1"})", false}}) {
        write_file(settings / "announcement-state.json", c.text);
        EXPECT_EQ(announcement_seen(settings, "1.0.2"), c.seen) << c.text;
    }
}
