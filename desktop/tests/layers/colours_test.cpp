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
#include <sstream>
#include <string>
#include <vector>

#include "desktop_sources.h"
#include "testing/compiled_units.h"
#include "testing/macro_text.h"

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

// Every quoted "#RRGGBB" of a file's text (its macros expanded), by value.
void colours_in(const std::string& expanded, const std::string& file, std::map<std::string, std::vector<Site>>& out) {
    static const std::regex colour(R"re("#([0-9A-Fa-f]{6})")re");
    std::istringstream in(expanded);
    std::string text;
    for (int number = 1; std::getline(in, text); ++number)
        for (std::sregex_iterator it(text.begin(), text.end(), colour), end; it != end; ++it)
            out[upper((*it)[1].str())].push_back({file, number, text});
}

// The same for the files under the window's folders that the compiler
// reads (every .h and .cpp, and whatever a unit includes), each with the
// macros a unit reading it saw expanded.
std::map<std::string, std::vector<Site>> written_colours() {
    std::map<std::string, std::vector<Site>> out;
    for (const char* folder : {"pavo_app", "pavo_ui"})
        for (const fs::path& path : testing_support::program_files_under(desktop_dir() / folder))
            colours_in(testing_support::program_text(path), fs::relative(path, desktop_dir()).string(), out);
    return out;
}

// Whether a line that writes a colour out gives it a name there: `NAME =
// "#RRGGBB";` (a constant or a member's default) or `.field = "#RRGGBB",` (a
// table of values).
bool names_it(const std::string& line) {
    static const std::regex named(R"re(^\s*(?:[\w:<>*&\s]+\s)?\.?\w+\s*=\s*"#[0-9A-Fa-f]{6}"\s*[;,}]?.*$)re");
    return std::regex_match(line, named);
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
    for (const auto& [value, sites] : written_colours())
        for (const Site& site : sites)
            EXPECT_TRUE(names_it(site.text))
                << "#" << value << " is written out where it is used, not named:" << where({site});
}

// A colour a macro of another header holds is read where the macro is used:
// each use writes it out again, and none of them names it.
TEST(WindowColours, AColourInAMacroIsReadWhereItIsUsed) {
    struct Case {
        const char* what;
        const char* header;
        const char* source;
        size_t sites;    // where #12AB34 is written out, the header's line and the source's
        bool named_once; // every site names it
    };
    const Case cases[] = {
        {"a colour macro used in a widget's options", "#define PROBE_ACCENT \"#12AB34\"\n",
         "ctk::Options o{{\"fg\", PROBE_ACCENT}};\n", 2, false},
        {"a macro that stands for another", "#define PROBE_BASE \"#12AB34\"\n#define PROBE_ACCENT PROBE_BASE\n",
         "ctk::Options o{{\"fg\", PROBE_ACCENT}};\n", 2, false},
        {"a function-like macro that names what it is given", "#define PROBE_NAMED(n) n = \"#12AB34\";\n",
         "constexpr const char* PROBE_NAMED(ACCENT)\n", 2, false},
        {"a named colour and a macro of another name", "#define PROBE_OTHER \"#000000\"\n",
         "constexpr const char* ACCENT = \"#12AB34\";\n", 1, true},
    };
    for (const Case& c : cases) {
        testing_support::Macros seen;
        testing_support::read_macros(c.header, seen);
        std::map<std::string, std::vector<Site>> found;
        colours_in(c.header, "probe.h", found);
        colours_in(testing_support::expanded(c.source, seen), "probe.cpp", found);
        const auto& sites = found["12AB34"];
        EXPECT_EQ(sites.size(), c.sites) << c.what << where(sites);
        const bool all_named = std::ranges::all_of(sites, [](const Site& s) { return names_it(s.text); });
        EXPECT_EQ(all_named && sites.size() == 1, c.named_once) << c.what << where(sites);
    }
}
