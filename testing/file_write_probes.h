// Spellings of a file write, each compiled as one of the program's own files
// for the rule that no object outside the file layer (and its named list)
// writes, renames, links or removes a file: what the rule must refuse and
// what it must let pass (a read is none).
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Pairs small C++ sources with the verdict expected for each, so that a check of file writes can
// be run over known cases. The table is built afresh on each call and handed back by value;
// nothing here compiles a source or compares a verdict, which is left to the caller. Each source
// brings its own includes and defines a function f, several with the same signature, so each has
// to be compiled on its own: joined in one unit, those definitions would clash.
struct FileWriteProbe {
    // Points at a string literal in every entry below, so it stays valid after the vector is gone;
    // an entry built from a temporary string would leave it dangling.
    const char* what;
    // A whole translation unit, with its line breaks written as \n: an #include or #define needs
    // its own line, so dropping one after a directive changes what is compiled.
    std::string text;
    // The expected verdict, not a result to be filled in. An entry that leaves it out expects to
    // be let pass, so a new write probe must say true.
    bool refused = false;
};

// Inline because the definition stands in a header, which several sources may include without
// clashing at link time.
inline std::vector<FileWriteProbe> file_write_probes() {
    // The refused spellings come first, then those let pass, and some differ only in an argument:
    // fopen with "wb" or "a" is refused and with "rb" passes, while a mode or flags known only at
    // run time are refused, since they could ask for writing. create_directories passes because it
    // makes folders, not files, so refusing all of std::filesystem would fail the last two
    // entries. O_TMPFILE and renameat2 are Linux extensions, which glibc declares only under
    // _GNU_SOURCE.
    return {
        {"an output stream written at once",
         "#include <fstream>\n#include <string>\n"
         "void f(const std::string& p, const std::string& text) {\n"
         "    std::ofstream(p) << text;\n}\n",
         true},
        {"an output stream through an alias",
         "#include <fstream>\nusing Out = std::ofstream;\n"
         "void f(const char* p) { Out o(p); o << 1; }\n",
         true},
        {"an output stream through a macro",
         "#include <fstream>\n#define SAVE(p, t) std::ofstream(p) << (t)\n"
         "void f(const char* p) { SAVE(p, 1); }\n",
         true},
        {"a stream for reading and writing",
         "#include <fstream>\n"
         "void f(const char* p) { std::fstream s(p); s << 1; }\n",
         true},
        {"fopen for writing", "#include <cstdio>\nvoid f(const char* p) { std::fclose(std::fopen(p, \"wb\")); }\n",
         true},
        {"fopen to append", "#include <cstdio>\nvoid f(const char* p) { std::fclose(std::fopen(p, \"a\")); }\n", true},
        {"fopen with a mode handed in",
         "#include <cstdio>\nvoid f(const char* p, const char* m) { std::fclose(std::fopen(p, m)); }\n", true},
        {"open to create",
         "#include <fcntl.h>\n#include <unistd.h>\n"
         "void f(const char* p) { ::close(::open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644)); }\n",
         true},
        {"open with flags handed in",
         "#include <fcntl.h>\n#include <unistd.h>\n"
         "void f(const char* p, int flags) { ::close(::open(p, flags)); }\n",
         true},
        {"openat to append",
         "#include <fcntl.h>\n#include <unistd.h>\n"
         "void f(int d, const char* p) { ::close(::openat(d, p, O_RDWR | O_APPEND)); }\n",
         true},
        {"an unnamed temporary",
         "#include <fcntl.h>\n#include <unistd.h>\n"
         "void f(const char* d) { ::close(::open(d, O_TMPFILE | O_RDWR, 0600)); }\n",
         true},
        {"creat", "#include <fcntl.h>\n#include <unistd.h>\nvoid f(const char* p) { ::close(::creat(p, 0600)); }\n",
         true},
        {"mkstemp", "#include <cstdlib>\n#include <unistd.h>\nvoid f(char* t) { ::close(::mkstemp(t)); }\n", true},
        {"rename", "#include <cstdio>\nint f(const char* a, const char* b) { return std::rename(a, b); }\n", true},
        {"renameat2",
         "#include <cstdio>\n#include <fcntl.h>\n"
         "int f(const char* a, const char* b) { return renameat2(AT_FDCWD, a, AT_FDCWD, b, 0); }\n",
         true},
        {"link", "#include <unistd.h>\nint f(const char* a, const char* b) { return ::link(a, b); }\n", true},
        {"unlink", "#include <unistd.h>\nint f(const char* a) { return ::unlink(a); }\n", true},
        {"the filesystem's rename",
         "#include <filesystem>\n"
         "void f(const std::filesystem::path& a, const std::filesystem::path& b) {\n"
         "    std::filesystem::rename(a, b);\n}\n",
         true},
        {"the filesystem's copy through a namespace alias",
         "#include <filesystem>\nnamespace fs = std::filesystem;\n"
         "void f(const fs::path& a, const fs::path& b) { fs::copy_file(a, b, fs::copy_options::overwrite_existing); "
         "}\n",
         true},
        {"the filesystem's copy of a tree",
         "#include <filesystem>\nvoid f(const std::filesystem::path& a, const std::filesystem::path& b) {\n"
         "    std::filesystem::copy(a, b);\n}\n",
         true},
        {"the filesystem's remove without throwing",
         "#include <filesystem>\nvoid f(const std::filesystem::path& a) {\n"
         "    std::error_code ec;\n    std::filesystem::remove(a, ec);\n}\n",
         true},
        {"the filesystem's remove of a tree",
         "#include <filesystem>\nvoid f(const std::filesystem::path& a) { std::filesystem::remove_all(a); }\n", true},
        {"an input stream",
         "#include <fstream>\n#include <string>\n"
         "std::string f(const char* p) { std::ifstream in(p); std::string s; in >> s; return s; }\n",
         false},
        {"fopen for reading", "#include <cstdio>\nvoid f(const char* p) { std::fclose(std::fopen(p, \"rb\")); }\n",
         false},
        {"open for reading without blocking",
         "#include <fcntl.h>\n#include <unistd.h>\n"
         "void f(const char* p) { ::close(::open(p, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW)); }\n",
         false},
        {"a folder made",
         "#include <filesystem>\n"
         "void f(const std::filesystem::path& a) { std::filesystem::create_directories(a); }\n",
         false},
        {"a file's kind read",
         "#include <filesystem>\n"
         "bool f(const std::filesystem::path& a) { return std::filesystem::is_regular_file(a); }\n",
         false},
    };
}

} // namespace testing_support
