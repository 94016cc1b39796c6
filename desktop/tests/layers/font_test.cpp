// The window's font is named once: its family and the helper that makes a
// widget's font from a size, a weight and (for a part handed a family to draw
// in) a family stand in pavo_ui/palette.h, and the code of the window
// (pavo_app), of its conversation views (pavo_ui) and of the developer tools
// that show its widgets (dev_tools) refers to them by their one name
// (no part hands them on under its own namespace) instead of declaring a family of its own,
// spelling the family out, writing a second helper under another name or
// building a font by hand beside the helper, of whatever family, or member by
// member (an empty font filled in, a family set on one, the size or weight
// set on a font the file named).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_sources.h"
#include "testing/compiled_units.h"
#include "testing/macro_text.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;

namespace {

constexpr const char* kPalette = "pavo_ui/palette.h";

// What a line of the window's code does with its font that only the shared
// palette may do ("" when it does none of it).
std::string own_font(const std::string& line) {
    // A constant named FONT given a value (a using-declaration gives none).
    static const std::regex family(R"re(\bFONT\s*(=[^=]|\{))re");
    // A function that returns a widget's font, or a lambda that makes one.
    static const std::regex helper(R"re(^\s*(?:(?:inline|static|constexpr)\s+)*(?:ctk::)?Font\s+\w+\s*\()re");
    static const std::regex made(R"re(\breturn\s+(?:ctk::)?Font\s*\{)re");
    static const std::regex spelled(R"re("Microsoft YaHei UI")re");
    // A font built by hand beside font(), of any family: ctk::Font{FONT, ...},
    // ctk::Font{style.font, ...}, ctk::Font("...", ...), ctk::Font heading{...}.
    static const std::regex by_hand(R"re(\bFont\b\s*(?:\w+\s*)?(?:\{|\(\s*[^\s)]))re");
    if (std::regex_search(line, family)) return "declares a font family";
    if (std::regex_search(line, helper) || std::regex_search(line, made)) return "makes a font helper";
    if (std::regex_search(line, spelled)) return "spells the font family out";
    if (std::regex_search(line, by_hand)) return "builds the font by hand";
    // A font made empty to be filled member by member, or given a family.
    static const std::regex empty(R"re(\bFont\s+\w+\s*(?:;|=\s*\{\s*\}))re");
    static const std::regex family_set(R"re(\.family\s*=[^=])re");
    if (std::regex_search(line, empty) || std::regex_search(line, family_set))
        return "builds the font member by member";
    return "";
}

// The fonts a file declares by name, however their type is spelled ("ctk::Font
// f = font(12);", "auto f = font(12);", "auto& f = style.font;" after a
// font's copy, "decltype(font(1)) f;"), and whether `line` sets one's size or
// weight member by member.
std::string member_set(const std::string& line, std::set<std::string>& fonts) {
    static const std::regex declared(R"re(\bFont\s*&?\s+(\w+)\s*(?:=|\{|;))re");
    if (std::smatch m; std::regex_search(line, m, declared)) fonts.insert(m[1]);
    // A name whose type the compiler takes from a font: made by the palette's
    // helper or by Font itself, a copy of a font the file named, or decltype.
    static const std::regex deduced(R"re(\bauto\s*&?\s*(\w+)\s*(?:=|\{)\s*(?:[\w:]*::)?(?:font\s*\(|Font\s*[{(]))re");
    if (std::smatch m; std::regex_search(line, m, deduced)) fonts.insert(m[1]);
    static const std::regex copied(R"re(\bauto\s*&?\s*(\w+)\s*=\s*(\w+)\s*;)re");
    if (std::smatch m; std::regex_search(line, m, copied) && fonts.contains(m[2])) fonts.insert(m[1]);
    static const std::regex typed(R"re(\bdecltype\s*\(\s*(?:[\w:]*::)?font\s*\([^)]*\)\s*\)\s*&?\s*(\w+))re");
    if (std::smatch m; std::regex_search(line, m, typed)) fonts.insert(m[1]);
    // Given a value (`=`, `+=`, `<<=`...) or stepped (`++f.size`, `f.size--`).
    static const std::regex member(R"re(\b(\w+)\s*\.\s*(?:size|weight)\s*(?:(?:[-+*/%|&^]|<<|>>)?=[^=]|\+\+|--))re");
    static const std::regex stepped(R"re((?:\+\+|--)\s*(\w+)\s*\.\s*(?:size|weight)\b)re");
    for (const std::regex* r : {&member, &stepped})
        if (std::smatch m; std::regex_search(line, m, *r) && fonts.contains(m[1]))
            return "builds the font member by member";
    return "";
}

// The same for a line and the one before it read as one, where neither alone
// sets a member: a statement split over two lines (`f.size` / `+= 8;`).
std::string member_set(const std::string& previous, const std::string& line, std::set<std::string>& fonts) {
    if (std::string what = member_set(line, fonts); !what.empty()) return what;
    std::set<std::string> known = fonts;
    if (!member_set(previous, known).empty()) return "";
    return member_set(previous + " " + line, known);
}

struct Site {
    std::string file;
    int line = 0;
    std::string text;
    std::string what;
};

// Each line of the files under the window's folders that the compiler reads
// (every .h and .cpp, and whatever a unit includes) that does what only the
// shared palette may.
std::vector<Site> own_fonts() {
    std::vector<Site> out;
    for (const char* folder : {"pavo_app", "pavo_ui", "dev_tools"}) {
        for (const fs::path& path : testing_support::program_files_under(desktop_dir() / folder)) {
            std::istringstream in(testing_support::program_text(path));
            std::string text;
            std::set<std::string> fonts;
            std::string previous;
            for (int number = 1; std::getline(in, text); previous = text, ++number) {
                std::string what = own_font(text);
                if (const std::string member = member_set(previous, text, fonts); what.empty()) what = member;
                if (!what.empty()) out.push_back({fs::relative(path, desktop_dir()).string(), number, text, what});
            }
        }
    }
    return out;
}

} // namespace

TEST(WindowFont, TheLinesThatOnlyThePaletteMayWriteAreToldApart) {
    struct Case {
        const char* line;
        const char* what;
    };
    const Case cases[] = {
        {"inline constexpr std::string_view FONT = pavo_ui::palette::FONT;", "declares a font family"},
        {"constexpr const char* FONT = \"Noto Sans CJK SC\";", "declares a font family"},
        {"static const std::string FONT{\"Noto Sans CJK SC\"};", "declares a font family"},
        {"inline ctk::Font AF(int size, const char* weight = \"normal\") {", "makes a font helper"},
        {"ctk::Font F(int size, const char* weight = \"normal\") {", "makes a font helper"},
        {"Font font(int size, const char* weight = \"normal\") {", "makes a font helper"},
        {"static ctk::Font title_font(int size) { return ctk::Font{FONT, size, \"bold\"}; }", "makes a font helper"},
        {"    auto bold = [](int size) { return ctk::Font{std::string(FONT), size, \"bold\"}; };",
         "makes a font helper"},
        {"    {\"font\", ctk::Font{\"Microsoft YaHei UI\", 13}},", "spells the font family out"},
        {"using pavo_ui::palette::FONT;", ""},
        {"using pavo_ui::palette::font;", ""},
        {"using dialog::font;", ""},
        {"    {\"font\", font(13, \"bold\")},", ""},
        {"    const ctk::Font text_font = font(12);", ""},
        {"    {\"font\", ctk::Font{FONT, e.name_size, \"bold\"}},", "builds the font by hand"},
        {"    {\"font\", ctk::Font{std::string(FONT), 13}},", "builds the font by hand"},
        {"    f.name = ctk::tk_font(ctk::Font{S(FONT), size});", "builds the font by hand"},
        {"    {\"font\", ctk::Font{palette::FONT, 11}},", "builds the font by hand"},
        {"    {\"font\", font(e.name_size, \"bold\")},", ""},
        {"    {\"font\", ctk::Font{style.font, 12, \"normal\"}},", "builds the font by hand"},
        {"    {\"font\", ctk::Font{font, 11, \"bold\"}},", "builds the font by hand"},
        {"    return tk_font(ctk::Font(family, 12));", "builds the font by hand"},
        {"    ctk::Font heading{.family = options_.font, .size = 13};", "builds the font by hand"},
        {"    {\"font\", font(12, \"normal\", style.font)},", ""},
        {"    {\"font\", font(11, \"bold\", family)},", ""},
        {"    style.font = std::string(FONT);", ""},
        {"    if (f.family == FONT) return true;", ""},
        {"    ctk::Font font = style.font;", ""},
        {"class FontMeter {", ""},
        {"    explicit FontMeter(std::string font);", ""},
        {"    ctk::Font heading;", "builds the font member by member"},
        {"    ctk::Font heading = {};", "builds the font member by member"},
        {"    heading.family = std::string(FONT);", "builds the font member by member"},
        {"    f.family = options_.font;", "builds the font member by member"},
        {"    if (italic) f.slant = \"italic\";", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(own_font(c.line), c.what) << c.line;
    // A font declared by name and given its size or weight after, line by line.
    const struct {
        std::vector<std::string> lines;
        std::string what; // of the last line
    } files[] = {
        {{"    ctk::Font f = font(12);", "    f.size = 14;"}, "builds the font member by member"},
        {{"    ctk::Font f = font(12);", "    f.weight = \"bold\";"}, "builds the font member by member"},
        {{"    ctk::Font f = font(12);", "    if (f.size == 12) return;"}, ""},
        {{"    auto f = font(12);", "    f.size = 20;"}, "builds the font member by member"},
        {{"    auto f = pavo_ui::palette::font(12);", "    f.weight = \"bold\";"}, "builds the font member by member"},
        {{"    const auto& base = font(12);", "    auto f = base;", "    f.size = 20;"},
         "builds the font member by member"},
        {{"    decltype(font(1)) f;", "    f.size = 20;"}, "builds the font member by member"},
        {{"    auto box = measure(12);", "    box.size = 20;"}, ""},
        {{"    Box box;", "    box.size = 14;"}, ""},
        {{"    auto f = font(12);", "    f.size += 8;"}, "builds the font member by member"},
        {{"    auto f = font(12);", "    f.size <<= 1;"}, "builds the font member by member"},
        {{"    auto f = font(12);", "    ++f.size;"}, "builds the font member by member"},
        {{"    auto f = font(12);", "    f . size--;"}, "builds the font member by member"},
        {{"    auto f = font(12);", "    f.size", "        += 8;"}, "builds the font member by member"},
        {{"    auto f = font(12);", "    f", "        .weight = \"bold\";"}, "builds the font member by member"},
        {{"    auto f = font(12);", "    if (f.size >= 12) return;"}, ""},
        {{"    auto f = font(12);", "    if (f.size", "        == 12) return;"}, ""},
        {{"    auto box = measure(12);", "    box.size += 8;"}, ""},
    };
    for (const auto& f : files) {
        std::set<std::string> fonts;
        std::string what;
        std::string previous;
        for (const std::string& line : f.lines) {
            what = member_set(previous, line, fonts);
            previous = line;
        }
        EXPECT_EQ(what, f.what) << f.lines.back();
    }
    // A macro of another header is read where it is used, as the compiler
    // reads it.
    const struct {
        const char* header;
        std::vector<std::string> lines;
        std::string what; // of the last line
    } through_macros[] = {
        {"#define PROBE_F font(12)\n",
         {"    auto f = PROBE_F;", "    f.size += 8;"},
         "builds the font member by member"},
        {"#define PROBE_F(size) ctk::Font{FONT, size}\n", {"    {\"font\", PROBE_F(12)},"}, "builds the font by hand"},
        {"#define PROBE_FAMILY \"Microsoft YaHei UI\"\n",
         {"    style.font = PROBE_FAMILY;"},
         "spells the font family out"},
        {"#define PROBE_BOLD(f) f.weight = \"bold\"\n",
         {"    auto f = font(12);", "    PROBE_BOLD(f);"},
         "builds the font member by member"},
        {"#define PROBE_F(size) font(size)\n", {"    {\"font\", PROBE_F(12)},"}, ""},
        {"#define PROBE_F(size) font(size)\n", {"    auto f = PROBE_F(12);", "    if (f.size >= 12) return;"}, ""},
    };
    for (const auto& m : through_macros) {
        testing_support::Macros seen;
        testing_support::read_macros(m.header, seen);
        std::string text;
        for (const std::string& line : m.lines) text += line + "\n";
        std::istringstream lines(testing_support::expanded(text, seen));
        std::set<std::string> fonts;
        std::string what;
        std::string previous;
        for (std::string line; std::getline(lines, line); previous = line) {
            what = own_font(line);
            if (const std::string member = member_set(previous, line, fonts); what.empty()) what = member;
        }
        EXPECT_EQ(what, m.what) << m.header << m.lines.back();
    }
}

TEST(WindowFont, OnlyTheSharedPaletteNamesTheFamilyAndMakesTheFont) {
    const std::vector<Site> sites = own_fonts();
    // Files that change a font they are handed without making one, each with why.
    const std::map<std::string, std::string> reviewed = {
        {"pavo_app/font_hook/font_hook.cpp",
         "the text widgets' hook raises the size of whatever font a widget is given; it makes none"},
    };
    std::set<std::string> used;
    // The palette itself is read: it holds the family and the one helper.
    int in_palette = 0;
    for (const Site& site : sites) {
        if (site.file == kPalette) {
            ++in_palette;
            continue;
        }
        if (reviewed.contains(site.file) && site.what == "builds the font member by member") {
            used.insert(site.file);
            continue;
        }
        ADD_FAILURE() << site.file << ":" << site.line << " " << site.what
                      << "; take the shared palette's FONT and font() (" << kPalette << ") instead:\n  " << site.text;
    }
    EXPECT_EQ(in_palette, 3) << kPalette << " should give the family once and make the font once";
    for (const auto& [file, why] : reviewed)
        EXPECT_TRUE(used.contains(file)) << file << " (" << why << ") no longer changes a font: take it off the list";
}
