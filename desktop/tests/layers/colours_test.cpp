// The window's colours are named once: a colour written out ("#RRGGBB") in
// the code of the window (pavo_app) or of its conversation views (pavo_ui)
// stands only where a name is given to it, and no colour is written out
// twice, so a second part that needs it takes the name (the shared ones are
// in pavo_ui/palette.h) instead of repeating the value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "desktop_sources.h"
#include "testing/compiled_units.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;

namespace {

struct Site {
    std::string file;
    int line = 0;
    std::string text;
};

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Every quoted "#RRGGBB" of the files under the window's folders that the
// compiler reads (every .h and .cpp, and whatever a unit includes).
std::map<std::string, std::vector<Site>> written_colours() {
    static const std::regex colour(R"re("#([0-9A-Fa-f]{6})")re");
    std::map<std::string, std::vector<Site>> out;
    for (const char* folder : {"pavo_app", "pavo_ui"}) {
        for (const fs::path& path : testing_support::program_files_under(desktop_dir() / folder)) {
            std::ifstream in(path);
            std::string text;
            for (int number = 1; std::getline(in, text); ++number) {
                for (std::sregex_iterator it(text.begin(), text.end(), colour), end; it != end; ++it)
                    out[upper((*it)[1].str())].push_back({fs::relative(path, desktop_dir()).string(), number, text});
            }
        }
    }
    return out;
}

std::string where(const std::vector<Site>& sites) {
    std::string out;
    for (const Site& site : sites) out += "\n  " + site.file + ":" + std::to_string(site.line) + ": " + site.text;
    return out;
}

} // namespace

TEST(WindowColours, TheWindowsCodeIsRead) {
    // Guards the two tests below against reading nothing.
    const auto colours = written_colours();
    EXPECT_GT(colours.size(), 100u);
    ASSERT_TRUE(colours.count("181818"));
    EXPECT_EQ(colours.at("181818").front().file, "pavo_ui/palette.h");
}

TEST(WindowColours, EachIsWrittenOutOnce) {
    for (const auto& [value, sites] : written_colours())
        EXPECT_EQ(sites.size(), 1u) << "#" << value << " is written out more than once; name it once (the colours "
                                    << "more than one part uses: pavo_ui/palette.h) and use the name:" << where(sites);
}

TEST(WindowColours, EachStandsWhereItIsNamed) {
    // `NAME = "#RRGGBB";` (a constant or a member's default) or `.field = "#RRGGBB",` (a table of values).
    static const std::regex named(R"re(^\s*(?:[\w:<>*&\s]+\s)?\.?\w+\s*=\s*"#[0-9A-Fa-f]{6}"\s*[;,}]?.*$)re");
    for (const auto& [value, sites] : written_colours())
        for (const Site& site : sites)
            EXPECT_TRUE(std::regex_match(site.text, named))
                << "#" << value << " is written out where it is used, not named:" << where({site});
}
