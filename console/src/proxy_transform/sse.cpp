#include "proxy_transform/sse.h"

#include <algorithm>
#include <cstring>

#include "proxy_transform/text.h"

namespace brindle::proxy_transform::sse {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Number of bytes of a well-formed sequence that `lead` starts, 0 if `lead`
// cannot start one.
int sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `b` may follow `lead` as the first continuation byte (the second byte
// of a sequence has narrower ranges for some leads).
bool valid_second(unsigned char lead, unsigned char b) {
    switch (lead) {
        case 0xE0: return b >= 0xA0 && b <= 0xBF;
        case 0xED: return b >= 0x80 && b <= 0x9F;
        case 0xF0: return b >= 0x90 && b <= 0xBF;
        case 0xF4: return b >= 0x80 && b <= 0x8F;
        default: return b >= 0x80 && b <= 0xBF;
    }
}

// Decodes `in` into `out`. When the input ends inside a sequence that is still
// well-formed so far, the unfinished bytes are returned for the next call.
std::string_view decode(std::string& out, std::string_view in) {
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        // Fast path: a run of ASCII bytes.
        std::size_t run = i;
        while (run < n && static_cast<unsigned char>(in[run]) < 0x80) ++run;
        if (run > i) {
            out.append(in.substr(i, run - i));
            i = run;
            if (i >= n) break;
        }
        auto lead = static_cast<unsigned char>(in[i]);
        int len = sequence_length(lead);
        if (len == 0) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        // Check the continuation bytes that are present.
        std::size_t k = 1;
        bool bad = false;
        for (; k < static_cast<std::size_t>(len); ++k) {
            if (i + k >= n) break;
            auto b = static_cast<unsigned char>(in[i + k]);
            bool ok = k == 1 ? valid_second(lead, b) : (b >= 0x80 && b <= 0xBF);
            if (!ok) {
                bad = true;
                break;
            }
        }
        if (bad) {
            // The maximal valid subpart becomes one replacement character.
            out.append(kReplacement);
            i += k;
            continue;
        }
        if (i + len > n) return in.substr(i); // unfinished, keep for later
        out.append(in.substr(i, len));
        i += len;
    }
    return {};
}

} // namespace

void push_utf8_chunk(std::string& buffer, std::string& remainder, std::string_view chunk) {
    if (remainder.empty()) {
        remainder.assign(decode(buffer, chunk));
        return;
    }
    // Rare: a character was split between chunks. Decode the held bytes together
    // with the new chunk, exactly as if both had arrived at once.
    std::string joined = std::move(remainder);
    joined.append(chunk);
    remainder.assign(decode(buffer, joined));
}

std::optional<std::string_view> next_sse_event(std::string_view buffer, std::size_t& start, std::size_t scan_from) {
    // Both delimiters end in a line feed followed by a line end: look at the
    // line feeds only, in order, so the first delimiter found is the earliest.
    const std::size_t n = buffer.size();
    std::size_t q = std::max(scan_from, start);
    while (q < n) {
        const void* hit = std::memchr(buffer.data() + q, '\n', n - q);
        if (!hit) break;
        q = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer.data());
        // "\r\n\r\n" whose first line feed is at q.
        if (q > start && buffer[q - 1] == '\r' && q + 2 < n && buffer[q + 1] == '\r' && buffer[q + 2] == '\n') {
            std::string_view event = buffer.substr(start, q - 1 - start);
            start = q + 3;
            return event;
        }
        if (q + 1 < n && buffer[q + 1] == '\n') {
            std::string_view event = buffer.substr(start, q - start);
            start = q + 2;
            return event;
        }
        ++q;
    }
    return std::nullopt;
}

std::optional<std::string_view> next_sse_event(std::string_view buffer, std::size_t& start) {
    return next_sse_event(buffer, start, start);
}

std::size_t resume_scan_at(std::string_view buffer, std::size_t start) {
    // A line feed in the last two bytes may still begin a delimiter.
    return std::max(start, buffer.size() >= 2 ? buffer.size() - 2 : std::size_t{0});
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::string_view rest = decode(out, text);
    // A sequence cut off at the end is invalid too.
    if (!rest.empty()) out.append(kReplacement);
    return out;
}

std::optional<std::string_view> strip_sse_field(std::string_view line, std::string_view field) {
    if (line.size() < field.size() + 1 || line.substr(0, field.size()) != field || line[field.size()] != ':')
        return std::nullopt;
    std::string_view rest = line.substr(field.size() + 1);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return rest;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (true) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        std::string_view line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = nl + 1;
    }
    return lines;
}

ParsedEvent parse_event(std::string_view text) {
    ParsedEvent ev;
    for (std::string_view line : split_lines(text)) {
        if (auto name = strip_sse_field(line, "event")) {
            ev.name = std::string(brindle::text::unicode_trim(*name));
        } else if (auto data = strip_sse_field(line, "data")) {
            ev.data_lines.push_back(*data);
        }
    }
    return ev;
}

std::string ParsedEvent::joined_data() const {
    if (data_lines.size() == 1) return std::string(data_lines.front());
    std::string out;
    for (std::size_t i = 0; i < data_lines.size(); ++i) {
        if (i) out.push_back('\n');
        out.append(data_lines[i]);
    }
    return out;
}

} // namespace brindle::proxy_transform::sse
