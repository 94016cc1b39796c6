// The walls held on what the compiler saw, not on how a line is spelled: the
// symbols each of the program's objects links (no thread of its own outside
// pavo_jobs), the files the compiler opened for each unit (no other module's
// file reached past the include folders), and the preprocessed text of every
// handler of everything (macros and the helpers of other headers expanded).
// Each rule comes with its cases: what it must refuse and what it must pass,
// compiled with a program file's own command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_sources.h"
#include "testing/compiled_units.h"
#include "testing/empty_catch.h"
#include "testing/file_write_probes.h"
#include "testing/macro_text.h"
#include "testing/name_lookups.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;
using pavo_layers_test::module_of_include;

namespace {

fs::path build_dir() {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    return binary ? binary : ".";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

std::vector<testing_support::CompiledUnit> product_units(const std::vector<fs::path>& skipped) {
    return testing_support::compiled_units(build_dir(), desktop_dir(), skipped);
}

struct ProbeCase {
    const char* what;
    fs::path source; // the program file whose command compiles it
    std::string text;
    bool refused = false;
    std::map<std::string, std::string> beside = {};
};

} // namespace

// No object of the program but pavo_jobs' links a way to start a thread:
// whatever the source spelled (an alias, a macro, a using-directive in a
// header, a number for SIGEV_THREAD), the object names the starter it calls.
TEST(CompiledWalls, NoObjectButTheStartersLinksAThreadStart) {
    const auto units = product_units({"tests", "pavo_jobs"});
    ASSERT_GT(units.size(), 300u) << "the build's compile commands were not found";
    const auto found = testing_support::thread_starts_linked(units);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(CompiledWalls, TheThreadRuleRefusesEverySpellingOfAStart) {
    const fs::path plain = desktop_dir() / "pavo_base" / "json.cpp";
    const fs::path tcl = desktop_dir() / "tk" / "commands.cpp";
    const std::vector<ProbeCase> cases = {
        {"an alias of an alias of std", plain,
         "#include <thread>\nnamespace a = std;\nnamespace b = a;\nvoid f() { b::thread t([] {}); t.join(); }\n", true},
        {"using namespace std in a header",
         plain,
         "#include \"all_std.h\"\nvoid f() { thread t([] {}); t.join(); }\n",
         true,
         {{"all_std.h", "#include <thread>\nusing namespace std;\n"}}},
        {"std::jthread", plain, "#include <thread>\nvoid f() { std::jthread t([] {}); }\n", true},
        {"std::async", plain, "#include <future>\nvoid f() { std::async(std::launch::async, [] {}).wait(); }\n", true},
        {"boost::asio::static_thread_pool", plain,
         "#include <boost/asio/static_thread_pool.hpp>\n"
         "void f() { boost::asio::static_thread_pool pool(2); pool.join(); }\n",
         true},
        {"boost::asio::detail::thread", plain,
         "#include <boost/asio/detail/thread.hpp>\n"
         "void f() { boost::asio::detail::thread t([] {}); t.join(); }\n",
         true},
        {"asio's system_executor", plain,
         "#include <boost/asio/post.hpp>\n#include <boost/asio/system_executor.hpp>\n"
         "void f() { boost::asio::post(boost::asio::system_executor(), [] {}); }\n",
         true},
        {"a numeric SIGEV_THREAD", plain,
         "#include <csignal>\n#include <ctime>\n"
         "void f() { sigevent e{}; e.sigev_notify = 2; timer_t t; timer_create(CLOCK_MONOTONIC, &e, &t); }\n",
         true},
        {"clone(CLONE_VM)", plain,
         "#include <sched.h>\nint run(void*) { return 0; }\nalignas(16) char stack[65536];\n"
         "void f() { clone(run, stack + sizeof stack, CLONE_VM, nullptr); }\n",
         true},
        {"a starter pasted in a macro", plain,
         "#include <pthread.h>\n#define START(x) pthread_##x\nvoid* run(void*) { return nullptr; }\n"
         "void f() { pthread_t t; START(create)(&t, nullptr, run, nullptr); }\n",
         true},
        {"Tcl's thread", tcl,
         "#include <tcl.h>\nTcl_ThreadCreateType run(ClientData) { TCL_THREAD_CREATE_RETURN; }\n"
         "void f() { Tcl_ThreadId id; Tcl_CreateThread(&id, run, nullptr, TCL_THREAD_STACK_DEFAULT, 0); }\n",
         true},
        {"asynchronous input", plain, "#include <aio.h>\nint f(aiocb* c) { return aio_read(c); }\n", true},
        {"a list of asynchronous writes", plain,
         "#include <aio.h>\nint f(aiocb* const* l) { return lio_listio(LIO_NOWAIT, l, 1, nullptr); }\n", true},
        {"an asynchronous name lookup", plain,
         "#include <netdb.h>\nint f(gaicb** l) { return getaddrinfo_a(GAI_NOWAIT, l, 1, nullptr); }\n", true},
        {"a thread's id and the machine's cores", plain,
         "#include <thread>\nunsigned f() { (void)std::this_thread::get_id(); return "
         "std::thread::hardware_concurrency(); "
         "}\n",
         false},
        {"a lock and a condition", plain,
         "#include <condition_variable>\n#include <mutex>\nstd::mutex m;\nstd::condition_variable c;\n"
         "void f() { std::unique_lock l(m); c.wait(l, [] { return true; }); }\n",
         false},
        {"a child process", plain,
         "#include <spawn.h>\nint f(char** argv, char** env) { pid_t p; return posix_spawn(&p, argv[0], nullptr, "
         "nullptr, argv, env); }\n",
         false},
    };
    for (const ProbeCase& c : cases) {
        const auto probe = testing_support::compile_object_as(build_dir(), c.source, c.text, c.beside);
        ASSERT_TRUE(probe) << "no compile command for " << c.source;
        ASSERT_TRUE(probe->compiled) << c.what << ": " << probe->diagnostics;
        const auto starts = testing_support::thread_starting_symbols(probe->undefined);
        EXPECT_EQ(!starts.empty(), c.refused) << c.what << ": " << joined(starts);
    }
}

namespace {

// The functions outside pavo_process that may call a signal sender, each
// with why no process that took another's number is reached.
const std::vector<testing_support::ReviewedCaller> kReviewedSignals = {
    {"pavo_update::process_alive", "signal 0 asks whether the number is in use and sends nothing"},
};

} // namespace

// No object of the program outside pavo_process sends a signal by a
// process's number: what stops a child goes through its handle, which
// signals under its lock and only while the number is still the child's
// (OwnedProcess::signal_group, terminate, kill), or through a process
// descriptor that names one process alone (signal_processes). pavo-guardian
// is pavo_process's own helper program: it signals only the group it is a
// member of (kill(0, ...)).
TEST(CompiledWalls, NoObjectOutsideTheProcessModuleSignalsAProcessByItsNumber) {
    const auto units = product_units({"tests", "pavo_process", "process_guardian"});
    ASSERT_GT(units.size(), 300u) << "the build's compile commands were not found";
    const auto found = testing_support::signals_sent_linked(units, kReviewedSignals);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(CompiledWalls, TheSignalRuleRefusesEverySpellingOfASignalByNumber) {
    const fs::path plain = desktop_dir() / "pavo_base" / "json.cpp";
    const std::vector<ProbeCase> cases = {
        {"kill of a group", plain, "#include <signal.h>\nint f(pid_t p) { return ::kill(-p, SIGKILL); }\n", true},
        {"killpg", plain, "#include <signal.h>\nint f(pid_t p) { return killpg(p, SIGTERM); }\n", true},
        {"kill through a macro", plain,
         "#include <signal.h>\n#define STOP(p) kill(p, SIGKILL)\nint f(pid_t p) { return STOP(p); }\n", true},
        {"sigqueue", plain,
         "#include <signal.h>\nint f(pid_t p) { union sigval v{}; return sigqueue(p, SIGUSR1, v); }\n", true},
        {"tgkill", plain, "#include <signal.h>\nint f(pid_t p) { return tgkill(p, p, SIGKILL); }\n", true},
        {"the system call by its number", plain,
         "#include <sys/syscall.h>\n#include <unistd.h>\nlong f(long p) { return syscall(SYS_kill, p, 9); }\n", true},
        {"a system call by a number handed in", plain,
         "#include <unistd.h>\nlong f(long n, long p) { return syscall(n, p, 9); }\n", true},
        {"the library's futex wait", plain, "#include <atomic>\nstd::atomic<int> a;\nvoid f() { a.wait(0); }\n", false},
        {"kill's address kept", plain,
         "#include <signal.h>\nusing Kill = int (*)(pid_t, int);\nKill g() { return &kill; }\n", true},
        {"a signal to this process", plain, "#include <signal.h>\nint f() { return raise(SIGTERM); }\n", false},
        {"a signal's name", plain, "#include <string.h>\nconst char* f() { return strsignal(9); }\n", false},
        {"kill spawned", plain,
         "#include <unistd.h>\nint f(char* pid) { char* argv[] = {const_cast<char*>(\"kill\"), pid, nullptr}; "
         "return execvp(argv[0], argv); }\n",
         true},
        {"kill spawned by its path", plain,
         "#include <spawn.h>\nint f(char** argv) { pid_t p; return posix_spawn(&p, \"/usr/bin/kill\", nullptr, "
         "nullptr, argv, nullptr); }\n",
         true},
        {"a word that holds kill", plain, "const char* f() { return \"kill-session\"; }\n", false},
    };
    for (const ProbeCase& c : cases) {
        const auto probe = testing_support::compile_object_as(build_dir(), c.source, c.text, c.beside);
        ASSERT_TRUE(probe) << "no compile command for " << c.source;
        ASSERT_TRUE(probe->compiled) << c.what << ": " << probe->diagnostics;
        auto sends = testing_support::signal_sending_symbols(probe->undefined);
        for (const std::string& call : testing_support::signal_syscalls(probe->gimple)) sends.push_back(call);
        for (const std::string& program : testing_support::signal_programs_in(probe->object)) sends.push_back(program);
        EXPECT_EQ(!sends.empty(), c.refused) << c.what << ": " << joined(sends);
    }
}

namespace {

// The program's helpers that look up the name their caller hands them; every
// call of one is held to the rule as a call of dlsym is.
const std::vector<testing_support::NameLookup> kNameLookups = {
    {"platform/lazy_library.cpp", "platform::lazy_symbol", 1,
     "a lazy library's functions, each by the name of its forwarding function"},
    {"pavo_app/media_cards/audio_backend.cpp", "pavo_app::media_cards::{anonymous}::bind<", 2,
     "libmpv's functions, each bound by its name"},
    {"platform_window/kept_pixels.cpp", "platform_window::{anonymous}::real<", 0,
     "Xlib's functions that the kept pixels wrap, each by its name"},
};

} // namespace

// A starter looked up by name links no starter: outside the program's entry,
// every lookup by name (dlsym, dlvsym, a helper above) is handed a name the
// compiler sees as a constant, and none of those names a thread start. A name
// made at run time could be any.
TEST(CompiledWalls, NoObjectOutsideTheEntryLooksUpAThreadStartByName) {
    const auto units = product_units({"tests", "app"});
    ASSERT_GT(units.size(), 300u) << "the build's compile commands were not found";
    const auto found = testing_support::lookups_by_name(units, desktop_dir(), kNameLookups);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(CompiledWalls, TheLookupRuleRefusesANameItCannotReadOrAStarter) {
    const fs::path plain = desktop_dir() / "pavo_base" / "json.cpp";
    const fs::path audio = desktop_dir() / "pavo_app" / "media_cards" / "audio_backend.cpp";
    const fs::path tcl = desktop_dir() / "tk" / "commands.cpp";
    const std::string bind = "#include <dlfcn.h>\n#include <string>\nnamespace pavo_app::media_cards {\nnamespace {\n"
                             "template <typename T>\nvoid bind(void* lib, T& slot, const char* name) {\n"
                             "    slot = reinterpret_cast<T>(dlsym(lib, name));\n}\n}\n";
    const std::vector<ProbeCase> cases = {
        {"pthread_create through dlsym", plain,
         "#include <dlfcn.h>\nvoid* f() { return dlsym(RTLD_DEFAULT, \"pthread_create\"); }\n", true},
        {"thrd_create through dlvsym", plain,
         "#include <dlfcn.h>\nvoid* f() { return dlvsym(RTLD_NEXT, \"thrd_create\", \"GLIBC_2.34\"); }\n", true},
        {"Tcl's thread through dlsym", plain,
         "#include <dlfcn.h>\nvoid* f(void* lib) { return dlsym(lib, \"Tcl_CreateThread\"); }\n", true},
        {"a name built from two strings", plain,
         "#include <dlfcn.h>\n#include <string>\nvoid* f() {\n"
         "    const std::string name = std::string(\"pthread_\") + \"create\";\n"
         "    return dlsym(RTLD_DEFAULT, name.c_str());\n}\n",
         true},
        {"a name handed in", plain,
         "#include <dlfcn.h>\nvoid* f(const char* name) { return dlsym(RTLD_DEFAULT, name); }\n", true},
        {"a name kept in a variable", plain,
         "#include <dlfcn.h>\nvoid* f() { const char* name = \"XAllocColor\"; return dlsym(RTLD_DEFAULT, name); }\n",
         true},
        {"dlsym called through its address", plain,
         "#include <dlfcn.h>\nusing Lookup = void* (*)(void*, const char*);\nLookup g() { return &dlsym; }\n", true},
        {"a starter pasted from two halves in a macro", plain,
         "#include <dlfcn.h>\n#define STARTER(a, b) a #b\nvoid* f() { return dlsym(RTLD_DEFAULT, STARTER(\"pthread_\", "
         "create)); }\n",
         true},
        {"a helper handed a name built at run time", audio,
         bind +
             "void f(void* lib, void*& slot) { bind(lib, slot, (std::string(\"thrd_\") + \"create\").c_str()); }\n}\n",
         true},
        {"a helper handed a starter", audio,
         bind + "void f(void* lib, void*& slot) { bind(lib, slot, \"pthread_create\"); }\n}\n", true},
        {"a helper handed a library's function", audio,
         bind + "void f(void* lib, void*& slot) { bind(lib, slot, \"mpv_create\"); }\n}\n", false},
        {"a starter through Tcl's lookup", tcl,
         "#include <tcl.h>\nvoid* f(Tcl_Interp* i, Tcl_LoadHandle h) { return Tcl_FindSymbol(i, h, "
         "\"pthread_create\"); }\n",
         true},
        {"a name made at run time through Tcl's lookup", tcl,
         "#include <tcl.h>\n#include <string>\nvoid* f(Tcl_Interp* i, Tcl_LoadHandle h, const std::string& s) {\n"
         "    return Tcl_FindSymbol(i, h, (s + \"_Init\").c_str());\n}\n",
         true},
        {"a package's entry through Tcl's lookup", tcl,
         "#include <tcl.h>\nvoid* f(Tcl_Interp* i, Tcl_LoadHandle h) { return Tcl_FindSymbol(i, h, \"Tkimg_Init\"); "
         "}\n",
         false},
        {"a library's function through dlsym", plain,
         "#include <dlfcn.h>\nvoid* f(void* lib) { return dlsym(lib, \"XAllocColor\"); }\n", false},
        {"two halves pasted by the preprocessor", plain,
         "#include <dlfcn.h>\nvoid* f(void* lib) { return dlsym(lib, \"XAlloc\" \"Color\"); }\n", false},
        {"a starter's name with no lookup", plain, "const char* f() { return \"pthread_create\"; }\n", false},
    };
    for (const ProbeCase& c : cases) {
        const auto probe = testing_support::compile_object_as(build_dir(), c.source, c.text, c.beside);
        ASSERT_TRUE(probe) << "no compile command for " << c.source;
        ASSERT_TRUE(probe->compiled) << c.what << ": " << probe->diagnostics;
        const std::string source = c.source.lexically_relative(desktop_dir()).generic_string();
        std::vector<testing_support::NameLookup> helpers;
        for (const auto& helper : kNameLookups)
            if (helper.source == source) helpers.push_back(helper);
        const auto found = testing_support::lookups_by_name(probe->gimple, source, helpers);
        EXPECT_EQ(!found.empty(), c.refused) << c.what << ": " << joined(found);
    }
}

// Every file of the program a unit opened came through the include folders
// the build gave its module (module-views/, which hold only what its DEPS let
// it read), or is its own module's: none was found beside the including file
// or by a path that names another module's file.
TEST(CompiledWalls, NoUnitOpensAnotherModulesFilePastTheIncludeFolders) {
    const auto units = product_units({"tests"});
    ASSERT_GT(units.size(), 300u) << "the build's compile commands were not found";
    const auto opened = testing_support::opened_files(build_dir());
    ASSERT_GT(opened.size(), 300u) << "ninja's log names no file a unit opened";
    const auto found = testing_support::side_doors_of(opened, units, desktop_dir(), module_of_include);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(CompiledWalls, TheIncludeRuleReadsTheFilesTheCompilerOpened) {
    const fs::path shared = desktop_dir() / "pavo_app" / "chat_page" / "chat_page.cpp";
    const std::vector<ProbeCase> cases = {
        {"a component's header from a shared part's folder, through a macro", shared,
         "#define QR \"../account/qr.h\"\n#include QR\n", true},
        {"a component's header from a shared part's folder", shared, "#include \"../account/qr.h\"\n", true},
        {"another shared part's folder, beside it", shared, "#include \"../sidebar/sidebar.h\"\n", true},
        {"the window's shared parts through the include folders", shared,
         "#include \"pavo_app/window/window_parts.h\"\n", false},
        {"its own header", shared, "#include \"pavo_app/chat_page/chat_page.h\"\n", false},
    };
    for (const ProbeCase& c : cases) {
        const auto probe = testing_support::compile_object_as(build_dir(), c.source, c.text);
        ASSERT_TRUE(probe) << "no compile command for " << c.source;
        ASSERT_TRUE(probe->compiled) << c.what << ": " << probe->diagnostics;
        const auto doors = testing_support::side_door_opens(c.source, probe->opened, desktop_dir(), module_of_include);
        EXPECT_EQ(!doors.empty(), c.refused) << c.what << ": " << joined(doors);
    }
}

namespace {

// The desktop's ends of a handler of everything: its reporters (the one that
// shows the user what was caught, and the log), its drop, the files that
// declare them, and spdlog's levels below the one the program writes (its
// default, info: a debug or trace line is read by nobody, so a handler whose
// only act is one is silent).
const testing_support::HandlerEnds& desktop_ends() {
    static const testing_support::HandlerEnds ends = {
        {"report_error", "log_dropped"},
        {"drop_error"},
        {"pavo_base/errors.h", "pavo_base/errors.cpp"},
        {},
        {"trace", "debug"},
    };
    return ends;
}

// The handlers the program reviewed that drop everything in silence (the
// layers test of empty handlers gives each its reason).
bool reviewed_silent(const std::string& finding) {
    static const std::set<std::string> files = {
        "pavo_runtime/hermes/hermes_turn.cpp",  "pavo_runtime/media/channel_inspection.cpp",
        "pavo_runtime/media/media_queue.cpp",   "pavo_runtime/media/media_registry.cpp",
        "pavo_runtime/media/video_preview.cpp", "pavo_runtime/media/music_events.cpp",
    };
    return files.contains(finding.substr(0, finding.find(':')));
}

} // namespace

// Every handler of everything in the program, read as the compiler reads it
// (its unit preprocessed), ends in a throw, the named reporter or log, the
// named drop, or the error handed back as a value: a call of any other helper
// (one that shows the error on a page, one that does nothing in another
// file), a macro that stands for a log, a throw under a condition that never
// holds or a goto past the throw is none.
TEST(CompiledWalls, NoCatchAllActsUnseenOnceItsMacrosAreExpanded) {
    const auto units = testing_support::units_reaching(
        product_units({"tests"}), testing_support::opened_files(build_dir()), desktop_dir(), "catch");
    ASSERT_GT(units.size(), 50u) << "no unit with a handler was found";
    std::vector<std::future<std::vector<std::string>>> parts;
    const size_t workers = 4;
    for (size_t w = 0; w < workers; ++w)
        parts.push_back(std::async(std::launch::async, [&units, w] {
            std::vector<std::string> found;
            for (size_t i = w; i < units.size(); i += workers) {
                const auto text = testing_support::preprocessed(units[i]);
                if (!text) {
                    found.push_back(units[i].object + ": the preprocessor failed");
                    continue;
                }
                for (const std::string& f :
                     testing_support::silent_catches_preprocessed(*text, desktop_dir(), desktop_ends(), [&] {
                         return testing_support::gimple_of(units[i], true);
                     }))
                    found.push_back(f);
            }
            return found;
        }));
    std::set<std::string> found;
    for (auto& part : parts)
        for (const std::string& f : part.get())
            if (!reviewed_silent(f)) found.insert(f);
    EXPECT_TRUE(found.empty()) << found.size() << " silent catch-alls:\n"
                               << joined(std::vector<std::string>(found.begin(), found.end()));
}

TEST(CompiledWalls, TheCatchAllRuleReadsTheExpandedHandler) {
    const fs::path plain = desktop_dir() / "pavo_base" / "json.cpp";
    const std::string head =
        "#include <cstdio>\n#include <cstring>\n#include <stdexcept>\n#include \"pavo_base/errors.h\"\n"
        "void work();\n";
    const std::vector<ProbeCase> cases = {
        {"a lower-case macro of another header",
         plain,
         head + "#include \"quiet.h\"\nvoid f() { try { work(); } catch (const std::exception& e) { note_failure(e); } "
                "}\n",
         true,
         {{"quiet.h", "#define note_failure(e) (void)(e)\n"}}},
        {"a macro that stands for nothing",
         plain,
         head + "#include \"quiet.h\"\nvoid f() { try { work(); } catch (...) { report_it(); } }\n",
         true,
         {{"quiet.h", "#define report_it()\n"}}},
        {"the length of the message", plain,
         head + "void f() { try { work(); } catch (const std::exception& e) { std::strlen(e.what()); } }\n", true},
        {"an empty line on standard error", plain,
         head + "void f() { try { work(); } catch (...) { std::fprintf(stderr, \"%s\", \"\"); } }\n", true},
        {"a throw under a condition that never holds", plain,
         head + "void f() { try { work(); } catch (...) { if (1 == 2) throw; } }\n", true},
        {"a goto past the throw", plain,
         head + "void f() { try { work(); } catch (...) { goto past; throw; past:; } }\n", true},
        {"a throw in a lambda never called", plain,
         head + "void f() { try { work(); } catch (...) { auto later = [] { throw; }; (void)later; } }\n", true},
        {"an empty function in another file",
         plain,
         head + "#include \"helper.h\"\nvoid f() { try { work(); } catch (const std::exception& e) { note(e); } }\n",
         true,
         {{"helper.h", "#include <exception>\ninline void note(const std::exception&) {}\n"}}},
        {"a page's own error line",
         plain,
         head + "#include \"page.h\"\nvoid f() { try { work(); } catch (const std::exception& e) { "
                "set_error(e.what()); } }\n",
         true,
         {{"page.h", "void set_error(const char*);\n"}}},
        {"a wrapper named as the reporter that drops the error",
         plain,
         head + "#include \"own.h\"\nvoid f() { try { work(); } catch (const std::exception& e) { "
                "quiet::report_error(e, [](const std::exception& error) { std::puts(error.what()); }); } }\n",
         true,
         {{"own.h", "#include <exception>\n#include <functional>\nnamespace quiet { inline void "
                    "report_error(const std::exception&, const std::function<void(const std::exception&)>&) {} }\n"}}},
        {"the reporter with a sink that shows nothing", plain,
         head + "void f() { try { work(); } catch (const std::exception& e) { pavo_base::report_error(e, [](const "
                "std::exception&) {}); } }\n",
         true},
        {"a drop that a return may skip", plain,
         head + "bool again();\nint f() { int n = 1; try { work(); } catch (...) { if (again()) return 2; "
                "pavo_base::drop_error(std::current_exception(), \"one stands in\"); n = 0; } return n; }\n",
         true},
        {"a retry that lets the error go unseen", plain,
         head + "bool again();\nvoid f() { for (;;) { try { work(); return; } catch (...) { if (!again()) throw; } } "
                "}\n",
         true},
        {"a rethrow", plain, head + "void f() { try { work(); } catch (...) { throw; } }\n", false},
        {"the reporter showing the error on the page",
         plain,
         head + "#include \"page.h\"\nvoid f() { try { work(); } catch (const std::exception& e) { "
                "pavo_base::report_error(e, [](const std::exception& error) { set_error(error.what()); }); } }\n",
         false,
         {{"page.h", "void set_error(const char*);\n"}}},
        {"a fallback after the drop", plain,
         head + "int f() { int n = 1; try { work(); } catch (...) { pavo_base::drop_error(std::current_exception(), "
                "\"one stands in\"); n = 0; } return n; }\n",
         false},
        {"the reporter showing it through a member set in an empty constructor", plain,
         head + "#include <functional>\n#include <string>\nstruct Panel {\n    explicit Panel(std::function<void(const "
                "std::string&)> log) : log_(std::move(log)) {}\n    std::function<void(const std::string&)> log_;\n    "
                "void f() { try { work(); } catch (const std::exception& e) { pavo_base::report_error(e, [this](const "
                "std::exception& error) { log_(error.what()); }); } }\n};\n",
         false},
        {"the error kept in a value of a type with an empty constructor",
         plain,
         head + "#include \"kept.h\"\nKept kept;\nvoid f() { try { work(); } catch (const std::exception& e) { kept = "
                "Kept(e.what()); } }\n",
         false,
         {{"kept.h",
           "#include <string>\nstruct Kept {\n    Kept() {}\n    explicit Kept(std::string t) : text(std::move(t)) "
           "{}\n    std::string text;\n};\n"}}},
        {"a fallback answered after the drop", plain,
         head + "int f() { try { work(); return 1; } catch (...) { pavo_base::drop_error(std::current_exception(), "
                "\"none stands in\"); return 0; } }\n",
         false},
        {"the error kept to be rethrown", plain,
         head + "#include <exception>\nstd::exception_ptr kept;\nvoid f() { try { work(); } catch (...) { kept = "
                "std::current_exception(); } }\n",
         false},
        {"a throw on one way, the drop on the other", plain,
         head + "bool again();\nvoid f() { for (;;) { try { work(); return; } catch (...) { if (!again()) throw; "
                "pavo_base::drop_error(std::current_exception(), \"it is tried again\"); } } }\n",
         false},
        {"the named drop with its reason", plain,
         head + "void f() { try { work(); } catch (...) { pavo_base::drop_error(std::current_exception(), \"the "
                "probe may go unseen\"); } }\n",
         false},
        {"a debug line of spdlog's, below its default level", plain,
         "#include <spdlog/spdlog.h>\n" + head +
             "void f() { try { work(); } catch (const std::exception& e) { spdlog::debug(\"work: {}\", e.what()); } "
             "}\n",
         true},
        {"a trace line given by its level", plain,
         "#include <spdlog/spdlog.h>\n" + head +
             "void f() { try { work(); } catch (const std::exception& e) { spdlog::log(spdlog::level::trace, "
             "\"work: {}\", e.what()); } }\n",
         true},
        {"a logger's debug line", plain,
         "#include <spdlog/spdlog.h>\n" + head +
             "void f() { try { work(); } catch (const std::exception& e) { spdlog::default_logger()->debug(\"work: "
             "{}\", e.what()); } }\n",
         true},
        {"a line at a level held in a constant below the default", plain,
         "#include <spdlog/spdlog.h>\n" + head +
             "constexpr auto kShown = spdlog::level::trace;\nvoid f() { try { work(); } catch (const std::exception& "
             "e) { spdlog::log(kShown, \"work: {}\", e.what()); } }\n",
         true},
        {"spdlog's debug macro, compiled out", plain,
         "#include <spdlog/spdlog.h>\n" + head +
             "void f() { try { work(); } catch (const std::exception& e) { SPDLOG_DEBUG(\"work: {}\", e.what()); } "
             "}\n",
         true},
        {"a logger's info line", plain,
         "#include <spdlog/spdlog.h>\n" + head +
             "void f() { try { work(); } catch (const std::exception& e) { spdlog::default_logger()->info(\"work: "
             "{}\", e.what()); } }\n",
         false},
        {"a line at a level held in a constant of another header",
         plain,
         "#include <spdlog/spdlog.h>\n" + head +
             "#include \"shown.h\"\nvoid f() { try { work(); } catch (const std::exception& e) { "
             "spdlog::log(kShown, \"work: {}\", e.what()); } }\n",
         false,
         {{"shown.h", "#include <spdlog/spdlog.h>\ninline constexpr auto kShown = spdlog::level::info;\n"}}},
        {"a warning through spdlog's macro", plain,
         "#include <spdlog/spdlog.h>\n" + head +
             "void f() { try { work(); } catch (const std::exception& e) { SPDLOG_WARN(\"work: {}\", e.what()); } "
             "}\n",
         false},
        {"an info line of spdlog's, written at its default level", plain,
         "#include <spdlog/spdlog.h>\n" + head +
             "void f() { try { work(); } catch (const std::exception& e) { spdlog::info(\"work: {}\", e.what()); } "
             "}\n",
         false},
        {"a line on standard error that says what failed", plain,
         head + "void f() { try { work(); } catch (const std::exception& e) { std::fprintf(stderr, \"work: %s\\n\", "
                "e.what()); } }\n",
         false},
        {"the message handed back", plain,
         head + "std::string f() { try { work(); return {}; } catch (const std::exception& e) { return e.what(); } }\n",
         false},
        {"a macro of another header that rethrows",
         plain,
         head + "#include \"loud.h\"\nvoid f() { try { work(); } catch (...) { PASS_ON(); } }\n",
         false,
         {{"loud.h", "#define PASS_ON() throw\n"}}},
    };
    for (const ProbeCase& c : cases) {
        const auto probe = testing_support::compile_object_as(build_dir(), c.source, c.text, c.beside);
        ASSERT_TRUE(probe) << "no compile command for " << c.source;
        ASSERT_TRUE(probe->compiled) << c.what << ": " << probe->diagnostics;
        const auto found =
            testing_support::silent_catches_preprocessed(probe->preprocessed, probe->folder, desktop_ends(), [&] {
                return std::optional<std::string>(probe->gimple_places);
            });
        EXPECT_EQ(!found.empty(), c.refused) << c.what << ": " << joined(found);
    }
}

namespace {

// A place the list names: a file or folder under the repository, and the
// function in it when the line names one.
struct Outside {
    std::string path;
    std::string function;
    std::string why;
    bool used = false;
};

std::vector<Outside> listed_outside() {
    std::ifstream in(desktop_dir() / "pavo_base" / "file_layer_exceptions.txt");
    std::vector<Outside> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t gap = line.find("  ");
        Outside place;
        std::string where = line.substr(0, gap);
        place.why = gap == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', gap));
        if (const size_t colon = where.find(':'); colon != std::string::npos) {
            place.function = where.substr(colon + 1);
            where.resize(colon);
        }
        place.path = where;
        out.push_back(place);
    }
    return out;
}

// The rule holds a file or folder: a function a line names says where in
// the file for the reader, since the compiler may fold a small function into
// its caller and the object no longer tells them apart.
bool covers(const Outside& place, const std::string& source) {
    return source == place.path || source.starts_with(place.path + "/");
}

} // namespace

// No object of the program writes, renames, links or removes a file past the
// file layer (pavo_base/atomic_file) but the places its list names with why
// (pavo_base/file_layer_exceptions.txt): read from the symbols each object
// links and the flags of each open it makes, so an alias, a macro or a
// helper's header hides none. The list names no place that writes nothing.
TEST(FileWrites, NoObjectWritesAFilePastTheLayerButTheListedPlaces) {
    auto list = listed_outside();
    ASSERT_FALSE(list.empty());
    const fs::path root = desktop_dir().parent_path();
    // The layer itself, and the tests' own objects.
    const auto units = testing_support::compiled_units(build_dir(), desktop_dir(), {"tests"});
    ASSERT_GT(units.size(), 300u) << "the build's compile commands were not found";
    const auto found =
        testing_support::file_writes_linked(units, [&](const testing_support::CompiledUnit& unit, const std::string&) {
            const std::string source = unit.source.lexically_relative(root).generic_string();
            if (source == "desktop/pavo_base/atomic_file.cpp") return true;
            bool allowed = false;
            for (Outside& place : list)
                if (covers(place, source)) allowed = place.used = true;
            return allowed;
        });
    EXPECT_TRUE(found.empty()) << "written past pavo_base/atomic_file.h and not in "
                                  "pavo_base/file_layer_exceptions.txt:\n"
                               << joined(found);
    for (const Outside& place : list) {
        EXPECT_TRUE(place.used) << place.path << ":" << place.function
                                << " is listed but writes nothing past the layer any more";
        EXPECT_FALSE(place.why.empty()) << place.path << " is listed without why";
    }
}

TEST(FileWrites, TheWriteRuleRefusesEverySpellingOfAWrite) {
    const fs::path sidebar = desktop_dir() / "pavo_app" / "sidebar" / "sidebar.cpp";
    for (const auto& c : testing_support::file_write_probes()) {
        const auto probe = testing_support::compile_object_as(build_dir(), sidebar, c.text);
        ASSERT_TRUE(probe) << "no compile command for " << sidebar;
        ASSERT_TRUE(probe->compiled) << c.what << ": " << probe->diagnostics;
        auto writes = testing_support::file_writing_symbols(probe->undefined);
        for (const std::string& call : testing_support::file_writing_opens(probe->gimple)) writes.push_back(call);
        EXPECT_EQ(!writes.empty(), c.refused) << c.what << ": " << joined(writes);
    }
}

// The console program's provider rows are written by the desktop from one
// module, the bridge (pavo_runtime/bridge): no other object of the program
// holds SQL that inserts, updates or deletes rows of `providers`, read from
// the literals as the compiler joined them.
TEST(CompiledWalls, NoObjectButTheBridgeWritesTheConsolesProviderRows) {
    const std::string bridge = "pavo_runtime/bridge/";
    const auto units = product_units({"tests"});
    ASSERT_GT(units.size(), 300u) << "the build's compile commands were not found";
    std::vector<std::string> found;
    bool bridge_writes = false;
    for (const auto& unit : units) {
        const std::string source = unit.source.lexically_relative(desktop_dir()).generic_string();
        const auto writes = testing_support::table_writes_in(unit.directory / unit.object, "providers");
        if (source.starts_with(bridge)) bridge_writes = bridge_writes || !writes.empty();
        else
            for (const std::string& sql : writes) found.push_back(source + ": " + sql);
    }
    EXPECT_TRUE(found.empty()) << "provider rows written outside " << bridge << ":\n" << joined(found);
    EXPECT_TRUE(bridge_writes) << "the bridge no longer writes provider rows: the rule reads nothing";
}

// The rules that read the program's lines read a macro where it is used,
// with the macros a unit reading the file saw from the headers it opened:
// the records' list of pavo_state/codec_internal.h stands expanded in the
// codec's source, its lines where they were.
TEST(CompiledWalls, TheLineRulesReadAMacroOfAnotherHeaderWhereItIsUsed) {
    const fs::path file = desktop_dir() / "pavo_state" / "codec_write.cpp";
    ASSERT_TRUE(testing_support::macros_seen_by(file).contains("PAVO_STATE_RECORDS"));
    // Line by line: the expansion stands on the line of the use.
    std::istringstream written(testing_support::read_file(file));
    std::istringstream read(testing_support::program_text(file));
    int uses = 0;
    for (std::string as_written, as_read; std::getline(written, as_written);) {
        ASSERT_TRUE(std::getline(read, as_read)) << "the expanded text lost lines";
        if (!as_written.starts_with("PAVO_STATE_RECORDS(")) continue;
        ++uses;
        EXPECT_EQ(as_read.find("PAVO_STATE_RECORDS"), std::string::npos) << as_read;
        EXPECT_NE(as_read.find("<AccountState>"), std::string::npos) << as_read;
        EXPECT_NE(as_read.find("<OfficeTask>"), std::string::npos) << as_read;
    }
    EXPECT_EQ(uses, 1);
}
