/*
 * Keeps the map of targets, turns a broken check into an abort or an exception, cuts inputs into
 * pieces and manages a scratch folder for the process. Registration objects fill the map before
 * main reads it. The file helpers build on scratch_dir, which creates the folder on first use.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include "fuzz.h"
#include "registry.h"

namespace fuzz {

std::map<std::string, Body>& registry() {
    // Built on the first call, because Registration objects in other source files may run before
    // this file's own statics are initialised.
    static std::map<std::string, Body> targets;
    return targets;
}

Registration::Registration(const char* name, Body body) {
    registry().emplace(name, body);
}

void fail(const char* file, int line, const char* condition, const std::string& detail) {
    std::string text = std::string(file) + ":" + std::to_string(line) + ": " + condition + " failed";
    if (!detail.empty()) text += "\n" + detail;
#ifdef FUZZ_LIBFUZZER
    std::fprintf(stderr, "%s\n", text.c_str());
    std::abort();
#else
    throw std::runtime_error(text);
#endif
}

Split split_input(std::string_view data) {
    Split s;
    if (data.size() < 4) {
        s.payload = data;
        // Three bytes give a = b = 1, so the pieces hold one, no and two bytes.
        s.a = s.b = data.size() / 2;
        return s;
    }
    auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(data[i])); };
    std::size_t x = byte(0) | byte(1) << 8, y = byte(2) | byte(3) << 8;
    s.payload = data.substr(4);
    std::size_t n = s.payload.size();
    // Modulo n + 1 lets a cut fall at the very end. With 9 payload bytes, leading bytes 5, 1, 7, 0
    // give x = 261 and y = 7, so the cuts are 1 and 7.
    s.a = n ? x % (n + 1) : 0;
    s.b = n ? y % (n + 1) : 0;
    // Callers use b - a as an unsigned length, which would wrap if a were larger.
    if (s.a > s.b) std::swap(s.a, s.b);
    return s;
}

const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path d = base / ("brindle-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::atexit([] {
            std::error_code rec;
            fs::remove_all(scratch_dir(), rec);
        });
        return d;
    }();
    return dir;
}

std::filesystem::path write_scratch(const std::string& name, std::string_view data) {
    std::filesystem::path p = scratch_dir() / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return p;
}

std::filesystem::path empty_scratch_folder(const std::string& name) {
    std::filesystem::path p = scratch_dir() / name;
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    std::filesystem::create_directories(p);
    return std::filesystem::canonical(p);
}

void check_all_inside(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const fs::path base = fs::canonical(root);
    // Links are resolved as far as the path exists, then compared by component: against /s/out,
    // /s/x becomes ../x and is refused, while the root itself becomes "." and passes.
    auto inside = [&](const fs::path& p) {
        const fs::path rel = fs::weakly_canonical(p).lexically_relative(base);
        return !rel.empty() && *rel.begin() != "..";
    };
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        FUZZ_CHECK(inside(it->path()), it->path().string());
        if (it->is_symlink()) {
            // A dangling link can pass the check above under its own name, so its target is
            // checked too; a relative target starts from the folder holding the link.
            fs::path target = fs::read_symlink(it->path());
            if (target.is_relative()) target = it->path().parent_path() / target;
            FUZZ_CHECK(inside(target), it->path().string() + " -> " + target.string());
        }
    }
}

} // namespace fuzz
