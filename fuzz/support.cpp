#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "fuzz.h"
#include "registry.h"

namespace fuzz {

std::map<std::string, Body>& registry() {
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
        s.a = s.b = data.size() / 2;
        return s;
    }
    auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(data[i])); };
    std::size_t x = byte(0) | byte(1) << 8, y = byte(2) | byte(3) << 8;
    s.payload = data.substr(4);
    std::size_t n = s.payload.size();
    s.a = n ? x % (n + 1) : 0;
    s.b = n ? y % (n + 1) : 0;
    if (s.a > s.b) std::swap(s.a, s.b);
    return s;
}

} // namespace fuzz
