// What the compiler made of the program's own sources, for the walls the
// layers tests hold: the translation units of a build folder
// (compile_commands.json), the symbols each object links (`nm -u`), the files
// the compiler opened for each (ninja's log of the depfiles) and a unit's
// preprocessed text. A rule read from these is not fooled by how a line is
// spelled: an alias, a macro, a helper in another header or an include written
// through a macro all end up as what the compiler saw.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct CompiledUnit {
    std::filesystem::path source; // absolute, as the build names it
    std::string object;           // relative to the build folder, as ninja names it
    std::string command;
    std::filesystem::path directory;
};

// The units of `build` whose source lies below `root` and outside the folders
// of `skipped` (relative to `root`), and whose object stands in the build's
// folder of the same name outside those (a test or fuzz target that compiles
// a program file with its own include folders is none).
std::vector<CompiledUnit> compiled_units(const std::filesystem::path& build, const std::filesystem::path& root,
                                         const std::vector<std::filesystem::path>& skipped);

// The symbols an object file uses and does not define (`nm -u`, not demangled);
// nullopt when nm cannot read it.
std::optional<std::vector<std::string>> undefined_symbols(const std::filesystem::path& object);

// Those of `symbols` that start a thread of their own, each with what it is:
// the C library's, GLib's and Tcl's starters, std::thread's start (which
// std::jthread and std::async reach too), Boost.Thread's, asio's (its
// posix_thread calls pthread_create), a clone (the way to a thread past the
// C library), a timer or a message queue that may notify on a thread of its
// own, and the parallel runtimes (TBB behind std::execution::par, OpenMP).
std::vector<std::string> thread_starting_symbols(const std::vector<std::string>& symbols);

// Those of `symbols` that send a signal to a process named by its number:
// kill and killpg, sigqueue, tgkill and tkill, the process descriptor's
// pidfd_send_signal. (syscall, by which any of them is reached past the C
// library, is read from the unit's calls: signal_syscalls.)
std::vector<std::string> signal_sending_symbols(const std::vector<std::string>& symbols);

// The calls of syscall in a unit's dump of its functions (gimple_of) that
// send a signal (SYS_kill, SYS_tkill, SYS_tgkill, SYS_rt_sigqueueinfo,
// SYS_rt_tgsigqueueinfo, SYS_pidfd_send_signal) or whose number the
// compiler cannot read, each as the call's text; the library's own (a futex
// wait) are none.
std::vector<std::string> signal_syscalls(const std::string& gimple);

// The functions of an object (demangled) whose code refers to `symbol`
// (`objdump -dr`): who in the object would call a starter.
std::vector<std::string> callers_in(const std::filesystem::path& object, const std::string& symbol);

// A function that refers to a starter without starting a thread where the
// program uses it, by the start of its demangled name, with the reason.
struct ReviewedCaller {
    std::string function;
    std::string why;
};

// "object: symbol (what), from <function>" for each unit's object that links
// a starter from a function `reviewed` does not name, or "object: not built"
// when it is missing.
std::vector<std::string> thread_starts_linked(const std::vector<CompiledUnit>& units,
                                              const std::vector<ReviewedCaller>& reviewed = {});

// Those of `symbols` that let a thread go unjoined: pthread_detach,
// std::thread::detach, and pthread_attr_setdetachstate (a thread born
// detached).
std::vector<std::string> thread_detaching_symbols(const std::vector<std::string>& symbols);

// The same for a way to let a thread go unjoined (thread_detaching_symbols).
std::vector<std::string> thread_detaches_linked(const std::vector<CompiledUnit>& units,
                                                const std::vector<ReviewedCaller>& reviewed = {});

// The literals of an object's bytes that name a program that signals a
// process by its number (kill, pkill, killall, skill, killall5, bare or by
// a path): a command line a unit may spawn.
std::vector<std::string> signal_programs_in(std::string_view object_bytes);

// The same for a signal sent to a process by its number
// (signal_sending_symbols), and "object: <call> (a signal by system call)"
// for each of signal_syscalls in a unit that links syscall, and
// "object: "kill" (a signal sent by a program it may spawn)" for each of its
// signal_programs_in.
std::vector<std::string> signals_sent_linked(const std::vector<CompiledUnit>& units,
                                             const std::vector<ReviewedCaller>& reviewed = {});

// Those of `symbols` that write, rename, link or remove a file by its name,
// each with what it is: creat, the temporaries of mkstemp and its kin,
// rename and renameat, link, symlink and unlink (and their -at forms),
// remove, truncate, an output file stream (std::basic_ofstream or
// std::basic_fstream: its vtable, constructor or destructor) and
// std::filesystem's copy, rename, remove, links and resize. (open, openat and
// fopen are read from the unit's calls: file_writing_opens.)
std::vector<std::string> file_writing_symbols(const std::vector<std::string>& symbols);

// The calls of open, openat and fopen (and their 64-bit and fortified forms,
// freopen) in a unit's dump (gimple_of) that open for writing: flags with
// O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND or O_TMPFILE, a mode with
// "w", "a" or "+", or flags or a mode the compiler cannot read; each as
// "<function>: <call>". The C library's own wrappers are none.
std::vector<std::string> file_writing_opens(const std::string& gimple);

// The arguments of the call that opens at `first` of a line of a dump (just
// past its "("), split at the commas outside quotes and parentheses, each as
// written (blanks included).
std::vector<std::string> call_arguments(const std::string& text, size_t first);

// Whether a function of a unit may write files outside the file layer: the
// unit, and the demangled name of the function whose code refers to the
// writer.
using WriterAllowed = std::function<bool(const CompiledUnit&, const std::string& function)>;

// "object: symbol (what), from <function>" for each unit's object that links
// a file writer (file_writing_symbols) from a function `allowed` refuses, and
// "object: <function>: <call>" for each of its file_writing_opens whose
// function `allowed` refuses; "object: not built" when it is missing.
std::vector<std::string> file_writes_linked(const std::vector<CompiledUnit>& units, const WriterAllowed& allowed);

// The SQL texts an object holds (its string literals, as the compiler joined
// them) that write rows of `table`: INSERT or REPLACE INTO it, UPDATE it,
// DELETE FROM it, in any case and spacing, the name bare or quoted.
std::vector<std::string> table_writes_in(std::string_view object_bytes, std::string_view table);
std::vector<std::string> table_writes_in(const std::filesystem::path& object, std::string_view table);

// The files the compiler opened for each object of `build`, by object
// (ninja's deps log: `ninja -t deps`), each path as the compiler opened it,
// made absolute and lexically normal (a link is not followed).
std::map<std::string, std::vector<std::filesystem::path>> opened_files(const std::filesystem::path& build);

// The files below `root` (outside the folders of `skipped`, relative to it)
// that the units of `units` opened beside their own sources (`opened` from
// opened_files): every header, `.inc` or other file an #include reached,
// however it was spelled, with links resolved; a unit's own source is none.
std::vector<std::filesystem::path>
included_files(const std::map<std::string, std::vector<std::filesystem::path>>& opened,
               const std::vector<CompiledUnit>& units, const std::filesystem::path& root,
               const std::vector<std::filesystem::path>& skipped);

// Every file below `root` (outside the folders of `skipped`) that the
// compiler read for the units of `build`: each unit's own source and every
// file it opened (from opened_files: a header, an `.inc`, any extension,
// however its #include was spelled), links resolved, each once. What the
// rules that read a program's text read, in place of a list of extensions.
std::vector<std::filesystem::path> compiled_files(const std::filesystem::path& build, const std::filesystem::path& root,
                                                  const std::vector<std::filesystem::path>& skipped);

// The files a rule that reads the program's text reads below `folder`: every
// C++ source and header there (source_files_under) and every file the
// compiler read there for a unit of the program the folder belongs to, in the
// build the tests run beside (PROJECT_BINARY_DIR; compiled_files of
// desktop/ or console/ outside its tests), whatever its extension; absolute,
// links resolved, sorted. The build's log is read once a program a process.
std::vector<std::filesystem::path> program_files_under(const std::filesystem::path& folder,
                                                       const std::vector<std::filesystem::path>& skipped = {});

// The units whose text holds `word`: those whose own source does, and for
// each other file below `root` that one opened (`opened` from opened_files,
// any extension, links resolved) and that holds it, one unit that opened it.
std::vector<CompiledUnit> units_reaching(const std::vector<CompiledUnit>& units,
                                         const std::map<std::string, std::vector<std::filesystem::path>>& opened,
                                         const std::filesystem::path& root, std::string_view word);

// Names the module of a path relative to the program's root ("" for none).
using ModuleOf = std::function<std::string(const std::string&)>;

// The files below `root` that a unit of `source` opened by their own path
// instead of through an include folder of the build (`<build>/module-views/`,
// which holds only what the unit's module may read) and that belong to another
// module than the source's own: the compiler found them beside the including
// file or by a path that names them, past every wall the include folders
// draw, however the #include line was written (a macro, a relative path, a
// name that only resolves beside the file, a ".." after a folder the include
// folders link: "cli/tui/mcp_prompt/../provider_form/internal.h" opens the
// other room's private header, though the view offers only its form.h); a
// link in the tree counts as the file it leads to. Each as "<file> (<its
// module>)", or "<link>, a link to <file> (<its module>)".
std::vector<std::string> side_door_opens(const std::filesystem::path& source,
                                         const std::vector<std::filesystem::path>& opened,
                                         const std::filesystem::path& root, const ModuleOf& module_of);
// "object: opens <file> (<its module>) past the include folders" for each of
// those of `units` (their opened files from `opened_files`), or "object: the
// build's log names no file it opened" for a unit the log misses.
std::vector<std::string> side_doors_of(const std::map<std::string, std::vector<std::filesystem::path>>& opened,
                                       const std::vector<CompiledUnit>& units, const std::filesystem::path& root,
                                       const ModuleOf& module_of);

// A unit's preprocessed text (its own command with -E); nullopt when the
// preprocessor fails.
std::optional<std::string> preprocessed(const CompiledUnit& unit);

// The compiler's dump of a unit's functions (GCC's GIMPLE, its own command
// with -fdump-tree-gimple): each call with the arguments it is given; nullopt
// when the compiler fails. With `with_places`, each statement stands after
// the place of the source it was made from ("[file:line:column] ").
std::optional<std::string> gimple_of(const CompiledUnit& unit, bool with_places = false);

// A dump with places (gimple_of) without them.
std::string without_places(std::string_view dump);

// The debug information of a unit's records as the compiler laid them out
// (its own command with -g, read by `llvm-dwarfdump --debug-info`): every
// record it completes, a template's instances among them, with its members
// and their types; nullopt when the compiler fails.
std::optional<std::string> debug_info_of(const CompiledUnit& unit);

// A symbol's C++ name (itself when it is none).
std::string demangled(const std::string& symbol);

// A variable an object defines in writable storage, demangled: what stands
// in .data and .bss (not the thread's own .tdata and .tbss, not what is
// read-only once relocated), less the vtables, typeinfo, guards and the
// libraries' own variables (std, boost, fmt, spdlog, nlohmann...) that a
// header instantiates in the object.
struct DataSymbol {
    std::string symbol;
    bool local = false; // a function's own static ("f()::name")
};
std::optional<std::vector<DataSymbol>> writable_data(const std::filesystem::path& object);

// `text` compiled as if it were `source` (its command in the build), with
// `beside` written next to it (name → text, headers it includes by a quoted
// name): whether it compiled, what the compiler said, the symbols its object
// uses, the files the compiler opened, the preprocessed text and the dump of
// its functions. Its quoted includes are looked for in `source`'s folder
// first, as the compiler looks for those of `source` itself. nullopt when the
// build has no command for `source`.
struct ObjectProbe {
    std::filesystem::path folder; // where the probe and its headers stood (gone once it returns)
    bool compiled = false;
    std::string diagnostics;
    std::vector<std::string> undefined;
    std::vector<DataSymbol> data;
    std::string gimple;        // the dump of its functions
    std::string gimple_places; // the same with the place of each statement
    std::vector<std::filesystem::path> opened;
    std::string preprocessed;
    std::string object; // the object file's bytes
};
std::optional<ObjectProbe> compile_object_as(const std::filesystem::path& build, const std::filesystem::path& source,
                                             const std::string& text,
                                             const std::map<std::string, std::string>& beside = {});

} // namespace testing_support
