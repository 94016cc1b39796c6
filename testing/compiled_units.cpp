/*
 * Reads what a build left behind and reports units that start threads, send signals, write files
 * or tables, or open other modules' headers. compiled_units picks the units from
 * compile_commands.json; other functions run nm, objdump, ninja or a unit's own compile command in
 * a shell and parse the text. The symbol pickers return "symbol (what)" strings, which linked_from
 * and file_writes_linked cut at the first blank to look up the calling functions. Where a call's
 * arguments decide, gimple_of compiles the unit again and its dump is searched. The objects must
 * be built before the checks that read them.
 */
#include "testing/compiled_units.h"

#include <cxxabi.h>
#include <elf.h>
#include <sys/syscall.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include "testing/source_tree.h"
#include "testing/temp_env.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Makes a path one word for the shell. Nothing is special inside single quotes but the quote
// itself, which is closed, escaped and opened again: a'b becomes 'a'\''b'.
std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What `command` writes on standard output, and whether it ended well.
std::optional<std::string> output_of(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    std::array<char, 65536> buffer{};
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    // The exit status is known only after pclose has waited for the command, so the output is read
    // to its end first. A failed command gives nullopt even when it printed something, so no
    // caller parses half a listing.
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

// The word of `command` that follows ` <flag> `.
std::string word_after(const std::string& command, const std::string& flag) {
    // The blanks on both sides keep "-o" from matching inside a longer flag. In "g++ -c a.cpp -o
    // a.o" the match is at 12, so the word starts at 12 + 2 + 2 = 16. When it is the command's
    // last word, find gives npos and substr stops at the end. A flag that is absent gives an empty
    // string.
    const size_t at = command.find(" " + flag + " ");
    if (at == std::string::npos) return "";
    const size_t from = at + flag.size() + 2;
    return command.substr(from, command.find(' ', from) - from);
}

// `command` with the word after ` <flag> ` replaced by `by`.
std::string with_word_after(std::string command, const std::string& flag, const std::string& by) {
    // Finds the word as word_after does. A command without the flag comes back unchanged, with no
    // error, so a caller that relies on the new path must know that the flag is there; all_units
    // keeps only units that have "-o".
    const size_t at = command.find(" " + flag + " ");
    if (at == std::string::npos) return command;
    const size_t from = at + flag.size() + 2;
    command.replace(from, command.find(' ', from) - from, by);
    return command;
}

// Whether `path` lies strictly below `folder`, by spelling alone: links are not followed, and a
// folder is not below itself. The character after the folder's name must be a slash, so
// "/src/apple/x" is not below "/src/app".
bool below(const fs::path& path, const fs::path& folder) {
    const std::string p = path.lexically_normal().generic_string();
    const std::string f = folder.lexically_normal().generic_string();
    return p.size() > f.size() && p.starts_with(f) && (f.ends_with("/") || p[f.size()] == '/');
}

// The files a depfile names (`target: a b \` lines, blanks escaped by '\').
std::vector<fs::path> depfile_paths(const std::string& text, const fs::path& directory) {
    std::vector<fs::path> out;
    // The target before the first ": " is no file that was read, so reading starts after it; a
    // text without that mark is read from its start.
    const size_t colon = text.find(": ");
    std::string word;
    auto flush = [&] {
        // A relative name is taken from the directory the compiler ran in; an absolute one
        // replaces that directory when joined. An empty word, as between two blanks, adds nothing.
        if (!word.empty()) out.push_back((directory / word).lexically_normal());
        word.clear();
    };
    for (size_t i = colon == std::string::npos ? 0 : colon + 2; i < text.size(); ++i) {
        const char c = text[i];
        // A backslash at the end of a line ends the word and is dropped with the character after
        // it. With "\r\n" the newline left over is then read as a blank.
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
            flush();
            ++i;
        } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == ' ') {
            word += ' ';
            ++i;
        } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            flush();
        } else {
            word += c;
        }
    }
    // The last name may end with the text itself, with no blank after it to flush it.
    flush();
    return out;
}

} // namespace

namespace {

// Every unit of the build, in its compile_commands.json's order.
std::vector<CompiledUnit> all_units(const fs::path& build) {
    std::ifstream in(build / "compile_commands.json");
    std::vector<CompiledUnit> out;
    // A build without the file gives no units, the same answer as an empty build; malformed JSON
    // throws from the parser instead.
    if (!in) return out;
    const nlohmann::json commands = nlohmann::json::parse(in);
    for (const auto& entry : commands) {
        CompiledUnit unit;
        unit.source = fs::path(entry.value("file", "")).lexically_normal();
        unit.command = entry.value("command", "");
        unit.directory = entry.value("directory", build.string());
        // The object's path is taken from the command as it is written there. It is the key by
        // which units are later matched with ninja's records, and an entry whose command has no
        // "-o" is left out.
        unit.object = word_after(unit.command, "-o");
        if (!unit.object.empty()) out.push_back(std::move(unit));
    }
    return out;
}

} // namespace

// Keeps a unit only if both its source and its object belong to the program. The source is
// compared as a path below `root`, the object by the start of its name, and each folder of
// `skipped` is ruled out on both sides.
std::vector<CompiledUnit> compiled_units(const fs::path& build, const fs::path& root,
                                         const std::vector<fs::path>& skipped) {
    std::vector<CompiledUnit> out;
    for (CompiledUnit& unit : all_units(build)) {
        if (!below(unit.source, root)) continue;
        if (std::any_of(skipped.begin(), skipped.end(),
                        [&](const fs::path& folder) { return below(unit.source, root / folder); }))
            continue;
        // A program's own object stands in its folder of the build: a test,
        // benchmark or fuzz target that compiles a program file again with
        // its own include folders is no unit of the program.
        const std::string folder = root.filename().generic_string() + "/";
        // For a root of /src/desktop the object must begin with "desktop/", and with "tests"
        // skipped it must not begin with "desktop/tests/". This relies on the build's object
        // folders bearing the names of the source folders.
        if (!unit.object.starts_with(folder) || std::any_of(skipped.begin(), skipped.end(), [&](const fs::path& skip) {
                return unit.object.starts_with(folder + skip.generic_string() + "/");
            }))
            continue;
        out.push_back(std::move(unit));
    }
    // Sorted by object so that findings come in the same order whatever order
    // compile_commands.json has.
    std::sort(out.begin(), out.end(), [](const CompiledUnit& a, const CompiledUnit& b) { return a.object < b.object; });
    return out;
}

// nullopt means that nm failed; an empty list means that the object needs no symbol from
// elsewhere. Callers must keep the two apart, or an unreadable object would look like one without
// findings.
std::optional<std::vector<std::string>> undefined_symbols(const fs::path& object) {
    const auto listed = output_of("nm -u -P " + quoted(object) + " 2>/dev/null");
    if (!listed) return std::nullopt;
    std::vector<std::string> out;
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
        // In nm's portable format the name comes first on the line, so "pthread_create U" gives
        // "pthread_create".
        const std::string name = line.substr(0, line.find(' '));
        // A versioned reference (pthread_create@GLIBC_2.34) is the function.
        if (!name.empty()) out.push_back(name.substr(0, name.find('@')));
    }
    return out;
}

std::string demangled(const std::string& symbol) {
    int status = 0;
    char* text = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    // A name the demangler refuses, such as that of a plain C function, is returned as it stands,
    // so callers can pass any symbol from nm or objdump.
    if (status != 0 || !text) return symbol;
    std::string out = text;
    // __cxa_demangle allocates the text with malloc and leaves it to the caller, so it is copied
    // into a string first and then released with free, not delete.
    std::free(text);
    return out;
}

namespace {

// What the compiler made beside the program's variables: virtual tables and
// their construction tables, typeinfo and its name, the guards of statics.
bool compilers_own(std::string_view symbol) {
    // These are prefixes of mangled names, so the test has to run before demangling. _ZTH and _ZTW
    // are the initialiser and the wrapper of a thread_local variable.
    static constexpr std::string_view made[] = {"_ZTV", "_ZTT", "_ZTC", "_ZTI", "_ZTS", "_ZGV", "_ZTH", "_ZTW"};
    return std::any_of(std::begin(made), std::end(made), [&](std::string_view m) { return symbol.starts_with(m); });
}

// A variable of a library a header brought in (asio's call stacks, the
// standard streams' initialiser, fmt's and spdlog's registries).
bool librarys_own(std::string_view name) {
    // Compared with the start of the demangled name: "std::__ioinit" is dropped, while a variable
    // "app::table" stays even if its type comes from one of these libraries.
    static constexpr std::string_view libraries[] = {
        "std::",  "__gnu_cxx::", "__cxxabiv1::", "boost::", "fmt::", "spdlog::",  "nlohmann::", "toml::",
        "YAML::", "pugi::",      "date::",       "JS::",    "js::",  "mozilla::", "Magick::",   "testing::",
    };
    return std::any_of(std::begin(libraries), std::end(libraries),
                       [&](std::string_view l) { return name.starts_with(l); });
}

// Whether a demangled name is a function's own static: "f(int)::name",
// "C::g() const::name", a "::" at the top that follows a parameter list.
bool function_static(std::string_view whole) {
    std::string name(whole);
    // The parentheses of "(anonymous namespace)" would read as a parameter list and make each
    // variable of such a namespace look like a function's static. The 21 characters replaced are
    // that whole phrase.
    for (size_t at; (at = name.find("(anonymous namespace)")) != std::string::npos;) name.replace(at, 21, "anonymous");
    int depth = 0;
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '(') ++depth;
        // A closing mark with no opening one, as in "operator->", must not take the depth below
        // zero, or no later "::" would count as being at the top.
        if ((c == '>' || c == ')') && depth > 0) --depth;
        if (depth != 0 || name.compare(i, 2, "::") != 0) continue;
        // In "f(int)::count" the "::" at 6 follows "f(int)", which ends in a parenthesis, so the
        // name is a function's static. In "ns::count" it follows "ns", so it is not. Qualifiers
        // such as " const" stand between the list and the "::" and are taken off first.
        std::string_view before = std::string_view(name).substr(0, i);
        for (std::string_view tail : {" const", " volatile", " &&", " &"})
            if (before.ends_with(tail)) before.remove_suffix(tail.size());
        if (before.ends_with(')')) return true;
    }
    return false;
}

} // namespace

// Lists the variables of an object that its code can change while running, by their demangled
// names, each marked as a function's own static or not. nullopt when objdump fails; what the
// compiler or a library put there is left out.
std::optional<std::vector<DataSymbol>> writable_data(const fs::path& object) {
    const auto listed = output_of("objdump -t " + quoted(object) + " 2>/dev/null");
    if (!listed) return std::nullopt;
    std::vector<DataSymbol> out;
    std::istringstream lines(*listed);
    // "0000000000000000 l     O .bss._ZL5count	0000000000000004 _ZL5count":
    // the address, seven flag columns, the section, the size and the name.
    for (std::string line; std::getline(lines, line);) {
        // The address takes columns 0 to 15 and the flags 17 to 23, so column 23 holds the kind,
        // 'O' for a data object, and the section starts at 25 and runs to the tab. Lines too short
        // for that, such as headings, are passed over before the column is read.
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.size() < 26 || line[23] != 'O') continue;
        const std::string section = line.substr(25, tab - 25);
        // .data.rel.ro begins like .data but holds constants that only need relocating at load
        // time, so it is taken out by name. A prefix match also takes in the sections made for one
        // variable each, such as .bss._ZL5count.
        const bool writable =
            (section.starts_with(".data") && !section.starts_with(".data.rel.ro")) || section.starts_with(".bss");
        if (!writable) continue;
        // The name is the last word of the line, not what follows the size, because objdump may
        // print a mark such as .hidden between the two.
        const std::string symbol = line.substr(line.find_last_of(" \t") + 1);
        // DW.ref.*: the unwinder's reference to a personality routine or a
        // caught type, written once by the loader.
        if (symbol.empty() || compilers_own(symbol) || symbol.starts_with("DW.ref.")) continue;
        const std::string name = demangled(symbol);
        if (librarys_own(name)) continue;
        out.push_back({name, function_static(name)});
    }
    return out;
}

std::vector<std::string> thread_starting_symbols(const std::vector<std::string>& symbols) {
    // One row of the table: with `prefix` set, a symbol only has to begin with `name`; otherwise
    // it must equal it.
    struct Starter {
        std::string_view name;
        bool prefix;
        std::string_view what;
    };
    // Prefix rows cover families of calls, such as GOMP_parallel_loop_dynamic under
    // "GOMP_parallel". Exact rows keep a short name like "clone" from taking in every function
    // whose name begins with it.
    static constexpr Starter starters[] = {
        {"pthread_create", false, "the C library's thread"},
        {"thrd_create", false, "C11's thread"},
        {"clone", false, "a clone, which may share the address space (CLONE_VM)"},
        {"clone3", false, "a clone, which may share the address space (CLONE_VM)"},
        {"__clone", false, "a clone, which may share the address space (CLONE_VM)"},
        {"timer_create", false, "a timer, which may notify on a thread of its own (SIGEV_THREAD)"},
        {"mq_notify", false, "a message queue, which may notify on a thread of its own (SIGEV_THREAD)"},
        {"g_thread_", true, "GLib's thread"},
        {"g_task_run_in_thread", true, "GLib's thread pool"},
        {"Tcl_CreateThread", false, "Tcl's thread"},
        {"_ZNSt6thread15_M_start_thread", true, "std::thread's start (std::jthread's and std::async's too)"},
        {"_ZN5boost6thread", true, "Boost.Thread's thread"},
        {"_ZN3tbb", true, "TBB's threads (std::execution::par)"},
        {"_ZN3tbb6detail", true, "TBB's threads (std::execution::par)"},
        {"GOMP_parallel", true, "OpenMP's threads"},
        {"__kmpc_fork_call", false, "OpenMP's threads"},
        {"aio_", true, "the C library's asynchronous input and output, done on threads of its own"},
        {"lio_listio", false, "the C library's list of asynchronous input and output, done on threads of its own"},
        {"getaddrinfo_a", false, "the C library's asynchronous name lookup, done on a thread of its own"},
    };
    std::vector<std::string> out;
    // The first row that fits names the symbol and ends the search, so a symbol is listed once per
    // appearance in the input. The symbol must stay first and be followed by a blank, since
    // linked_from cuts the text there to get it back.
    for (const std::string& symbol : symbols)
        for (const Starter& s : starters)
            if (s.prefix ? symbol.starts_with(s.name) : symbol == s.name) {
                out.push_back(symbol + " (" + std::string(s.what) + ")");
                break;
            }
    return out;
}

std::vector<std::string> signal_sending_symbols(const std::vector<std::string>& symbols) {
    // Whole names only, so a program's own kill_all or a C++ method called kill, which is mangled,
    // does not match.
    static const std::map<std::string_view, std::string_view> senders = {
        {"kill", "a signal to a process or group by its number"},
        {"killpg", "a signal to a process group by its number"},
        {"sigqueue", "a signal to a process by its number"},
        {"tgkill", "a signal to a thread by its number"},
        {"tkill", "a signal to a thread by its number"},
        {"pidfd_send_signal", "a signal through a process descriptor"},
    };
    std::vector<std::string> out;
    for (const std::string& symbol : symbols)
        if (const auto it = senders.find(symbol); it != senders.end())
            out.push_back(symbol + " (" + std::string(it->second) + ")");
    return out;
}

namespace {

// The functions of an object (demangled) whose code refers to each symbol
// (mangled, as nm names it), read in one pass of `objdump -dr`.
std::map<std::string, std::vector<std::string>> callers_by_symbol(const fs::path& object) {
    // An empty map stands both for an object without relocations in its code and for one objdump
    // cannot read; linked_from counts a symbol without callers as a finding either way.
    std::map<std::string, std::vector<std::string>> out;
    const auto listed = output_of("objdump -dr --no-show-raw-insn " + quoted(object) + " 2>/dev/null");
    if (!listed) return out;
    std::istringstream lines(*listed);
    std::string function;
    for (std::string line; std::getline(lines, line);) {
        // A function's heading starts in the first column, as in "0000000000000000 <_Z1fv>:". The
        // name runs from after " <" to before ">:", and the relocations below it belong to that
        // function until the next heading.
        if (!line.empty() && line[0] != ' ' && line.ends_with(">:") && line.find(" <") != std::string::npos) {
            const size_t open = line.find(" <") + 2;
            function = demangled(line.substr(open, line.size() - 2 - open));
            continue;
        }
        // With -r, objdump prints each relocation under its instruction, with its type, a blank
        // and its target. Only x86-64 types are recognised, so the callers are found only for
        // objects of that platform.
        const size_t kind = line.find("R_X86_64_");
        if (kind == std::string::npos) continue;
        const size_t tab = line.find_first_of("\t ", kind);
        if (tab == std::string::npos) continue;
        const std::string target = line.substr(line.find_first_not_of("\t ", tab));
        // The target carries an addend or a version: "pthread_create-0x4" has to become
        // "pthread_create" to equal the name from nm.
        const std::string name = target.substr(0, target.find_first_of("+-@"));
        auto& callers = out[name];
        // A function that calls the symbol several times is listed once.
        if (std::find(callers.begin(), callers.end(), function) == callers.end()) callers.push_back(function);
    }
    return out;
}

} // namespace

// Disassembles the whole object on every call. For several symbols of one object callers_by_symbol
// is cheaper, as file_writes_linked uses it. An unknown symbol gives an empty list.
std::vector<std::string> callers_in(const fs::path& object, const std::string& symbol) {
    auto callers = callers_by_symbol(object);
    const auto it = callers.find(symbol);
    return it == callers.end() ? std::vector<std::string>{} : std::move(it->second);
}

namespace {

// The symbols a unit's object uses and does not define; nullopt, with the
// reason added to `out`, when it is not built or nm cannot read it.
std::optional<std::vector<std::string>> linked_symbols(const CompiledUnit& unit, std::vector<std::string>& out) {
    // Joining keeps an absolute object path as it is and takes a relative one from the directory
    // the compile command runs in.
    const fs::path object = unit.directory / unit.object;
    if (!fs::exists(object)) {
        // The reason goes into the caller's findings, so a unit that could not be checked shows up
        // in the result and does not pass as one without findings.
        out.push_back(unit.object + ": not built");
        return std::nullopt;
    }
    auto symbols = undefined_symbols(object);
    if (!symbols) out.push_back(unit.object + ": nm cannot read it");
    return symbols;
}

// "object: symbol (what), from <function>" for each unit's object that links
// one of the symbols `of_kind` picks (each "symbol (what)") from a function
// `reviewed` does not name, or "object: not built" when it is missing.
std::vector<std::string>
linked_from(const std::vector<CompiledUnit>& units,
            const std::function<std::vector<std::string>(const std::vector<std::string>&)>& of_kind,
            const std::vector<ReviewedCaller>& reviewed) {
    std::vector<std::string> out;
    for (const CompiledUnit& unit : units) {
        const fs::path object = unit.directory / unit.object;
        const auto symbols = linked_symbols(unit, out);
        if (!symbols) continue;
        for (const std::string& found : of_kind(*symbols)) {
            // Each finding begins with its symbol: "kill (a signal to ...)" gives "kill", the name
            // under which objdump's relocations are looked up.
            const std::string symbol = found.substr(0, found.find(' '));
            std::vector<std::string> callers = callers_in(object, symbol);
            // The entry is compared with the start of the demangled caller. One that ends at the
            // opening parenthesis, "app::start(", covers all overloads of that function; a bare
            // "app::start" also covers "app::start_all(int)".
            std::erase_if(callers, [&](const std::string& caller) {
                return std::any_of(reviewed.begin(), reviewed.end(),
                                   [&](const ReviewedCaller& r) { return caller.starts_with(r.function); });
            });
            // A symbol no function of the object refers to (a data reference,
            // an object objdump cannot read) counts as one.
            if (callers.empty() && !callers_in(object, symbol).empty()) continue;
            // The first caller is joined with ", from " and later ones with "; ", giving "a.o:
            // kill (...), from f(); g()". With no caller the finding ends after its symbol and
            // description.
            std::string from;
            for (const std::string& caller : callers) from += (from.empty() ? ", from " : "; ") + caller;
            out.push_back(unit.object + ": " + found + from);
        }
    }
    return out;
}

std::vector<std::string> detaching_symbols(const std::vector<std::string>& symbols) {
    static constexpr std::pair<std::string_view, std::string_view> detaches[] = {
        {"pthread_detach", "the C library's detach"},
        {"_ZNSt6thread6detachEv", "std::thread::detach"},
        {"pthread_attr_setdetachstate", "a thread born detached"},
    };
    std::vector<std::string> out;
    for (const std::string& symbol : symbols)
        for (const auto& [name, what] : detaches)
            if (symbol == name) out.push_back(symbol + " (" + std::string(what) + ")");
    return out;
}

} // namespace

// Makes the file-local picker callable from outside, without objects or callers;
// thread_detaches_linked passes the same picker to linked_from.
std::vector<std::string> thread_detaching_symbols(const std::vector<std::string>& symbols) {
    return detaching_symbols(symbols);
}

// linked_from does the work; the picker alone decides what counts as a finding, so a new starter
// belongs in the table of thread_starting_symbols.
std::vector<std::string> thread_starts_linked(const std::vector<CompiledUnit>& units,
                                              const std::vector<ReviewedCaller>& reviewed) {
    return linked_from(units, thread_starting_symbols, reviewed);
}

std::vector<std::string> thread_detaches_linked(const std::vector<CompiledUnit>& units,
                                                const std::vector<ReviewedCaller>& reviewed) {
    return linked_from(units, detaching_symbols, reviewed);
}

// Searches GCC's gimple dump for direct calls of syscall(), whose symbol tells nothing about the
// system call behind it. Only the first argument decides.
std::vector<std::string> signal_syscalls(const std::string& gimple) {
    // The numbers come from the platform's header, so they fit the machine this is compiled for
    // and must be those of the dumped unit too.
    static const std::set<long> signalling = {
        SYS_kill, SYS_tkill, SYS_tgkill, SYS_rt_sigqueueinfo, SYS_rt_tgsigqueueinfo, SYS_pidfd_send_signal};
    std::vector<std::string> out;
    constexpr std::string_view call = "syscall (";
    for (size_t at = gimple.find(call); at != std::string::npos; at = gimple.find(call, at + call.size())) {
        // A letter, digit or underscore before the match means the end of a longer name, such as
        // "my_syscall (", and not this call.
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(gimple[at - 1])) || gimple[at - 1] == '_')) continue;
        const size_t first = at + call.size();
        const size_t end = gimple.find_first_of(",)", first);
        if (end == std::string::npos) break;
        const std::string number = gimple.substr(first, end - first);
        // The dump shows a constant as digits. On x86-64, "syscall (62, pid, 9)" has the number of
        // kill and is reported, while "syscall (39)" is getpid and is passed over. A number held
        // in a variable cannot be ruled out, so that call is reported as well.
        const bool constant = !number.empty() && std::all_of(number.begin(), number.end(), ::isdigit);
        if (constant && !signalling.contains(std::stol(number))) continue;
        // The finding is the rest of the dump's line from the call on, so its arguments can be
        // read in the message.
        const size_t line_end = gimple.find('\n', at);
        out.push_back(gimple.substr(at, line_end == std::string::npos ? std::string::npos : line_end - at));
    }
    return out;
}

namespace {

// The read-only data of an object (its .rodata sections: the literals as the
// compiler joined them), not its symbol names or debug strings; the bytes
// themselves when they are no 64-bit ELF object.
std::string literal_bytes(std::string_view bytes) {
    Elf64_Ehdr header;
    // Input too short for a header is returned whole. The callers then search all of it, which
    // lets them work on plain bytes as well as on an object.
    if (bytes.size() < sizeof header) return std::string(bytes);
    // Copied, not cast, because the view's bytes need not be aligned for the header's type; the
    // section table below is copied for the same reason.
    std::memcpy(&header, bytes.data(), sizeof header);
    // The table's end has to be compared with the input's size before the table is copied, as the
    // offset and the count come from the file itself.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff + header.e_shnum * sizeof(Elf64_Shdr) > bytes.size())
        return std::string(bytes);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), bytes.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
    // The index of the section that holds the section names is used to look into `sections`, so it
    // has to be in range first.
    if (header.e_shstrndx >= sections.size()) return std::string(bytes);
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    std::string out;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_PROGBITS || section.sh_name >= names.sh_size ||
            section.sh_offset + section.sh_size > bytes.size())
            continue;
        const std::string_view name(bytes.data() + names.sh_offset + section.sh_name);
        // A prefix, because the compiler splits literals over several sections, such as
        // .rodata.str1.1 and .rodata.str1.8.
        if (!name.starts_with(".rodata")) continue;
        out.append(bytes.data() + section.sh_offset, section.sh_size);
        // A NUL between sections keeps the last literal of one from running into the first of the
        // next, since callers split the bytes at NULs.
        out.push_back('\0');
    }
    return out;
}

} // namespace

// Finds string literals that are exactly the name or the absolute path of a program that sends
// signals. A sentence that only contains the word, like "kill the server", does not match, since
// the whole literal is compared.
std::vector<std::string> signal_programs_in(std::string_view object_bytes) {
    static constexpr std::string_view programs[] = {"kill", "pkill", "killall"};
    const std::string literals = literal_bytes(object_bytes);
    const std::string_view bytes(literals);
    std::vector<std::string> out;
    for (size_t start = 0; start < bytes.size();) {
        // The last piece may have no NUL after it; min then ends it at the end of the bytes, and
        // `start` moves past them and ends the loop.
        const size_t end = std::min(bytes.find('\0', start), bytes.size());
        const std::string_view text = bytes.substr(start, end - start);
        start = end + 1;
        // The program by its name, or by an absolute path.
        const size_t slash = text.find_last_of('/');
        // "/usr/bin/pkill" has its last slash at 8, so the name is "pkill" and the whole path is
        // reported. A text with a slash that does not start with one, like "bin/kill", is passed
        // over.
        if (slash != std::string_view::npos && !text.starts_with('/')) continue;
        const std::string_view name = text.substr(slash == std::string_view::npos ? 0 : slash + 1);
        if (std::find(std::begin(programs), std::end(programs), name) != std::end(programs)) out.emplace_back(text);
    }
    return out;
}

std::vector<std::string> signals_sent_linked(const std::vector<CompiledUnit>& units,
                                             const std::vector<ReviewedCaller>& reviewed) {
    // This first step also reports objects that are not built, so the loop below passes over them
    // without a second message. The callers in `reviewed` count only here: program names and
    // system calls found below are reported whichever function holds them.
    std::vector<std::string> out = linked_from(units, signal_sending_symbols, reviewed);
    for (const CompiledUnit& unit : units) {
        if (fs::exists(unit.directory / unit.object))
            for (const std::string& program : signal_programs_in(read_file(unit.directory / unit.object)))
                out.push_back(unit.object + ": \"" + program + "\" (a signal sent by a program it may spawn)");
        // gimple_of compiles the unit again, which is slow, so it is done only for units that link
        // syscall at all.
        const auto symbols = undefined_symbols(unit.directory / unit.object);
        if (!symbols || std::find(symbols->begin(), symbols->end(), "syscall") == symbols->end()) continue;
        const auto dump = gimple_of(unit);
        // A unit whose dump cannot be made is a finding of its own, since nothing is known about
        // the numbers it passes.
        if (!dump) {
            out.push_back(unit.object + ": its calls cannot be read");
            continue;
        }
        for (const std::string& found : signal_syscalls(*dump))
            out.push_back(unit.object + ": " + found + " (a signal by system call)");
    }
    return out;
}

// Picks the symbols that by themselves mean a file is changed. open and fopen are not among them,
// because only their flags or mode tell reading from writing; file_writing_opens judges those.
std::vector<std::string> file_writing_symbols(const std::vector<std::string>& symbols) {
    static const std::map<std::string_view, std::string_view> c_writers = {
        {"creat", "a file created for writing"},
        {"creat64", "a file created for writing"},
        {"mkstemp", "a temporary file of its own"},
        {"mkstemp64", "a temporary file of its own"},
        {"mkstemps", "a temporary file of its own"},
        {"mkstemps64", "a temporary file of its own"},
        {"mkostemp", "a temporary file of its own"},
        {"mkostemp64", "a temporary file of its own"},
        {"mkostemps", "a temporary file of its own"},
        {"mkostemps64", "a temporary file of its own"},
        {"rename", "a rename"},
        {"renameat", "a rename"},
        {"renameat2", "a rename"},
        {"link", "a hard link"},
        {"linkat", "a hard link"},
        {"symlink", "a symbolic link"},
        {"symlinkat", "a symbolic link"},
        {"unlink", "a file removed"},
        {"unlinkat", "a file removed"},
        {"remove", "a file removed"},
        {"truncate", "a file cut by its name"},
        {"truncate64", "a file cut by its name"},
    };
    // The opening parenthesis makes each entry a whole function name: "remove(" does not take in
    // "remove_all(", which has its own entry, and "copy(" does not match "copy_file(".
    static constexpr std::string_view fs_writers[] = {
        "copy(",           "copy_file(",        "copy_symlink(",
        "rename(",         "remove(",           "remove_all(",
        "create_symlink(", "create_hard_link(", "create_directory_symlink(",
        "resize_file(",
    };
    std::vector<std::string> out;
    for (const std::string& symbol : symbols) {
        // The C names are looked up as nm gives them, before any demangling; only what is left is
        // compared by its C++ name.
        if (const auto it = c_writers.find(symbol); it != c_writers.end()) {
            out.push_back(symbol + " (" + std::string(it->second) + ")");
            continue;
        }
        const std::string name = demangled(symbol);
        // Searched anywhere in the name, so constructors, open and destructors of the stream
        // match, and so does a function that takes the stream as a parameter.
        if (name.find("std::basic_ofstream<") != std::string::npos ||
            name.find("std::basic_fstream<") != std::string::npos) {
            out.push_back(symbol + " (an output file stream)");
            continue;
        }
        constexpr std::string_view fs_space = "std::filesystem::";
        if (!name.starts_with(fs_space)) continue;
        // What follows the namespace has to begin with a function of the list, so a member of
        // std::filesystem::path, whose name goes on with the class, is not taken for one.
        const std::string_view rest = std::string_view(name).substr(fs_space.size());
        if (std::any_of(std::begin(fs_writers), std::end(fs_writers),
                        [&](std::string_view writer) { return rest.starts_with(writer); }))
            out.push_back(symbol + " (" + name.substr(0, name.find('(')) + ")");
    }
    return out;
}

namespace {

// The number a call's argument holds, when it is one.
std::optional<long> number_in(std::string_view argument) {
    while (!argument.empty() && argument.front() == ' ') argument.remove_prefix(1);
    while (!argument.empty() && argument.back() == ' ') argument.remove_suffix(1);
    // Only plain decimal digits are a number. A variable, a negative value or an expression gives
    // nullopt, which file_writing_opens treats as a possible write.
    if (argument.empty() || !std::all_of(argument.begin(), argument.end(), ::isdigit)) return std::nullopt;
    return std::stol(std::string(argument));
}

} // namespace

// Splits a call's arguments at the commas of its own level. `first` is the place just after the
// opening parenthesis, and reading stops at the matching closing one or at the end of the line.
// From `"a,b", g (1, 2), 577)` it makes three: `"a,b"`, ` g (1, 2)` and ` 577`. Leading blanks
// stay, and a call without arguments gives one empty string.
std::vector<std::string> call_arguments(const std::string& text, size_t first) {
    std::vector<std::string> out(1);
    int depth = 0;
    bool quoted_text = false;
    for (size_t i = first; i < text.size() && text[i] != '\n'; ++i) {
        const char c = text[i];
        // Inside a string literal commas and parentheses are text. A backslash takes the next
        // character with it, so an escaped quote does not end the literal.
        if (quoted_text) {
            out.back() += c;
            if (c == '\\' && i + 1 < text.size()) out.back() += text[++i];
            else if (c == '"') quoted_text = false;
            continue;
        }
        if (c == '"') quoted_text = true;
        else if (c == '(') ++depth;
        else if (c == ')' && depth-- == 0) break;
        else if (c == ',' && depth == 0) {
            out.emplace_back();
            continue;
        }
        out.back() += c;
    }
    return out;
}

// Reads a gimple dump line by line, keeps track of the function it is in, and reports the open and
// fopen calls that may write. What cannot be decided from the text counts as writing.
std::vector<std::string> file_writing_opens(const std::string& gimple) {
    // Which argument holds the flags (open) or the mode (fopen).
    static const std::map<std::string_view, std::pair<size_t, bool>> openers = {
        {"open", {1, false}},   {"open64", {1, false}},   {"__open_2", {1, false}},   {"__open64_2", {1, false}},
        {"openat", {2, false}}, {"openat64", {2, false}}, {"__openat_2", {2, false}}, {"__openat64_2", {2, false}},
        {"fopen", {1, true}},   {"fopen64", {1, true}},   {"freopen", {1, true}},     {"freopen64", {1, true}},
    };
    // O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND and O_TMPFILE's own bit.
    constexpr long kWriteFlags = 01 | 02 | 0100 | 01000 | 02000 | 020000000;
    std::vector<std::string> out;
    std::istringstream lines(gimple);
    std::string function;
    bool wrapper = false;
    for (std::string line; std::getline(lines, line);) {
        // A function's dump opens with its signature at the line's start.
        if (!line.empty() && line[0] != ' ' && line[0] != '{' && line[0] != '}' &&
            line.find(" (") != std::string::npos) {
            function = line;
            const size_t paren = line.find(" (");
            // The name is the word before " (": in "int open (const char * path)" the parenthesis
            // mark is at 8 and the blank before the name at 3, which leaves "open".
            const size_t name_start = line.rfind(' ', paren - 1);
            const std::string name = line.substr(name_start == std::string::npos ? 0 : name_start + 1,
                                                 paren - (name_start == std::string::npos ? 0 : name_start + 1));
            // Library headers may define these functions inline, and their bodies then stand in
            // the unit's dump. They pass on flags they were given, which would be reported as
            // unknown, so the bodies of the openers and of std:: functions are passed over up to
            // the next signature.
            wrapper = openers.contains(name) || name.starts_with("std::");
            continue;
        }
        if (wrapper) continue;
        for (const auto& [name, where] : openers) {
            const std::string call = std::string(name) + " (";
            for (size_t at = line.find(call); at != std::string::npos; at = line.find(call, at + 1)) {
                // The character before the match tells a longer or qualified name: "fdopen (" and
                // "File::open (" both contain "open (" but are other functions.
                if (at > 0 && (std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_' ||
                               line[at - 1] == ':'))
                    continue;
                const auto arguments = call_arguments(line, at + call.size());
                const auto& [index, mode] = where;
                // A call with too few arguments to hold its flags or mode cannot be judged and
                // counts as writing.
                bool writes = arguments.size() <= index;
                if (!writes && mode) {
                    // A mode given as a literal is searched from its quote on: "rb" has none of
                    // the letters and is a read, while "r+" has the plus sign and writes. Without
                    // a quote the mode is a variable and counts as writing.
                    const std::string& text = arguments[index];
                    const size_t open_quote = text.find('"');
                    writes =
                        open_quote == std::string::npos || text.find_first_of("wa+", open_quote) != std::string::npos;
                } else if (!writes) {
                    const auto flags = number_in(arguments[index]);
                    // Flags that are no constant count as writing; constant ones only if they
                    // share a bit with the mask.
                    writes = !flags || (*flags & kWriteFlags) != 0;
                }
                if (!writes) continue;
                const size_t start = line.find_first_not_of(' ');
                out.push_back(function + ": " + line.substr(start));
            }
        }
    }
    return out;
}

namespace {

bool links_an_opener(const std::vector<std::string>& symbols) {
    // These have to stay the same names as in the table of file_writing_opens: a unit that links
    // none of them is not compiled again, so a name added only there could go unseen.
    static const std::set<std::string_view> openers = {"open",   "open64",   "__open_2",   "__open64_2",
                                                       "openat", "openat64", "__openat_2", "__openat64_2",
                                                       "fopen",  "fopen64",  "freopen",    "freopen64"};
    return std::any_of(symbols.begin(), symbols.end(), [](const std::string& s) { return openers.contains(s); });
}

} // namespace

// Checks each unit in two ways: by the symbols that write by themselves, with their callers from
// objdump, and then by the arguments of its open calls, from a gimple dump. `allowed` is asked
// about each caller and can excuse it.
std::vector<std::string> file_writes_linked(const std::vector<CompiledUnit>& units, const WriterAllowed& allowed) {
    std::vector<std::string> out;
    for (const CompiledUnit& unit : units) {
        const fs::path object = unit.directory / unit.object;
        const auto symbols = linked_symbols(unit, out);
        if (!symbols) continue;
        const auto writers = file_writing_symbols(*symbols);
        if (!writers.empty()) {
            // Read once for the object and only when it links a writer, since disassembling costs
            // far more than listing symbols.
            const auto callers = callers_by_symbol(object);
            for (const std::string& found : writers) {
                const std::string symbol = found.substr(0, found.find(' '));
                const auto it = callers.find(symbol);
                // A symbol no function of the object refers to (a data
                // reference only) counts as one of the object's own.
                std::vector<std::string> from = it == callers.end() ? std::vector<std::string>{""} : it->second;
                // For a symbol that no function refers to, `allowed` is asked with an empty caller
                // name, so it has to accept one.
                std::erase_if(from, [&](const std::string& caller) { return allowed(unit, caller); });
                for (const std::string& caller : from)
                    out.push_back(unit.object + ": " + found + (caller.empty() ? "" : ", from " + caller));
            }
        }
        if (!links_an_opener(*symbols)) continue;
        const auto dump = gimple_of(unit);
        if (!dump) {
            out.push_back(unit.object + ": its calls cannot be read");
            continue;
        }
        for (const std::string& call : file_writing_opens(*dump)) {
            // The part before ": " is the signature line as the dump spells it, not the demangled
            // name objdump gave above, so `allowed` has to recognise functions in both spellings.
            const std::string function = call.substr(0, call.find(": "));
            if (!allowed(unit, function)) out.push_back(unit.object + ": " + call);
        }
    }
    return out;
}

// Finds SQL statements that write `table` among an object's string literals. Only statements whose
// verb and table stand in one literal are seen; a statement put together at run time from pieces
// is not.
std::vector<std::string> table_writes_in(std::string_view object_bytes, std::string_view table) {
    const std::string literals = literal_bytes(object_bytes);
    const std::string_view bytes(literals);
    std::string lowered_table(table);
    std::transform(lowered_table.begin(), lowered_table.end(), lowered_table.begin(), ::tolower);
    // The table's name goes into the pattern as it is, so it must hold no character that is
    // special in a regular expression. For "users", "INSERT OR REPLACE INTO users" matches, with
    // or without an opening quote before the name. "update users_old" does not, since the
    // underscore continues the word and `\b` fails.
    const std::regex writes(
        R"((insert(\s+or\s+\w+)?\s+into|replace\s+into|update(\s+or\s+\w+)?|delete\s+from)\s+["`\[]?)" + lowered_table +
            R"(\b)",
        std::regex::icase);
    std::vector<std::string> out;
    // A literal stands in the object as its bytes up to a NUL.
    for (size_t start = 0; start < bytes.size();) {
        const size_t end = std::min(bytes.find('\0', start), bytes.size());
        const std::string text(bytes.substr(start, end - start));
        start = end + 1;
        std::string lowered = text;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
        // A plain search first spares the far slower regular expression for the many literals that
        // do not name the table.
        if (lowered.find(lowered_table) == std::string::npos) continue;
        // Matching is done on the lowered copy, but the finding shows the literal in its own case,
        // cut at its first line break.
        if (std::regex_search(lowered, writes)) out.push_back(text.substr(0, text.find('\n')));
    }
    return out;
}

std::vector<std::string> table_writes_in(const fs::path& object, std::string_view table) {
    // The view points into the temporary that read_file returns, which lives until the call is
    // over; the result holds strings of its own.
    return table_writes_in(std::string_view(read_file(object)), table);
}

namespace {

// Whether `file` lies below `root` and outside its folders of `skipped`.
bool inside_outside(const fs::path& file, const fs::path& root, const std::vector<fs::path>& skipped) {
    // Works on the spelling only, so both paths have to be resolved in the same way beforehand. An
    // empty result or one that starts with ".." means outside `root`.
    const fs::path relative = file.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") return false;
    return std::none_of(skipped.begin(), skipped.end(), [&](const fs::path& folder) {
        // Compared by whole path components: the skipped folder "tests" covers "tests/a.h" but not
        // "tests_util/a.h". The file is inside once all of the folder's components were matched.
        const auto [end, _] = std::mismatch(folder.begin(), folder.end(), relative.begin(), relative.end());
        return end == folder.end();
    });
}

} // namespace

// The files below `root` that the units opened without compiling them as units themselves, mostly
// headers. The paths are resolved, without duplicates and sorted, as they come out of a set.
std::vector<fs::path> included_files(const std::map<std::string, std::vector<fs::path>>& opened,
                                     const std::vector<CompiledUnit>& units, const fs::path& root,
                                     const std::vector<fs::path>& skipped) {
    const fs::path real_root = fs::weakly_canonical(root);
    std::set<fs::path> sources;
    // Resolved like the opened files below, so that a source reached through a link is still
    // recognised and left out.
    for (const CompiledUnit& unit : units) sources.insert(fs::weakly_canonical(unit.source));
    std::set<fs::path> out;
    // Units open the same headers: each path is resolved once.
    std::map<fs::path, std::optional<fs::path>> resolved;
    for (const CompiledUnit& unit : units) {
        // The units' object names and ninja's targets are compared as text. A unit without a
        // record adds nothing here, whereas side_doors_of reports it.
        const auto it = opened.find(unit.object);
        if (it == opened.end()) continue;
        for (const fs::path& file : it->second) {
            auto known = resolved.find(file);
            if (known == resolved.end()) {
                std::error_code ec;
                fs::path real = fs::weakly_canonical(file, ec);
                // A path that cannot be resolved is remembered as nullopt, so it is not tried
                // again for the next unit.
                known = resolved.emplace(file, ec ? std::nullopt : std::optional<fs::path>(std::move(real))).first;
            }
            if (!known->second || sources.contains(*known->second)) continue;
            const fs::path& real = *known->second;
            if (inside_outside(real, real_root, skipped)) out.insert(real);
        }
    }
    return {out.begin(), out.end()};
}

std::vector<fs::path> compiled_files(const fs::path& build, const fs::path& root,
                                     const std::vector<fs::path>& skipped) {
    const std::vector<CompiledUnit> units = compiled_units(build, root, skipped);
    std::set<fs::path> out;
    // included_files leaves the units' own sources out, so they are added here; both are resolved
    // paths, and the set drops repeats.
    for (const CompiledUnit& unit : units) out.insert(fs::weakly_canonical(unit.source));
    for (fs::path& file : included_files(opened_files(build), units, root, skipped)) out.insert(std::move(file));
    return {out.begin(), out.end()};
}

std::vector<fs::path> program_files_under(const fs::path& folder, const std::vector<fs::path>& skipped) {
    // Resolved first, because the cached list holds resolved paths and inside_outside compares by
    // spelling.
    const fs::path real = fs::weakly_canonical(folder);
    std::set<fs::path> out;
    for (const fs::path& file : source_files_under(real, skipped)) out.insert(real / file);
    // What the compiler read for the program's own units (its folder below
    // the source tree: desktop, console), once a process, then the part of
    // it below `folder`.
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    // Without both variables, or without compile commands, the files found in the folder are the
    // whole answer, so this also works outside a configured build.
    if (!binary || !source || !fs::exists(fs::path(binary) / "compile_commands.json")) return {out.begin(), out.end()};
    const fs::path tree = fs::weakly_canonical(source);
    const fs::path relative = real.lexically_relative(tree);
    // A folder outside the source tree, or the tree itself, belongs to no single program, so there
    // is nothing to add from the build.
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") return {out.begin(), out.end()};
    // The first component below the tree names the program: /src/desktop/ui in the tree /src gives
    // /src/desktop.
    const fs::path program = tree / *relative.begin();
    static std::mutex guard;
    static std::map<fs::path, std::vector<fs::path>> read;
    // Held while the list is made, so that threads asking at the same time wait for one reading of
    // the build and do not each start their own. The result stays for the life of the process; a
    // later build is not noticed.
    const std::lock_guard lock(guard);
    auto it = read.find(program);
    if (it == read.end()) it = read.emplace(program, compiled_files(binary, program, {"tests"})).first;
    // The list is kept per program, not per folder or per `skipped`, so both are applied here on
    // every call.
    for (const fs::path& file : it->second)
        if (inside_outside(file, real, skipped)) out.insert(file);
    return {out.begin(), out.end()};
}

// Picks the units worth a costly look at `word`: those whose source contains it, or that are the
// first to open a file below `root` containing it. Together they reach each such file that a unit
// opened, though not every unit that opens it is returned.
std::vector<CompiledUnit> units_reaching(const std::vector<CompiledUnit>& units,
                                         const std::map<std::string, std::vector<fs::path>>& opened,
                                         const fs::path& root, std::string_view word) {
    const auto holds = [&](const fs::path& file) { return read_file(file).find(word) != std::string::npos; };
    const std::string below = fs::weakly_canonical(root).generic_string() + "/";
    // Shared by all units: a file is read for the first unit that opens it and not again, so the
    // order of `units` decides which one is picked for a common header.
    std::set<fs::path> read;
    std::vector<CompiledUnit> out;
    for (const CompiledUnit& unit : units) {
        bool wanted = holds(unit.source);
        if (const auto it = opened.find(unit.object); it != opened.end())
            for (const fs::path& file : it->second) {
                std::error_code ec;
                const fs::path real = fs::weakly_canonical(file, ec);
                // The insert both asks and records. It stands last, so only resolved paths below
                // the root get into the set.
                if (ec || !real.generic_string().starts_with(below) || !read.insert(real).second) continue;
                if (real != fs::weakly_canonical(unit.source) && fs::is_regular_file(real) && holds(real))
                    wanted = true;
            }
        if (wanted) out.push_back(unit);
    }
    return out;
}

// Parses ninja's record of the files each object's compile read. A target's line starts in the
// first column, as "a.o: #deps 12, ...", and its files follow on indented lines. When ninja fails
// the map is empty, and side_doors_of then reports each unit.
std::map<std::string, std::vector<fs::path>> opened_files(const fs::path& build) {
    std::map<std::string, std::vector<fs::path>> out;
    const auto listed = output_of("ninja -C " + quoted(build) + " -t deps 2>/dev/null");
    if (!listed) return out;
    std::istringstream lines(*listed);
    std::vector<fs::path>* current = nullptr;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line[0] != ' ') {
            const size_t colon = line.find(": #deps");
            // A pointer into the map stays valid while other targets are added, since std::map
            // does not move its elements. A target line without the mark has no list, so the
            // pointer is cleared and nothing is added to the target before it.
            current = colon == std::string::npos ? nullptr : &out[line.substr(0, colon)];
            continue;
        }
        if (!current) continue;
        const size_t start = line.find_first_not_of(' ');
        current->push_back((build / line.substr(start)).lexically_normal());
    }
    return out;
}

namespace {

// The program's file that `file`, a path into a folder of the build's
// module views that names no file there, was opened as: the view holds the
// program's folders by their place below the program's root (or its src/),
// so the rest of the path past the view's own folder names it. nullopt for a
// path outside the views, or one that names a file of the view.
std::optional<fs::path> past_the_view(const fs::path& file, const fs::path& root) {
    const std::string path = file.generic_string();
    const size_t views = path.find("/module-views/");
    if (views == std::string::npos) return std::nullopt;
    // The mark "/module-views/" is 14 characters long, so the search starts at the view's own
    // name. In "/b/module-views/ui/cli/a.h" the view is "ui" and the rest is "cli/a.h", to be
    // looked for below the root and then below its src/.
    const size_t view_end = path.find('/', views + 14);
    if (view_end == std::string::npos) return std::nullopt;
    // Many units open the same paths, so each answer is kept for the thread, which needs no lock.
    // A file made later in the same thread is not noticed once its path has been asked for.
    static thread_local std::map<std::string, bool> present;
    auto it = present.find(path);
    if (it == present.end()) {
        std::error_code error;
        it = present.emplace(path, fs::exists(file, error)).first;
    }
    if (it->second) return std::nullopt;
    const std::string rest = path.substr(view_end + 1);
    for (const fs::path& candidate : {root / rest, root / "src" / rest}) {
        std::error_code error;
        if (fs::exists(candidate, error)) return candidate.lexically_normal();
    }
    return std::nullopt;
}

} // namespace

// The opened files that belong to another module than `source` does, each with its module's name.
// A file for which `module_of` gives an empty name is not reported.
std::vector<std::string> side_door_opens(const fs::path& source, const std::vector<fs::path>& opened,
                                         const fs::path& root, const ModuleOf& module_of) {
    const fs::path base = root.lexically_normal();
    const std::string own = module_of(source.lexically_normal().lexically_relative(base).generic_string());
    std::error_code failed;
    const fs::path real_base = fs::weakly_canonical(base, failed);
    std::vector<std::string> out;
    for (const fs::path& opened_as : opened) {
        fs::path file = opened_as;
        if (below(file, base)) {
            // A link in the tree leads where it points: the file it reaches
            // is the one read, whatever module the link stands in.
            std::error_code ec;
            const fs::path real = fs::weakly_canonical(file, ec);
            const fs::path inside = real.lexically_relative(real_base);
            // Taken when the path resolves to another file still below the root. One that leads
            // out of the root, or that cannot be resolved, is judged by the place where it stands.
            if (!ec && !failed && real != file && !inside.empty() && *inside.begin() != "..") {
                const std::string module = module_of(inside.generic_string());
                if (!module.empty() && module != own)
                    out.push_back(file.lexically_relative(base).generic_string() + ", a link to " +
                                  inside.generic_string() + " (" + module + ")");
                continue;
            }
        } else {
            // An include folder of the build, or outside the program; but a
            // view's link to a folder followed by ".." reaches past the view
            // ("cli/tui/mcp_prompt/../provider_form/internal.h" opens the
            // other room's internal.h): the path the compiler named, made
            // normal, is then no file of the view.
            const auto real = past_the_view(file, base);
            // System headers, other build folders and files that really stand in a view all end
            // here; only a path that slipped past its view goes on, under the name of the file it
            // reached.
            if (!real) continue;
            file = *real;
        }
        const std::string relative = file.lexically_relative(base).generic_string();
        const std::string module = module_of(relative);
        if (!module.empty() && module != own) out.push_back(relative + " (" + module + ")");
    }
    return out;
}

std::vector<std::string> side_doors_of(const std::map<std::string, std::vector<fs::path>>& opened,
                                       const std::vector<CompiledUnit>& units, const fs::path& root,
                                       const ModuleOf& module_of) {
    std::vector<std::string> out;
    for (const CompiledUnit& unit : units) {
        const auto it = opened.find(unit.object);
        if (it == opened.end()) {
            // Without a record nothing can be said about the unit, so this is a finding and not a
            // pass.
            out.push_back(unit.object + ": the build's log names no file it opened");
            continue;
        }
        for (const std::string& door : side_door_opens(unit.source, it->second, root, module_of))
            out.push_back(unit.object + ": opens " + door + " past the include folders");
    }
    return out;
}

std::optional<std::string> preprocessed(const CompiledUnit& unit) {
    TempDir work;
    const fs::path out = work.path() / "unit.ii";
    // The output goes to a temporary file, so the build's own object is not overwritten.
    std::string command = with_word_after(unit.command, "-o", out.string());
    const size_t c = command.find(" -c ");
    if (c == std::string::npos) return std::nullopt;
    // The unit's own flags stay and only the compile step is exchanged for preprocessing, so
    // macros and include folders are those of the build. A command without " -c " gives nullopt.
    command.replace(c, 4, " -E ");
    if (std::system(("cd " + quoted(unit.directory) + " && " + command + " 2>/dev/null").c_str()) != 0)
        return std::nullopt;
    return read_file(out);
}

// Takes the "[file:line:column] " marks out of a dump, so that searches see the plain statements.
// "[a.cpp:12:3] x = 1;" becomes "x = 1;", while the index in "a[3] = 0" is kept.
std::string without_places(std::string_view dump) {
    std::string out;
    out.reserve(dump.size());
    for (size_t at = 0; at < dump.size();) {
        const size_t open = dump.find('[', at);
        if (open == std::string_view::npos) {
            out.append(dump.substr(at));
            break;
        }
        out.append(dump.substr(at, open - at));
        const size_t close = dump.find("] ", open);
        const size_t eol = dump.find('\n', open);
        // A mark is closed on its own line; a bracket whose "] " is absent or comes only after the
        // line's end is treated as ordinary text.
        const std::string_view inside = close == std::string_view::npos || close > eol
                                            ? std::string_view()
                                            : dump.substr(open + 1, close - open - 1);
        // "<file>:<line>:<column>": digits after the last two colons.
        const auto digits_after = [&](size_t end) {
            // Returns the place of the last colon before `end` if only digits stand between the
            // two, else npos. In "a.cpp:12:3" the first call finds the colon at 8 and the second,
            // ending there, the one at 5.
            const size_t colon = inside.rfind(':', end - 1);
            if (colon == std::string_view::npos || colon + 1 == end) return std::string_view::npos;
            for (size_t k = colon + 1; k < end; ++k)
                if (!std::isdigit(static_cast<unsigned char>(inside[k]))) return std::string_view::npos;
            return colon;
        };
        const size_t column = inside.empty() ? std::string_view::npos : digits_after(inside.size());
        // A colon at 0 leaves nothing before it to search, and `end - 1` would wrap round, so that
        // case is ruled out before the second call.
        const size_t line =
            column == std::string_view::npos || column == 0 ? std::string_view::npos : digits_after(column);
        if (line == std::string_view::npos || line == 0) {
            // Only the bracket itself is copied and reading goes on right behind it, so a mark
            // that stands inside these brackets is still found.
            out += '[';
            at = open + 1;
            continue;
        }
        at = close + 2;
    }
    return out;
}

// Compiles the unit again with its own command and returns GCC's gimple dump, with or without the
// source places. nullopt means that the compile failed.
std::optional<std::string> gimple_of(const CompiledUnit& unit, bool with_places) {
    TempDir work;
    const fs::path dump = work.path() / "unit.gimple";
    // The object goes to the temporary folder too, so a check does not replace the build's own
    // file.
    const std::string command = with_word_after(unit.command, "-o", (work.path() / "unit.o").string()) +
                                " -fdump-tree-gimple-lineno=" + quoted(dump);
    if (std::system(("cd " + quoted(unit.directory) + " && " + command + " >/dev/null 2>&1").c_str()) != 0)
        return std::nullopt;
    // The compile went well but left no dump, which is the case for a unit without functions: an
    // empty text, not a failure.
    if (!fs::exists(dump)) return std::string();
    const std::string text = read_file(dump);
    return with_places ? text : without_places(text);
}

std::optional<std::string> debug_info_of(const CompiledUnit& unit) {
    TempDir work;
    const fs::path object = work.path() / "unit.o";
    // Unoptimised, for speed; the records are laid out the same.
    const std::string command = with_word_after(unit.command, "-o", object.string()) + " -O0 -g -w -Wno-error";
    if (std::system(("cd " + quoted(unit.directory) + " && " + command + " >/dev/null 2>&1").c_str()) != 0)
        return std::nullopt;
    return output_of("llvm-dwarfdump --debug-info " + quoted(object) + " 2>/dev/null");
}

// Compiles `text` in the place of `source` and gathers everything the other checks read from a
// unit: symbols, data, object bytes, dump, opened files and preprocessed text. nullopt means that
// no usable command was found; a text that does not compile gives a result with `compiled` false
// and the diagnostics.
std::optional<ObjectProbe> compile_object_as(const fs::path& build, const fs::path& source, const std::string& text,
                                             const std::map<std::string, std::string>& beside) {
    const fs::path wanted = source.lexically_normal();
    std::optional<CompiledUnit> unit;
    // The program's own unit of the file, where a test or fuzz target
    // compiles it again.
    auto own = [](const CompiledUnit& u) {
        return !u.object.starts_with("fuzz/") && !u.object.starts_with("bench/") &&
               u.object.find("/tests/") == std::string::npos;
    };
    // The first unit of the source is taken, and it gives way only to a later one that is the
    // program's own when it is not itself.
    for (CompiledUnit& u : all_units(build))
        if (u.source == wanted && (!unit || (own(u) && !own(*unit)))) unit = std::move(u);
    if (!unit) return std::nullopt;
    TempDir work;
    const fs::path probe = work.path() / "probe.cpp";
    std::ofstream(probe) << text;
    // Each name in `beside` becomes a file next to the probe, where a quoted include of the probe
    // is looked up first.
    for (const auto& [name, body] : beside) std::ofstream(work.path() / name) << body;
    std::string command = unit->command;
    const size_t at = command.find(wanted.string());
    if (at == std::string::npos) return std::nullopt;
    // The probe's own folder first (its headers), then the source's, as for
    // the source itself.
    command.replace(at, wanted.string().size(), "-iquote " + quoted(wanted.parent_path()) + " " + probe.string());
    const fs::path object = work.path() / "probe.o";
    const fs::path deps = work.path() / "probe.d";
    const fs::path said = work.path() / "said";
    const fs::path dump = work.path() / "probe.gimple";
    // One compile yields the object, the list of opened files, the dump and the diagnostics, all
    // in the temporary folder, so they describe the same run.
    const std::string compile = "cd " + quoted(unit->directory) + " && " + with_word_after(command, "-o", object) +
                                " -MD -MF " + quoted(deps) + " -fdump-tree-gimple-lineno=" + quoted(dump) +
                                " >/dev/null 2>" + quoted(said);
    ObjectProbe result;
    result.folder = work.path();
    result.compiled = std::system(compile.c_str()) == 0;
    // Read before the early return, since a failed compile is described by nothing else.
    result.diagnostics = read_file(said);
    if (!result.compiled) return result;
    // When nm or objdump fails the list is left empty, so an empty list here does not tell a
    // failed tool from an object without such entries.
    result.undefined = undefined_symbols(object).value_or(std::vector<std::string>{});
    result.data = writable_data(object).value_or(std::vector<DataSymbol>{});
    result.object = read_file(object);
    // The compiler writes no dump for a unit that defines no function.
    if (fs::exists(dump)) {
        result.gimple_places = read_file(dump);
        result.gimple = without_places(result.gimple_places);
    }
    // The compiler ran in the unit's directory, so relative names in the dependency file are taken
    // from there.
    result.opened = depfile_paths(read_file(deps), unit->directory);
    result.preprocessed =
        preprocessed({probe, object.string(), with_word_after(command, "-o", object), unit->directory}).value_or("");
    return result;
}

} // namespace testing_support
