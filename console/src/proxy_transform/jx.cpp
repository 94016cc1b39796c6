#include "proxy_transform/jx.h"

#include <charconv>

#include "json/reader.h"
#include "json/writer.h"

namespace brindle::proxy_transform::jx {

const Value* pointer(const Value& root, std::string_view ptr) {
    if (ptr.empty()) return &root;
    if (ptr.front() != '/') return nullptr;
    const Value* cur = &root;
    std::size_t pos = 1;
    while (cur) {
        std::size_t slash = ptr.find('/', pos);
        std::string_view raw = ptr.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        std::string token;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
                token.push_back(raw[i + 1] == '0' ? '~' : '/');
                ++i;
            } else {
                token.push_back(raw[i]);
            }
        }
        if (cur->is_object()) {
            cur = cur->find(token);
        } else if (cur->is_array()) {
            std::size_t idx = 0;
            auto res = std::from_chars(token.data(), token.data() + token.size(), idx);
            if (res.ec != std::errc() || res.ptr != token.data() + token.size() || token.empty() ||
                (token.size() > 1 && token[0] == '0'))
                return nullptr;
            cur = cur->at(idx);
        } else {
            return nullptr;
        }
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return cur;
}

std::optional<Value> parse(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return std::nullopt;
    return std::move(*v);
}

std::string compact(const Value& v) {
    return json::to_string(v);
}

} // namespace brindle::proxy_transform::jx
