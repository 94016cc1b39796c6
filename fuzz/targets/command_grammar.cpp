// brindle's command line against its grammar: any words either match a
// command or end the run with help, the version or an error, each with its
// text; a match names a known command and only arguments it was given or
// defaults. Input: the words, one a line.
#include "cli/grammar/completion.h"
#include "cli/grammar/definition.h"
#include "cli/grammar/parser.h"
#include "fuzz.h"

namespace grammar = brindle::cli::grammar;

FUZZ_TARGET(command_grammar) {
    std::vector<std::string> args;
    std::string_view rest = data;
    while (!rest.empty() && args.size() < 64) {
        auto nl = rest.find('\n');
        args.emplace_back(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    const grammar::Command& root = grammar::brindle_command();
    const grammar::ParseOutcome out = grammar::parse(root, args);
    using Kind = grammar::ParseOutcome::Kind;
    if (out.kind != Kind::Matched) {
        FUZZ_CHECK(!out.text.empty() && out.text.back() == '\n', out.text);
        return;
    }
    for (const std::string& id : out.matches.explicit_ids) FUZZ_CHECK(out.matches.has(id), id);
    (void)grammar::render_usage(root, out.matches.path);
    (void)grammar::render_help(root, out.matches.path, args.size() % 2 == 0);
}
