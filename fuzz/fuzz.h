// One fuzz target is one function over a byte string that checks its own
// invariants. Built with -DFUZZ_LIBFUZZER (clang, `make fuzz`) each target file
// becomes a libFuzzer program; otherwise every target registers itself and the
// corpus runner replays the files of fuzz/corpus/<name>/ through it as tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

using Body = void (*)(std::string_view data);

struct Registration {
    Registration(const char* name, Body body);
};

// A broken invariant: aborts under libFuzzer (which then saves the input), and
// throws for the corpus runner, which reports it as a test failure.
[[noreturn]] void fail(const char* file, int line, const char* condition, const std::string& detail);

// Data-driven split points for "whole and split give the same result" checks:
// the first bytes of the input pick them, the rest is the payload.
struct Split {
    std::string_view payload;
    std::size_t a = 0; // cut points within the payload, a <= b
    std::size_t b = 0;
};
Split split_input(std::string_view data);

// A folder of this process for the readers that take files (in memory when
// /dev/shm is there), emptied and removed at exit.
const std::filesystem::path& scratch_dir();
// `data` as the file `name` of the scratch folder; its path.
std::filesystem::path write_scratch(const std::string& name, std::string_view data);
// The empty folder `name` of the scratch folder (what it held removed).
std::filesystem::path empty_scratch_folder(const std::string& name);
// Fails the target when anything below `root` (links not followed) resolves
// outside it, or is a link whose target does.
void check_all_inside(const std::filesystem::path& root);

} // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition)) ::fuzz::fail(__FILE__, __LINE__, #condition, (detail));                                      \
    } while (0)

#ifdef FUZZ_LIBFUZZER
#define FUZZ_TARGET(name)                                                                                              \
    static void fuzz_body_##name(std::string_view data);                                                               \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {                               \
        fuzz_body_##name(std::string_view(reinterpret_cast<const char*>(bytes), size));                                \
        return 0;                                                                                                      \
    }                                                                                                                  \
    static void fuzz_body_##name(std::string_view data)
#else
#define FUZZ_TARGET(name)                                                                                              \
    static void fuzz_body_##name(std::string_view data);                                                               \
    static const ::fuzz::Registration fuzz_registration_##name(#name, fuzz_body_##name);                               \
    static void fuzz_body_##name(std::string_view data)
#endif
