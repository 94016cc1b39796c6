/*
 * Reads an argument list against the command tree and returns the matches or a finished help,
 * version or error text; it also renders help and usage on request and holds the small
 * constructors for the table. parse sets up a Parser whose run calls read_all, which goes through
 * the arguments once: enter descends into a subcommand, take and store check and file a value, and
 * finish adds defaults and applies the rules between arguments. The chain of commands entered so
 * far is shared by all of these, so messages show the usage of the command that was reached. The
 * first problem found ends the reading.
 */
#include "cli/grammar/parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "text/text.h"
#include "text/utf8.h"

namespace brindle::cli::grammar {

// Hidden commands are found too, since hiding concerns only what is listed. An alias yields the
// real command, so callers see its proper name. Returns nullptr when nothing matches.
const Command* Command::find_subcommand(const std::string& word) const {
    for (const auto& sub : subcommands) {
        if (sub.name == word) return &sub;
        if (std::find(sub.aliases.begin(), sub.aliases.end(), word) != sub.aliases.end()) return &sub;
    }
    return nullptr;
}

// Looks at this command's own arguments only. An id declared by an ancestor gives nullptr, which
// is why finish falls back to the bare id in its messages.
const Arg* Command::find_arg(const std::string& id) const {
    for (const auto& a : args)
        if (a.id == id) return &a;
    return nullptr;
}

// True for a default filled in by finish as well as for a typed argument; explicit_ids tells the
// two apart.
bool Matches::has(std::string_view id) const {
    return values.find(std::string(id)) != values.end();
}

// The first of several values. An entry with no values counts as absent here, although has reports
// it.
std::optional<std::string> Matches::get(std::string_view id) const {
    auto it = values.find(std::string(id));
    if (it == values.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

std::string Matches::get_or(std::string_view id, std::string fallback) const {
    auto v = get(id);
    return v ? *v : std::move(fallback);
}

std::vector<std::string> Matches::all(std::string_view id) const {
    auto it = values.find(std::string(id));
    return it == values.end() ? std::vector<std::string>{} : it->second;
}

namespace {

// These two serve the help page alone. read_all recognises the names itself, so a change of
// spelling has to be made in both places.
const Arg kHelp{.id = "help", .kind = ArgKind::Flag, .short_name = 'h', .long_name = "help", .help = "Print help"};
const Arg kVersion{
    .id = "version", .kind = ArgKind::Flag, .short_name = 'V', .long_name = "version", .help = "Print version"};

// The commands from the top down to the one at `path`.
std::vector<const Command*> chain_of(const Command& root, const std::vector<std::string>& path) {
    // The root is there from the start, so the chain is never empty and back() is valid. An
    // unknown word ends the descent, and the rest of the path is ignored.
    std::vector<const Command*> chain{&root};
    for (const auto& w : path) {
        const Command* next = chain.back()->find_subcommand(w);
        if (!next) break;
        chain.push_back(next);
    }
    return chain;
}

// Arguments visible at the end of `chain`: its own, then the globals of its ancestors.
std::vector<const Arg*> visible_args(const std::vector<const Command*>& chain) {
    // The command's own arguments come first, so a lookup by name finds them before an ancestor's
    // global of the same name. The loop over ancestors stops short of the last command, whose
    // globals would otherwise be listed twice.
    std::vector<const Arg*> out;
    for (const auto& a : chain.back()->args) out.push_back(&a);
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        for (const auto& a : chain[i]->args)
            if (a.global) out.push_back(&a);
    return out;
}

// in_usage matters for positionals alone: an optional one is bracketed as [NAME] in a usage line
// and written <NAME> elsewhere, where its being optional is not the point.
std::string display(const Arg& a, bool in_usage = false) {
    switch (a.kind) {
        case ArgKind::Positional: {
            std::string s = (a.required || !in_usage) ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
            if (a.multiple) s += "...";
            return s;
        }
        case ArgKind::Option: return "--" + a.long_name + " <" + a.value_name + ">";
        case ArgKind::Flag: return "--" + a.long_name;
    }
    return a.id;
}

std::string command_line_name(const std::vector<const Command*>& chain) {
    std::string s;
    for (const auto* c : chain) {
        if (!s.empty()) s += ' ';
        s += c->name;
    }
    return s;
}

// Positionals are written out in the order of the table; options are named only when required. A
// group "provider" under "brindle" with no such arguments gives "brindle provider [OPTIONS]
// <COMMAND>".
std::string usage_of(const std::vector<const Command*>& chain) {
    const Command& cmd = *chain.back();
    std::string s = command_line_name(chain);
    bool has_options = false;
    for (const Arg* a : visible_args(chain))
        if (a->kind != ArgKind::Positional) has_options = true;
    if (has_options || true) s += " [OPTIONS]";
    for (const auto& a : cmd.args) {
        if (a.kind == ArgKind::Positional) s += " " + display(a, true);
        else if (a.required) s += " " + display(a);
    }
    // A command whose subcommands are all hidden shows no placeholder, as its help page lists none
    // either.
    bool visible_subs =
        std::any_of(cmd.subcommands.begin(), cmd.subcommands.end(), [](const Command& c) { return !c.hidden; });
    if (!cmd.subcommands.empty() && visible_subs) {
        if (cmd.subcommand_required) s += " <COMMAND>";
        else s += " [COMMAND]";
    }
    return s;
}

std::string error_text(const std::vector<const Command*>& chain, const std::string& message, bool with_usage = true) {
    std::string s = "error: " + message + "\n\n";
    if (with_usage) s += "Usage: " + usage_of(chain) + "\n\n";
    s += "For more information, try '--help'.\n";
    return s;
}

std::string possible_values_line(const Arg& a) {
    std::string s;
    for (const auto& v : a.values) s += (s.empty() ? "" : ", ") + v;
    return s;
}

// The accepted value that differs from `typed` only in letter case, "-" or "_"
// ("opencode" for "open-code", the spelling the ids have everywhere else).
std::optional<std::string> similar_value(const Arg& a, const std::string& typed) {
    // Drops "-" and "_" and lowers ASCII letters, so "Open_Code" and "open-code" both become
    // "opencode". Other bytes stay as they are.
    auto folded = [](const std::string& text) {
        std::string out;
        for (char c : text)
            if (c != '-' && c != '_') out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return out;
    };
    const std::string want = folded(typed);
    for (const auto& v : a.values)
        if (folded(v) == want) return v;
    return std::nullopt;
}

// The long help's list of the values and their texts, names padded to one column.
std::string value_list(const Arg& a) {
    std::size_t width = 0;
    for (const auto& v : a.values) width = std::max(width, v.size());
    std::string s = "Possible values:";
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        s += "\n- " + a.values[i] + ":";
        // With "bash" and "powershell" the width is 10: "bash:" is followed by 10 - 4 + 1 = 7
        // spaces and "powershell:" by one, so both texts start in the same column. Widths are
        // counted in bytes. A value without a text keeps just its name and colon.
        if (i < a.value_helps.size() && !a.value_helps[i].empty())
            s += std::string(width - a.values[i].size() + 1, ' ') + a.value_helps[i];
    }
    return s;
}

// What the help says of an argument's values: the names (the short help, or a
// list without texts), or each value with its text (the long help).
std::string values_note(const Arg& a, bool long_form) {
    // The result brings its own separator, a space or an empty line. help_of strips the space when
    // no other text stands before it.
    if (a.values.empty()) return {};
    if (long_form && !a.value_helps.empty()) return "\n\n" + value_list(a);
    return " [possible values: " + possible_values_line(a) + "]";
}

void wrap_append(std::string& out, std::size_t indent, const std::string& text) {
    // Help lines are short; a continuation line keeps the column (an empty
    // line stays empty).
    std::size_t start = 0;
    // The text is broken only at its own newlines, not at a width. With indent 4, "a\n\nb" comes
    // out as "a", an empty line and "    b". The loop test uses <= so that a text ending in a
    // newline still yields its last, empty line.
    bool first = true;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!first) out += "\n" + std::string(line.empty() ? 0 : indent, ' ');
        out += line;
        first = false;
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
}

std::string help_of(const std::vector<const Command*>& chain, bool long_form) {
    const Command& cmd = *chain.back();
    std::string out;
    // The long text falls back to the short one, so a command without long_about still opens with
    // a description.
    const std::string& about = (long_form && !cmd.long_about.empty()) ? cmd.long_about : cmd.about;
    if (!about.empty()) out += about + "\n\n";
    out += "Usage: " + usage_of(chain) + "\n";

    std::vector<std::pair<std::string, std::string>> commands;
    for (const auto& sub : cmd.subcommands)
        if (!sub.hidden) commands.emplace_back(sub.name, sub.about);
    // The "help" row appears together with visible subcommands.
    if (!commands.empty()) commands.emplace_back("help", "Print this message or the help of the given subcommand(s)");

    std::vector<std::pair<std::string, std::string>> positionals, options;
    auto add_option = [&](const Arg& a) {
        // Four spaces stand in for "-a, ", which keeps the long names aligned whether or not there
        // is a short one.
        std::string left = a.short_name ? fmt::format("-{}, ", a.short_name) : std::string("    ");
        left += display(a);
        std::string right = a.help;
        if (!a.default_value.empty()) right += (right.empty() ? "" : " ") + ("[default: " + a.default_value + "]");
        right += values_note(a, long_form);
        if (right.starts_with(' ')) right.erase(0, 1);
        options.emplace_back(std::move(left), std::move(right));
    };
    for (const Arg* a : visible_args(chain)) {
        if (a->kind == ArgKind::Positional) {
            std::string right = a->help;
            if (!a->default_value.empty())
                right += (right.empty() ? "" : " ") + ("[default: " + a->default_value + "]");
            right += values_note(*a, long_form);
            if (right.starts_with(' ')) right.erase(0, 1);
            positionals.emplace_back(display(*a), right);
        } else {
            add_option(*a);
        }
    }
    add_option(kHelp);
    // The same condition under which read_all accepts --version, so the page does not promise it
    // below the top level.
    if (chain.size() == 1 && !cmd.version.empty()) add_option(kVersion);

    // Prints one table, or nothing at all without rows. With indent 2 and a widest name of 10, a
    // name of 2 gets 10 - 2 + 2 = 10 spaces, so the texts start at column 14, and wrap_append gets
    // that same 14 for continuation lines. A row without text ends after its name, with no
    // trailing spaces.
    auto section = [&](const char* title, const std::vector<std::pair<std::string, std::string>>& rows,
                       std::size_t left_indent) {
        if (rows.empty()) return;
        std::size_t width = 0;
        for (const auto& [l, r] : rows) width = std::max(width, l.size());
        out += fmt::format("\n{}:\n", title);
        for (const auto& [l, r] : rows) {
            std::string line(left_indent, ' ');
            line += l;
            if (!r.empty()) {
                line += std::string(width - l.size() + 2, ' ');
                wrap_append(line, left_indent + width + 2, r);
            }
            out += line + "\n";
        }
    };
    section("Commands", commands, 2);
    section("Arguments", positionals, 2);
    section("Options", options, 2);
    if (long_form && !cmd.after_long_help.empty()) out += "\n" + cmd.after_long_help + "\n";
    return out;
}

// The state of one parse. It refers to the caller's tree and arguments, so both must outlive it,
// and chain and the matches point or refer to what was read so far. finish moves the matches out,
// so an object serves for a single run.
struct Parser {
    const Command& root;
    const std::vector<std::string>& args;
    std::vector<const Command*> chain;
    Matches m;
    std::size_t positional_index = 0; // positional slot of the current command
    bool only_positionals = false;
    std::optional<std::string> list_value_not_utf8; // the list value, no UTF-8, the error names

    ParseOutcome error(const std::string& message, bool with_usage = true) {
        ParseOutcome o;
        o.kind = ParseOutcome::Kind::Error;
        o.text = error_text(chain, message, with_usage);
        return o;
    }
    // With as_error the same page is returned as an error, for a command line that stopped too
    // early instead of asking for help.
    ParseOutcome help(bool long_form, bool as_error) {
        ParseOutcome o;
        o.kind = as_error ? ParseOutcome::Kind::Error : ParseOutcome::Kind::Help;
        o.text = help_of(chain, long_form);
        return o;
    }

    // Names must match in full; shortened forms are not accepted. Going through visible_args is
    // what lets a global option be typed after a subcommand.
    const Arg* find_long(const std::string& name) {
        for (const Arg* a : visible_args(chain))
            if (a->kind != ArgKind::Positional &&
                (a->long_name == name ||
                 std::find(a->long_aliases.begin(), a->long_aliases.end(), name) != a->long_aliases.end()))
                return a;
        return nullptr;
    }
    const Arg* find_short(char c) {
        for (const Arg* a : visible_args(chain))
            if (a->kind != ArgKind::Positional && a->short_name == c) return a;
        return nullptr;
    }

    // Checks one occurrence and files it under the argument's id; nullopt means success, an
    // outcome is the error to return. The value must be set unless the argument is a flag, because
    // it is dereferenced without a test. The checks run in a fixed order: repetition, emptiness,
    // list, own check, number.
    std::optional<ParseOutcome> store(const Arg& a, std::optional<std::string> value) {
        auto& slot = m.values[a.id];
        // Values are filed by id alone, so a global option typed both before and after a
        // subcommand counts as given twice and is refused unless it is multiple.
        bool seen = std::find(m.explicit_ids.begin(), m.explicit_ids.end(), a.id) != m.explicit_ids.end();
        if (seen && !a.multiple) {
            return error(fmt::format("the argument '{}' cannot be used multiple times", display(a)));
        }
        if (!seen) {
            slot.clear();
            m.explicit_ids.push_back(a.id);
        }
        if (a.kind == ArgKind::Flag) {
            // A repeatable flag leaves one "true" per occurrence, so the number of entries is the
            // number of times it was typed.
            slot.push_back("true");
            return std::nullopt;
        }
        if (a.reject_empty && value->empty())
            return value_error(a, *value, "a value is required but an empty one was supplied");
        // "a,b" is stored as two values. The pieces return from here and do not pass through the
        // list, check and number steps below.
        if (a.split_commas) {
            for (std::string_view part : ::brindle::text::split(*value, ',')) slot.emplace_back(part);
            return std::nullopt;
        }
        if (!a.values.empty() && std::find(a.values.begin(), a.values.end(), *value) == a.values.end()) {
            const bool utf8 = text::is_valid_utf8(*value);
            // The remembered value lets run keep this error, which names the list, instead of the
            // general one about UTF-8. The message itself shows a repaired copy, so that it stays
            // printable text.
            if (!utf8) list_value_not_utf8 = *value;
            const std::string shown = utf8 ? *value : text::lossy_utf8(*value);
            std::string msg = fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", shown, display(a),
                                          possible_values_line(a));
            if (auto near = similar_value(a, shown))
                msg += fmt::format("\n\n  tip: a similar value exists: '{}'", *near);
            ParseOutcome o;
            o.kind = ParseOutcome::Kind::Error;
            o.text = "error: " + msg + "\n\nFor more information, try '--help'.\n";
            return o;
        }
        if (a.check) {
            if (auto why = a.check(*value); !why.empty()) return value_error(a, *value, why);
        }
        // Accepts decimal digits with an optional "+" and stores the plain form, so "+0080" is
        // kept as "80" and readers of the value need not deal with signs or leading zeros.
        if (a.number != Arg::Number::None) {
            std::string digits = *value;
            if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
            if (digits.empty()) return value_error(a, *value, "cannot parse integer from empty string");
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return value_error(a, *value, "invalid digit found in string");
            // "007" has its first other digit at index 2 and becomes "7". For "000" the search
            // finds nothing, and the limit of size - 1 leaves one zero, so the text does not
            // become empty.
            digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1)); // leading zeros
            // strtoull reports overflow through errno but does not clear it, so a stale ERANGE
            // would refuse a good number. The largest 64-bit value has 20 digits: longer texts are
            // refused by length, and a 20-digit one that is too large is caught by ERANGE.
            errno = 0;
            const unsigned long long n = digits.size() > 20 ? 0 : std::strtoull(digits.c_str(), nullptr, 10);
            if (digits.size() > 20 || errno == ERANGE)
                return value_error(a, *value, "number too large to fit in target type");
            if (a.number == Arg::Number::U16 && n > 65535)
                return value_error(a, *value, fmt::format("{} is not in 0..=65535", *value));
            *value = std::to_string(n);
        }
        slot.push_back(std::move(*value));
        return std::nullopt;
    }

    // Puts the value in the message as typed, with no usage line. Should its bytes not be UTF-8,
    // run replaces this text afterwards.
    ParseOutcome value_error(const Arg& a, const std::string& value, const std::string& why) {
        ParseOutcome o;
        o.kind = ParseOutcome::Kind::Error;
        o.text = fmt::format("error: invalid value '{}' for '{}': {}\n\nFor more information, try '--help'.\n", value,
                             display(a), why);
        return o;
    }

    const Arg* next_positional() {
        // Counts the current command's positionals up to positional_index. With two declared,
        // index 1 gives the second; index 2 gives the second again if it is multiple, and
        // otherwise nullptr. An argument that takes the rest therefore has to be declared last.
        std::size_t seen = 0;
        const Arg* last = nullptr;
        for (const auto& a : chain.back()->args) {
            if (a.kind != ArgKind::Positional) continue;
            last = &a;
            if (seen == positional_index) return &a;
            ++seen;
        }
        if (last && last->multiple) return last;
        return nullptr;
    }

    // Extends chain and path together and starts counting positionals afresh for the new command.
    // The path gets the proper name even when an alias was typed.
    void enter(const Command* sub) {
        chain.push_back(sub);
        m.path.push_back(sub->name);
        positional_index = 0;
    }

    ParseOutcome run() {
        // The arguments are read first and checked for UTF-8 afterwards, so the outcome is known
        // when deciding which error to show. The check covers the whole line and also overrides a
        // help or version result.
        ParseOutcome o = read_all();
        // Every argument is text the program may write into a file or the
        // database: bytes that are no UTF-8 are refused whole, unless the
        // first such argument is a value out of a list that stopped the
        // line, whose error names the list.
        auto bad = std::find_if(args.begin(), args.end(), [](const std::string& a) { return !text::is_valid_utf8(a); });
        // The suffix is compared because the value may be only the tail of an argument, as in
        // "--name=value" or a value joined to a short option. error uses just the chain here, so
        // it still works after finish has moved the matches away.
        if (bad == args.end() || (list_value_not_utf8 && bad->ends_with(*list_value_not_utf8))) return o;
        return error("invalid UTF-8 was detected in one or more arguments");
    }

    ParseOutcome read_all() {
        // The index is declared outside the loop and handed to take by reference, so a value that
        // stands in the next argument is skipped by the loop.
        chain = {&root};
        std::size_t i = 0;
        bool subcommand_closed = false; // a positional of the current level was taken
        for (; i < args.size(); ++i) {
            const std::string& tok = args[i];
            // Only the first "--" is a separator; after it everything is a positional, a second
            // "--" included.
            if (!only_positionals && tok == "--") {
                only_positionals = true;
                continue;
            }
            if (!only_positionals && tok.size() > 2 && tok.rfind("--", 0) == 0) {
                std::string name = tok.substr(2);
                std::optional<std::string> inline_value;
                // Splits at the first "=", so "--name=x=y" carries the value "x=y". "--name="
                // carries an empty value, which is not the same as none: take does not reach for
                // the next argument then.
                if (auto eq = name.find('='); eq != std::string::npos) {
                    inline_value = name.substr(eq + 1);
                    name.resize(eq);
                }
                // Help is answered as soon as it is met, before the remaining arguments are read
                // and before anything required is missed.
                if (name == "help") return help(true, false);
                if (name == "version" && chain.size() == 1 && !root.version.empty()) return version();
                const Arg* a = find_long(name);
                if (!a) return error(fmt::format("unexpected argument '{}' found", tok));
                if (auto r = take(*a, inline_value, i)) return *r;
                continue;
            }
            // A lone "-" is too short for this branch and is treated as a word. Otherwise the
            // letters are read one by one, so several flags can share one dash.
            if (!only_positionals && tok.size() > 1 && tok[0] == '-' && tok != "-") {
                for (std::size_t k = 1; k < tok.size(); ++k) {
                    char c = tok[k];
                    // Tested before the table is searched, so an argument declared with the short
                    // name 'h' would not be reached.
                    if (c == 'h') return help(false, false);
                    if (c == 'V' && chain.size() == 1 && !root.version.empty()) return version();
                    const Arg* a = find_short(c);
                    if (!a) return error(fmt::format("unexpected argument '-{}' found", c));
                    if (a->kind == ArgKind::Flag) {
                        if (auto r = store(*a, std::nullopt)) return *r;
                        continue;
                    }
                    std::optional<std::string> rest;
                    // The first option in the bundle takes the rest of the argument: "-afoo" and
                    // "-a=foo" both give "foo". With nothing left, rest stays unset and take uses
                    // the next argument.
                    if (k + 1 < tok.size()) rest = tok.substr(k + 1 + (tok[k + 1] == '=' ? 1 : 0));
                    if (auto r = take(*a, rest, i)) return *r;
                    break;
                }
                continue;
            }
            // A word: a subcommand while none of this level's positionals was taken.
            const Command& cur = *chain.back();
            if (!only_positionals && !subcommand_closed && !cur.subcommands.empty()) {
                // A subcommand name wins over a positional with the same text; typing "--" first
                // makes the word a positional.
                if (const Command* sub = cur.find_subcommand(tok)) {
                    enter(sub);
                    continue;
                }
                // Checked after the lookup, so a real subcommand called "help" would take
                // precedence. In a command without subcommands "help" is an ordinary word.
                if (tok == "help") return help_word(i + 1);
            }
            if (const Arg* p = next_positional()) {
                if (auto r = store(*p, tok)) return *r;
                // Moved on only after a successful store. For an argument that takes the rest, the
                // index runs past the last slot and next_positional keeps returning it.
                ++positional_index;
                if (cur.subcommands.empty()) subcommand_closed = true;
                continue;
            }
            if (!cur.subcommands.empty() && !only_positionals)
                return error(fmt::format("unrecognized subcommand '{}'", tok));
            return error(fmt::format("unexpected argument '{}' found", tok));
        }
        return finish();
    }

    ParseOutcome version() {
        ParseOutcome o;
        o.kind = ParseOutcome::Kind::Version;
        o.text = root.name + " " + root.version + "\n";
        return o;
    }

    // `help [words...]`: the help of the named command.
    ParseOutcome help_word(std::size_t from) {
        // Extends the chain alone, not the path, since the page is rendered from the chain. All
        // the remaining arguments are read as command names, and an unknown one gives an error
        // with the usage of the deepest command found.
        for (std::size_t k = from; k < args.size(); ++k) {
            const Command* sub = chain.back()->find_subcommand(args[k]);
            if (!sub) return error(fmt::format("unrecognized subcommand '{}'", args[k]));
            chain.push_back(sub);
        }
        return help(true, false);
    }

    // Obtains the value for an argument and passes it to store. A value in the next argument is
    // taken as it stands, even if it begins with "-", and i is advanced so that read_all does not
    // read it again.
    std::optional<ParseOutcome> take(const Arg& a, std::optional<std::string> inline_value, std::size_t& i) {
        if (a.kind == ArgKind::Flag) {
            // A flag refuses "--flag=x" instead of dropping the value silently.
            if (inline_value)
                return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected", *inline_value,
                                         display(a)));
            return store(a, std::nullopt);
        }
        if (!inline_value) {
            if (i + 1 >= args.size())
                return error(fmt::format("a value is required for '{}' but none was supplied", display(a)));
            inline_value = args[++i];
        }
        return store(a, inline_value);
    }

    ParseOutcome finish() {
        const Command& cur = *chain.back();
        if (!cur.subcommands.empty() && m.path.size() + 1 == chain.size()) {
            // This has to come before the defaults are filled in: has is also true for a default,
            // which would make a bare command look as if something had been typed.
            bool any_own = false;
            for (const auto& a : cur.args)
                if (m.has(a.id)) any_own = true;
            if (cur.subcommand_required || (cur.help_when_empty && !any_own)) return help(false, true);
        }
        // Defaults, then the rules between arguments, level by level.
        for (const auto* c : chain)
            for (const auto& a : c->args)
                if (!a.default_value.empty() && !m.has(a.id)) m.values[a.id] = {a.default_value};
        // Looks at what was typed and not at the values, so a default neither causes a conflict
        // nor satisfies a requirement.
        auto given = [&](const std::string& id) {
            return std::find(m.explicit_ids.begin(), m.explicit_ids.end(), id) != m.explicit_ids.end();
        };
        for (const auto* c : chain) {
            for (const auto& a : c->args) {
                if (given(a.id)) {
                    // It is enough for one of the two arguments to list the other: when both are
                    // typed, the one with the entry is visited as well.
                    for (const auto& other : a.conflicts) {
                        if (!given(other)) continue;
                        const Arg* o = c->find_arg(other);
                        return error(fmt::format("the argument '{}' cannot be used with '{}'", display(a),
                                                 o ? display(*o, true) : other));
                    }
                    // given covers the whole line, so the needed argument may have been typed at
                    // another level. Its display form, however, is looked up in this command only,
                    // with the bare id as fallback.
                    for (const auto& need : a.requires_ids) {
                        if (given(need)) continue;
                        const Arg* o = c->find_arg(need);
                        return error(fmt::format("the following required arguments were not provided:\n  {}",
                                                 o ? display(*o) : need));
                    }
                } else {
                    bool needed = a.required;
                    // A list of alternatives replaces the plain required mark: the argument is
                    // needed exactly when none of them was typed. A default value then still
                    // excuses it.
                    if (!a.required_unless.empty()) {
                        needed = std::none_of(a.required_unless.begin(), a.required_unless.end(), given);
                    }
                    if (needed && a.default_value.empty()) {
                        // Either one will do: the error names them all, so the
                        // bracketed argument of the usage line reads as the choice it is.
                        std::string names = display(a);
                        // If "--x <X>" is needed unless "--y" is given, the message reads "<--x
                        // <X>|--y>".
                        for (const auto& other : a.required_unless) {
                            const Arg* o = c->find_arg(other);
                            names += "|" + (o ? display(*o) : other);
                        }
                        if (!a.required_unless.empty()) names = "<" + names + ">";
                        return error(fmt::format("the following required arguments were not provided:\n  {}", names));
                    }
                }
            }
            // Groups come after the single arguments of the same level, so those errors are
            // reported first. Ids are collected in the group's order, and a clash names the first
            // two of them, however many were typed.
            for (const auto& g : c->groups) {
                std::vector<std::string> present;
                for (const auto& id : g.ids)
                    if (given(id)) present.push_back(id);
                if (present.size() > 1) {
                    const Arg* a = c->find_arg(present[0]);
                    const Arg* b = c->find_arg(present[1]);
                    return error(fmt::format("the argument '{}' cannot be used with '{}'", a ? display(*a) : present[0],
                                             b ? display(*b) : present[1]));
                }
                // Nothing typed is an error just for a required group; an optional one accepts
                // none or one.
                if (present.empty() && g.required) {
                    std::string names;
                    for (const auto& id : g.ids) {
                        const Arg* a = c->find_arg(id);
                        names += (names.empty() ? "" : "|") + (a ? display(*a) : id);
                    }
                    return error("the following required arguments were not provided:\n  <" + names + ">");
                }
            }
        }
        // Only the matches are set; the kind keeps its initial value.
        ParseOutcome o;
        o.matches = std::move(m);
        return o;
    }
};

} // namespace

// The parser holds references to both arguments for the length of this call. What it returns
// carries its own texts and values.
ParseOutcome parse(const Command& root, const std::vector<std::string>& args) {
    Parser p{root, args, {}, {}};
    return p.run();
}

// Renders a page without parsing anything. An empty path gives the root's page, and a path with an
// unknown word gives the page of the last command found before it.
std::string render_help(const Command& root, const std::vector<std::string>& path, bool long_form) {
    return help_of(chain_of(root, path), long_form);
}

std::string render_usage(const Command& root, const std::vector<std::string>& path) {
    return usage_of(chain_of(root, path));
}

// Fields not named in these constructors keep their defaults: optional, no short name, any text
// accepted. The modifiers of Arg are then chained onto the returned temporary.
Arg flag(std::string id, std::string long_name, std::string help) {
    return Arg{.id = std::move(id), .kind = ArgKind::Flag, .long_name = std::move(long_name), .help = std::move(help)};
}

Arg option(std::string id, std::string long_name, std::string value_name, std::string help) {
    return Arg{.id = std::move(id),
               .kind = ArgKind::Option,
               .long_name = std::move(long_name),
               .value_name = std::move(value_name),
               .help = std::move(help)};
}

// Has no long name, since a positional is recognised by its place among the command's arguments.
Arg positional(std::string id, std::string value_name, std::string help) {
    return Arg{
        .id = std::move(id), .kind = ArgKind::Positional, .value_name = std::move(value_name), .help = std::move(help)};
}

// Marks a subcommand as required, so finish answers the bare group name with its help as an error.
// A group that is to run by itself must have the mark cleared by its builder.
Command group(std::string name, std::string about, std::vector<Command> subcommands, std::vector<Arg> args) {
    Command c;
    c.name = std::move(name);
    c.about = std::move(about);
    c.subcommands = std::move(subcommands);
    c.args = std::move(args);
    c.subcommand_required = true;
    return c;
}

// Has no subcommands, so read_all treats its words as positionals and reports a surplus one as an
// unexpected argument.
Command leaf(std::string name, std::string about, std::vector<Arg> args) {
    Command c;
    c.name = std::move(name);
    c.about = std::move(about);
    c.args = std::move(args);
    return c;
}

} // namespace brindle::cli::grammar
