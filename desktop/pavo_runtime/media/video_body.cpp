// Video task bodies written once per submission.
#include "pavo_runtime/media/video_body.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pavo_base/json.h"

namespace pavo_runtime::media::generation {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// A text no prompt or address can hold by chance.
std::string random_token() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw MediaGenerationError("无法生成随机数。");
    std::string out = "pavo-content-";
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// Whether JSON writes `text` as it is: printable ASCII without '"' and '\\'.
// Sixteen bytes at a time (an encoded file runs to tens of megabytes).
bool plain(const std::string& text) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    Bytes bad{};
    for (; i + sizeof(Bytes) <= n; i += sizeof(Bytes)) {
        Bytes v;
        std::memcpy(&v, p + i, sizeof v);
        bad |= reinterpret_cast<Bytes>((v < 0x20) | (v >= 0x7f) | (v == '"') | (v == '\\'));
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &bad, sizeof halves);
    if (halves[0] | halves[1]) return false;
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
    }
    return true;
}

} // namespace

VideoTaskBodies::VideoTaskBodies(const VideoGenerationRequest& request, bool keep_reference_videos)
    : request_(request) {
    VideoContent content = video_content(request);
    const List items = content.provider_content();
    if (items.empty()) {
        stand_in_ = content;
        return;
    }
    token_ = random_token();
    // The items with each long encoded file replaced by a token of its own. A
    // file's text is moved out of the items (they are not used again), or
    // copied when the bodies still name it elsewhere.
    List tokenized;
    for (const Value& item : items) {
        Dict copy;
        for (auto [key, value] : item.as_dict()) {
            Value* url = nullptr;
            Dict inner;
            if ((key == "image_url" || key == "video_url") && value.is_dict()) {
                inner = value.as_dict();
                url = inner.find("url");
            }
            if (url && url->is_string() && url->as_string().starts_with("data:") && plain(url->as_string())) {
                const std::string file_token = token_ + "-f" + std::to_string(files_.size());
                if (keep_reference_videos) files_.push_back(url->as_string());
                else files_.push_back(std::move(*url->if_string()));
                copy.set(key, Dict{{"url", file_token}});
            } else {
                copy.set(key, value);
            }
        }
        tokenized.push_back(copy);
    }
    const std::string written = pavo_base::to_json(tokenized);
    std::string_view rest = std::string_view(written).substr(1, written.size() - 2);
    for (std::size_t n = 0; n < files_.size(); ++n) {
        const std::string quoted = pavo_base::to_json(Value(token_ + "-f" + std::to_string(n)));
        const std::size_t at = rest.find(quoted);
        // The quotes stay in the segments; the file's text goes between them.
        segments_.emplace_back(rest.substr(0, at + 1));
        rest.remove_prefix(at + quoted.size() - 1);
    }
    segments_.emplace_back(rest);
    stand_in_.frames = List{token_};
    if (keep_reference_videos) stand_in_.reference_videos = content.reference_videos;
}

std::vector<std::string_view> VideoTaskBodies::body(bool native) {
    text_ = pavo_base::to_json(native ? native_payload(request_, stand_in_) : openai_payload(request_, stand_in_));
    const std::string quoted = token_.empty() ? std::string() : pavo_base::to_json(Value(token_));
    const std::size_t at = token_.empty() ? std::string::npos : text_.rfind(quoted);
    if (at == std::string::npos) return {text_};
    const std::string_view whole(text_);
    std::vector<std::string_view> pieces{whole.substr(0, at)};
    for (std::size_t n = 0; n < files_.size(); ++n) {
        pieces.push_back(segments_[n]);
        pieces.push_back(files_[n]);
    }
    pieces.push_back(segments_.back());
    pieces.push_back(whole.substr(at + quoted.size()));
    return pieces;
}

} // namespace pavo_runtime::media::generation
