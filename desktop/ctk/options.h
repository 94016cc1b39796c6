// Option values of the themed widgets, given by name as the widget layer's callers
// write them: {{"text", "搜索"}, {"width", 80}, {"fg_color", "transparent"},
// {"font", ctk::Font{"Microsoft YaHei UI", 12, "bold"}}, {"command", [] { ... }}}.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ctk {

class CTkFont;
class CTkImage;

// A colour: one for both appearance modes, or a (light, dark) pair. "transparent"
// means the widget has no colour of its own and shows its parent's.
struct Color {
    std::string light, dark;
    Color() = default;
    explicit Color(std::string both) : light(both), dark(std::move(both)) {}
    Color(std::string l, std::string d) : light(std::move(l)), dark(std::move(d)) {}
    bool empty() const { return light.empty() && dark.empty(); }
    bool transparent() const { return light == "transparent"; }
    const std::string& in_mode(bool dark_mode) const { return dark_mode ? dark : light; }
    bool operator==(const Color&) const = default;
};

// A font given as a tuple: family, size (in the layer's units, scaled by the widget
// scaling) and optional styles ("bold", "italic", "underline", "overstrike").
struct Font {
    std::string family;
    int size = 13;
    std::string weight = "normal";
    std::string slant = "roman";
    bool operator==(const Font&) const = default;
};

using Pad = std::pair<int, int>; // (before, after) padding, e.g. pady (9, 5)
using Command = std::function<void()>;
using ValueCommand = std::function<void(const std::string&)>;

using Opt = std::variant<std::monostate, bool, int, double, std::string, Color, Font, std::shared_ptr<CTkFont>, Command,
                         ValueCommand, std::shared_ptr<CTkImage>, std::vector<std::string>, Pad>;
using Options = std::vector<std::pair<std::string, Opt>>;

class OptionError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Typed reads of one option value; throw OptionError naming the option on a type
// mismatch.
int opt_int(const std::string& name, const Opt& v);
bool opt_bool(const std::string& name, const Opt& v);
std::string opt_text(const std::string& name, const Opt& v); // numbers are written out
Color opt_color(const std::string& name, const Opt& v);      // a text is one colour for both modes
std::vector<std::string> opt_list(const std::string& name, const Opt& v);
const Opt* find_opt(const Options& opts, const std::string& name);

} // namespace ctk
