// A font given as a (family, size, ...) tuple has its size raised by the bump;
// every other font value passes unchanged.
#include <gtest/gtest.h>

#include "ctk/font.h"
#include "pavo_app/font_hook/font_hook.h"

using pavo_app::font_hook::bump_font_value;

namespace {
// Option values compared by the kinds these cases use.
bool same(const ctk::Opt& a, const ctk::Opt& b) {
    // Later std::get calls on b rely on this check: they throw std::bad_variant_access when b
    // holds another kind than a.
    if (a.index() != b.index()) return false;
    if (auto* f = std::get_if<ctk::Font>(&a)) return *f == std::get<ctk::Font>(b);
    if (auto* s = std::get_if<std::string>(&a)) return *s == std::get<std::string>(b);
    if (auto* l = std::get_if<std::vector<std::string>>(&a)) return *l == std::get<std::vector<std::string>>(b);
    if (auto* i = std::get_if<int>(&a)) return *i == std::get<int>(b);
    if (auto* p = std::get_if<std::shared_ptr<ctk::CTkFont>>(&a))
        return *p == std::get<std::shared_ptr<ctk::CTkFont>>(b);
    // Two empty values are equal. A kind with no branch above also ends here and compares unequal,
    // so a new kind in the table needs its own branch first.
    return std::holds_alternative<std::monostate>(a);
}
} // namespace

TEST(FontBump, TupleSizesAreRaisedByTheBumpAndOtherValuesPassUnchanged) {
    struct Case {
        ctk::Opt given;
        int bump;
        ctk::Opt expected;
    };
    const ctk::Font yahei{"Microsoft YaHei UI", 10};
    const ctk::Font pixels_bold{"Microsoft YaHei UI", -12, "bold"};
    auto font_object = std::shared_ptr<ctk::CTkFont>();
    // The bump is added to the signed size: 10 becomes 11, and the pixel size -12 becomes -11. A
    // list of strings that looks like a family and a size is not a ctk::Font and stays as it is.
    const std::vector<Case> cases{
        {yahei, 0, yahei},
        {yahei, 1, ctk::Font{"Microsoft YaHei UI", 11}},
        {pixels_bold, 1, ctk::Font{"Microsoft YaHei UI", -11, "bold"}},
        {std::string("Microsoft YaHei UI"), 1, std::string("Microsoft YaHei UI")},
        {std::vector<std::string>{"Microsoft YaHei UI", "10"}, 1, std::vector<std::string>{"Microsoft YaHei UI", "10"}},
        {font_object, 1, font_object},
        {12, 1, 12},
        {std::monostate{}, 1, std::monostate{}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(same(bump_font_value(cases[i].given, cases[i].bump), cases[i].expected)) << "case " << i;
    // The hook's own bump is zero, which leaves sizes as given; changing the constant means
    // changing this line too.
    EXPECT_EQ(pavo_app::font_hook::FONT_BUMP, 0);
}
