/*
 * Flattens the command tree into a list of nodes and prints that list as a completion script in
 * one of five shell languages. completion_script lets collect walk the tree depth first, then
 * hands the nodes to the writer for the chosen shell. The scripts share one idea: start at the
 * root's key, move to a child key whenever a typed word names a subcommand, then offer what the
 * reached node lists. The node keys tie the tables to the walker, so both must spell them alike.
 */
#include "cli/grammar/completion.h"

#include <fmt/format.h>

namespace brindle::cli::grammar {

namespace {

// One command of the tree, flattened. Its texts are pasted unescaped between single quotes, and
// bash, zsh and fish split the lists at spaces, so names and accepted values must contain neither.
struct Node {
    std::string key;                                                // "brindle__provider__list"
    std::vector<std::string> words;                                 // subcommand names and positional value sets
    std::vector<std::string> options;                               // "--app", "-a", ...
    std::vector<std::pair<std::string, std::string>> option_values; // option -> "v1 v2"
    std::vector<std::pair<std::string, std::string>> children;      // word -> child key
};

// The separator goes in once the result is non-empty: {"a", "b"} gives "a b", and an empty list
// gives an empty text.
std::string join(const std::vector<std::string>& v, const char* sep = " ") {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : sep) + x;
    return s;
}

// Appends the node of cmd, then those of its visible subcommands, so a parent precedes its
// children. globals is passed by value: what a command adds reaches its own subtree but not its
// siblings. The pointers lead into the caller's tree, which must stay unchanged during the walk.
void collect(const Command& cmd, const std::string& key, std::vector<const Arg*> globals, std::vector<Node>& out) {
    Node n;
    n.key = key;
    for (const auto& a : cmd.args)
        if (a.global) globals.push_back(&a);
    std::vector<const Arg*> args;
    for (const auto& a : cmd.args)
        if (!a.global) args.push_back(&a);
    // globals already holds this command's own global arguments as well as the inherited ones, so
    // a global is offered where it is declared and at the levels below.
    args.insert(args.end(), globals.begin(), globals.end());
    for (const Arg* a : args) {
        // A positional has no name to offer. Its accepted values stand among the subcommand names,
        // and one that takes free text adds nothing.
        if (a->kind == ArgKind::Positional) {
            for (const auto& v : a->values) n.words.push_back(v);
            continue;
        }
        std::vector<std::string> names{"--" + a->long_name};
        if (a->short_name) names.push_back(std::string("-") + a->short_name);
        // The value list is stored under the long and the short spelling, because the scripts look
        // it up by the exact word before the cursor.
        for (const auto& name : names) {
            n.options.push_back(name);
            if (!a->values.empty()) n.option_values.emplace_back(name, join(a->values));
        }
    }
    n.options.push_back("--help");
    n.options.push_back("-h");
    if (!cmd.version.empty()) {
        n.options.push_back("--version");
        n.options.push_back("-V");
    }
    for (const auto& sub : cmd.subcommands) {
        // A hidden command drops out with its whole subtree. The recursion at the end repeats this
        // test, and the two must agree, or next would lead to a key that has no node.
        if (sub.hidden) continue;
        std::string child = key + "__" + sub.name;
        n.words.push_back(sub.name);
        n.children.emplace_back(sub.name, child);
        // An alias leads to the child's node but is not added to words, so it is followed when
        // typed and not suggested.
        for (const auto& alias : sub.aliases) n.children.emplace_back(alias, child);
    }
    out.push_back(n);
    for (const auto& sub : cmd.subcommands)
        if (!sub.hidden) collect(sub, key + "__" + sub.name, globals, out);
}

// The four lookup tables as shell associative arrays (bash and zsh share the syntax).
std::string assoc_tables(const std::vector<Node>& nodes, const char* prefix) {
    // Prints one declaration and then the entries, all local to the completion function. vals and
    // next are keyed by node and word with a bar between them; the bar has a backslash because it
    // is a shell metacharacter.
    std::string s = fmt::format("    local -A {0}words {0}opts {0}vals {0}next\n", prefix);
    for (const auto& n : nodes) {
        s += fmt::format("    {}words[{}]='{}'\n", prefix, n.key, join(n.words));
        s += fmt::format("    {}opts[{}]='{}'\n", prefix, n.key, join(n.options));
        for (const auto& [o, v] : n.option_values) s += fmt::format("    {}vals[{}\\|{}]='{}'\n", prefix, n.key, o, v);
        for (const auto& [w, c] : n.children) s += fmt::format("    {}next[{}\\|{}]='{}'\n", prefix, n.key, w, c);
    }
    return s;
}

std::string bash(const std::vector<Node>& nodes, const std::string& name) {
    std::string s = fmt::format("# bash completion for {0}\n_{0}() {{\n", name);
    s += "    local cur prev node i w\n";
    s += assoc_tables(nodes, "");
    // For "brindle provider li" the loop looks up brindle|provider and moves to brindle__provider;
    // "li" is the word under the cursor and is left out of the walk. Words with no entry, such as
    // options and their values, leave node where it is. The previous word is tested first, so a
    // value list wins over options and words. Doubled braces become single ones in the script.
    s += fmt::format("    cur=\"${{COMP_WORDS[COMP_CWORD]}}\"\n"
                     "    prev=\"${{COMP_WORDS[COMP_CWORD-1]}}\"\n"
                     "    node={0}\n"
                     "    for ((i=1; i<COMP_CWORD; i++)); do\n"
                     "        w=\"${{COMP_WORDS[i]}}\"\n"
                     "        if [[ -n \"${{next[$node|$w]}}\" ]]; then node=\"${{next[$node|$w]}}\"; fi\n"
                     "    done\n"
                     "    if [[ -n \"${{vals[$node|$prev]}}\" ]]; then\n"
                     "        COMPREPLY=( $(compgen -W \"${{vals[$node|$prev]}}\" -- \"$cur\") )\n"
                     "        return 0\n"
                     "    fi\n"
                     "    if [[ \"$cur\" == -* ]]; then\n"
                     "        COMPREPLY=( $(compgen -W \"${{opts[$node]}}\" -- \"$cur\") )\n"
                     "    else\n"
                     "        COMPREPLY=( $(compgen -W \"${{words[$node]}}\" -- \"$cur\") )\n"
                     "    fi\n"
                     "    return 0\n"
                     "}}\n"
                     "complete -F _{0} -o bashdefault -o default {0}\n",
                     name);
    return s;
}

std::string zsh(const std::vector<Node>& nodes, const std::string& name) {
    std::string s = fmt::format("#compdef {0}\n\n_{0}() {{\n", name);
    s += "    local node prev i w\n";
    // The "c" prefix keeps the tables apart from zsh's own special array words, which the walker
    // reads for the typed line; a local table of that name would hide it.
    s += assoc_tables(nodes, "c");
    // zsh arrays count from 1, so the first typed word after the command is number 2. The = inside
    // the expansions asks for splitting at spaces, which zsh does not do by itself. The closing
    // test calls the function when zsh autoloads the file, and registers it with compdef when the
    // file is sourced.
    s += fmt::format("    node={0}\n"
                     "    for ((i=2; i<CURRENT; i++)); do\n"
                     "        w=\"${{words[i]}}\"\n"
                     "        if [[ -n \"${{cnext[$node|$w]}}\" ]]; then node=\"${{cnext[$node|$w]}}\"; fi\n"
                     "    done\n"
                     "    prev=\"${{words[CURRENT-1]}}\"\n"
                     "    if [[ -n \"${{cvals[$node|$prev]}}\" ]]; then\n"
                     "        compadd -- ${{=cvals[$node|$prev]}}\n"
                     "    elif [[ \"${{words[CURRENT]}}\" == -* ]]; then\n"
                     "        compadd -- ${{=copts[$node]}}\n"
                     "    else\n"
                     "        compadd -- ${{=cwords[$node]}}\n"
                     "    fi\n"
                     "}}\n\n"
                     "if [ \"$funcstack[1]\" = \"_{0}\" ]; then\n"
                     "    _{0} \"$@\"\n"
                     "else\n"
                     "    compdef _{0} {0}\n"
                     "fi\n",
                     name);
    return s;
}

std::string fish(const std::vector<Node>& nodes, const std::string& name) {
    // fish gets a switch with one case per node and child word in place of a table. The function
    // echoes the key of the reached node, and the complete lines below compare against it.
    std::string s = fmt::format("# fish completion for {0}\n"
                                "function __{0}_node\n"
                                "    set -l node {0}\n"
                                "    set -l tokens (commandline -opc)\n"
                                "    for w in $tokens[2..-1]\n"
                                "        set -l key \"$node|$w\"\n"
                                "        switch $key\n",
                                name);
    for (const auto& n : nodes)
        for (const auto& [w, c] : n.children)
            s += fmt::format("            case '{}|{}'\n                set node {}\n", n.key, w, c);
    s += "        end\n    end\n    echo $node\nend\n\n";
    for (const auto& n : nodes) {
        // This condition limits a suggestion to one node; without it fish would offer the words of
        // all commands everywhere.
        std::string cond = fmt::format("test (__{}_node) = {}", name, n.key);
        if (!n.words.empty()) s += fmt::format("complete -c {} -f -n '{}' -a '{}'\n", name, cond, join(n.words));
        for (const auto& o : n.options) {
            std::string values;
            for (const auto& [opt, v] : n.option_values)
                if (opt == o) values = v;
            // "--app" becomes "-l app" and "-a" becomes "-s a", as fish wants names without
            // dashes. The flags -r and -f are added for options with a value list, the one sign of
            // a value that Node keeps.
            std::string flag = o.rfind("--", 0) == 0 ? "-l " + o.substr(2) : "-s " + o.substr(1);
            if (values.empty()) s += fmt::format("complete -c {} -n '{}' {}\n", name, cond, flag);
            else s += fmt::format("complete -c {} -n '{}' {} -r -f -a '{}'\n", name, cond, flag, values);
        }
    }
    return s;
}

std::string elvish(const std::vector<Node>& nodes, const std::string& name) {
    std::string s =
        fmt::format("# elvish completion for {0}\nset edit:completion:arg-completer[{0}] = {{|@words|\n", name);
    s += "    var words-of = [&";
    // Words and options share one list per node; the inner function builds it in place as quoted
    // items.
    for (const auto& n : nodes)
        s += fmt::format(" &{}=[{}]", n.key, [&] {
            std::string l;
            for (const auto& w : n.words) l += "'" + w + "' ";
            for (const auto& o : n.options) l += "'" + o + "' ";
            return l;
        }());
    s += "]\n    var next = [&";
    for (const auto& n : nodes)
        for (const auto& [w, c] : n.children) s += fmt::format(" &'{}|{}'={}", n.key, w, c);
    // An elvish slice leaves out its upper end, so [1..-1] skips both the command name and the
    // word still being typed.
    s += fmt::format("]\n"
                     "    var node = {0}\n"
                     "    for w $words[1..-1] {{\n"
                     "        if (has-key $next $node'|'$w) {{ set node = $next[$node'|'$w] }}\n"
                     "    }}\n"
                     "    all $words-of[$node]\n"
                     "}}\n",
                     name);
    return s;
}

std::string powershell(const std::vector<Node>& nodes, const std::string& name) {
    std::string s = fmt::format("# PowerShell completion for {0}\n"
                                "Register-ArgumentCompleter -Native -CommandName '{0}' -ScriptBlock {{\n"
                                "    param($wordToComplete, $commandAst, $cursorPosition)\n"
                                "    $words = @{{\n",
                                name);
    for (const auto& n : nodes) {
        std::vector<std::string> all = n.words;
        all.insert(all.end(), n.options.begin(), n.options.end());
        std::string list;
        for (const auto& w : all) list += (list.empty() ? "" : ", ") + ("'" + w + "'");
        s += fmt::format("        '{}' = @({})\n", n.key, list);
    }
    // This text does not pass through fmt, so its brace is single; in the formatted pieces around
    // it braces are doubled.
    s += "    }\n    $next = @{\n";
    for (const auto& n : nodes)
        for (const auto& [w, c] : n.children) s += fmt::format("        '{}|{}' = '{}'\n", n.key, w, c);
    // The walk stops at the element equal to the word being completed, so that a half-typed word
    // that happens to name a subcommand is not entered. The prefix filter is done here with -like.
    s += fmt::format("    }}\n"
                     "    $node = '{0}'\n"
                     "    foreach ($element in $commandAst.CommandElements | Select-Object -Skip 1) {{\n"
                     "        $w = $element.ToString()\n"
                     "        if ($w -eq $wordToComplete) {{ break }}\n"
                     "        if ($next.ContainsKey(\"$node|$w\")) {{ $node = $next[\"$node|$w\"] }}\n"
                     "    }}\n"
                     "    $words[$node] | Where-Object {{ $_ -like \"$wordToComplete*\" }} | ForEach-Object {{\n"
                     "        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)\n"
                     "    }}\n"
                     "}}\n",
                     name);
    return s;
}

} // namespace

// Matches the lower-case names exactly; "Bash" gives nullopt.
std::optional<Shell> shell_from_name(std::string_view name) {
    if (name == "bash") return Shell::Bash;
    if (name == "elvish") return Shell::Elvish;
    if (name == "fish") return Shell::Fish;
    if (name == "powershell") return Shell::PowerShell;
    if (name == "zsh") return Shell::Zsh;
    return std::nullopt;
}

// The root's name serves as the first node's key, as the walker's starting node and as the command
// the script registers for, so collect must be started with it.
std::string completion_script(const Command& root, Shell shell) {
    std::vector<Node> nodes;
    collect(root, root.name, {}, nodes);
    switch (shell) {
        case Shell::Bash: return bash(nodes, root.name);
        case Shell::Elvish: return elvish(nodes, root.name);
        case Shell::Fish: return fish(nodes, root.name);
        case Shell::PowerShell: return powershell(nodes, root.name);
        case Shell::Zsh: return zsh(nodes, root.name);
    }
    // Reached only by a Shell value outside the enumerators.
    return {};
}

} // namespace brindle::cli::grammar
