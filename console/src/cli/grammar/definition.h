// The command-line definition: a tree of commands, each with its arguments,
// written once as a declarative table (table.cpp) and read by the parser, the
// help renderer and the completion-script generators alike.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "core/cli_values.h"

namespace brindle::cli::grammar {

enum class ArgKind { Flag, Option, Positional };

struct Arg {
    std::string id; // the name the handlers look values up by
    ArgKind kind = ArgKind::Flag;
    char short_name = 0;
    std::string long_name; // without the leading "--"
    std::string value_name;
    std::string help;
    bool required = false;
    bool global = false;                  // accepted at any depth below the command that declares it
    bool multiple = false;                // an option given several times / a positional taking the rest
    std::vector<std::string> values;      // the accepted values; empty = any text
    std::vector<std::string> value_helps; // a text per value, shown by the long help; empty = none
    std::string default_value;
    std::vector<std::string> conflicts;       // ids that may not appear together with this one
    std::vector<std::string> requires_ids;    // ids that must appear when this one does
    std::vector<std::string> required_unless; // required unless one of these appears
    bool split_commas = false;                // one occurrence may carry several comma-separated values
    bool reject_empty = false;
    std::vector<std::string> long_aliases;                      // hidden alternative long names
    enum class Number { None, U16, U64 } number = Number::None; // values must be this integer
    // A value check of the argument's own: returns the reason a value is
    // refused, or an empty text for a good one.
    std::string (*check)(const std::string& value) = nullptr;

    // Modifiers, so that the table reads as one expression per argument.
    Arg&& req() && {
        required = true;
        return std::move(*this);
    }
    Arg&& short_(char c) && {
        short_name = c;
        return std::move(*this);
    }
    Arg&& global_() && {
        global = true;
        return std::move(*this);
    }
    Arg&& many() && {
        multiple = true;
        return std::move(*this);
    }
    // The values of one of the command line's fixed lists, with their texts.
    Arg&& one_of(const core::cli_values::ValueList& list) && {
        values.clear();
        value_helps.clear();
        bool any_help = false;
        for (const auto& v : list.values) {
            values.emplace_back(v.text);
            value_helps.emplace_back(v.help);
            any_help = any_help || !v.help.empty();
        }
        if (!any_help) value_helps.clear();
        return std::move(*this);
    }
    Arg&& def(std::string v) && {
        default_value = std::move(v);
        return std::move(*this);
    }
    Arg&& conflicts_with(std::initializer_list<const char*> v) && {
        for (const char* s : v) conflicts.emplace_back(s);
        return std::move(*this);
    }
    Arg&& requires_(std::initializer_list<const char*> v) && {
        for (const char* s : v) requires_ids.emplace_back(s);
        return std::move(*this);
    }
    Arg&& unless(std::initializer_list<const char*> v) && {
        for (const char* s : v) required_unless.emplace_back(s);
        return std::move(*this);
    }
    Arg&& alias(std::string long_alias) && {
        long_aliases.push_back(std::move(long_alias));
        return std::move(*this);
    }
    Arg&& non_empty() && {
        reject_empty = true;
        return std::move(*this);
    }
    Arg&& u16() && {
        number = Number::U16;
        return std::move(*this);
    }
    Arg&& u64() && {
        number = Number::U64;
        return std::move(*this);
    }
    Arg&& checked(std::string (*fn)(const std::string&)) && {
        check = fn;
        return std::move(*this);
    }
    Arg&& name(std::string value) && {
        value_name = std::move(value);
        return std::move(*this);
    }
};

// Groups of arguments of which at most one may be given (and, when `required`,
// exactly one).
struct ExclusiveGroup {
    std::vector<std::string> ids;
    bool required = false;
};

struct Command {
    std::string name;
    std::string about;
    std::string long_about; // shown by --help when set
    bool hidden = false;
    std::vector<std::string> aliases; // hidden aliases
    std::vector<Arg> args;
    std::vector<Command> subcommands;
    bool subcommand_required = false; // typed alone: help on standard error, exit 2
    bool help_when_empty = false;     // typed with nothing at all: the same
    std::vector<ExclusiveGroup> groups;
    std::string version;         // the top level only
    std::string after_long_help; // appended to the --help page only

    const Command* find_subcommand(const std::string& word) const;
    const Arg* find_arg(const std::string& id) const;
};

// Table helpers.
Arg flag(std::string id, std::string long_name, std::string help);
Arg option(std::string id, std::string long_name, std::string value_name, std::string help);
Arg positional(std::string id, std::string value_name, std::string help);

Command group(std::string name, std::string about, std::vector<Command> subcommands, std::vector<Arg> args = {});
Command leaf(std::string name, std::string about, std::vector<Arg> args = {});

// The whole command line of brindle.
const Command& brindle_command();

} // namespace brindle::cli::grammar
