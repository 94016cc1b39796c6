#include "golden_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "json/reader.h"
#include "json/writer.h"

namespace golden {

std::filesystem::path dir(const std::string& kind) {
    return std::filesystem::path(PROXY_TRANSFORM_GOLDEN_DIR) / kind;
}

std::vector<std::string> cases(const std::string& kind, const std::string& input_suffix) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir(kind))) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir(kind))) {
        std::string name = e.path().filename().string();
        if (name.size() > input_suffix.size() && name.ends_with(input_suffix))
            out.push_back(name.substr(0, name.size() - input_suffix.size()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::filesystem::path& p) {
    return std::filesystem::exists(p);
}

bool updating() {
    const char* v = std::getenv("UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

brindle::json::Value parse(const std::string& text) {
    auto v = brindle::json::parse(text);
    EXPECT_TRUE(v.has_value()) << "golden file is not JSON: " << (v ? "" : v.error().to_string());
    return v ? std::move(*v) : brindle::json::Value();
}

std::string pretty(const brindle::json::Value& v) {
    return brindle::json::to_pretty_string(v) + "\n";
}

std::string test_name(const std::string& kind, const std::string& name) {
    std::string n = kind + "_" + name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

std::string normalize_ids(std::string text) {
    const std::string prefix = "gemini_synth_";
    std::size_t pos = 0;
    while ((pos = text.find(prefix, pos)) != std::string::npos) {
        std::size_t start = pos + prefix.size();
        std::size_t end = start;
        while (end < text.size() && end - start < 32 && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
        text.replace(start, end - start, "X");
        pos = start;
    }
    return text;
}

} // namespace golden
