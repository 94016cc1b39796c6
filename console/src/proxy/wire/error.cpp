#include "proxy/wire/error.h"

#include <fmt/format.h>

#include "json/reader.h"
#include "json/writer.h"
#include "text/text.h"
#include "text/utf8.h"
#include "proxy_transform/jx.h"

namespace brindle::proxy::wire {

namespace {

using K = ProxyError::Kind;

struct Row {
    std::string_view display; // "{}" marks the payload
    std::uint16_t status;
    std::string_view code;
};

const Row& row(K kind) {
    static const Row rows[] = {
        {"proxy server is already running", 409, "brindle_proxy_error"},
        {"proxy server is not running", 503, "brindle_proxy_error"},
        {"proxy bind failed: {}", 500, "brindle_proxy_error"},
        {"proxy stop timed out", 500, "brindle_proxy_error"},
        {"proxy stop failed: {}", 500, "brindle_proxy_error"},
        {"proxy forward failed: {}", 502, "brindle_forward_failed"},
        {"no available provider", 503, "brindle_no_available_provider"},
        {"all providers are circuit open", 503, "brindle_all_providers_circuit_open"},
        {"no providers configured", 503, "brindle_no_providers_configured"},
        {"provider unhealthy: {}", 503, "brindle_provider_unhealthy"},
        {"", 502, "brindle_upstream_error"},
        {"max retries exceeded", 503, "brindle_max_retries_exceeded"},
        {"proxy database error: {}", 500, "brindle_database_error"},
        {"proxy config error: {}", 400, "brindle_config_error"},
        {"proxy auth error: {}", 401, "brindle_auth_error"},
        {"proxy request failed: {}", 502, "brindle_request_failed"},
        {"proxy transform error: {}", 422, "brindle_transform_error"},
        {"invalid proxy request: {}", 400, "brindle_invalid_request"},
        {"proxy timeout: {}", 504, "brindle_timeout"},
        {"stream idle timeout after {} seconds", 504, "brindle_timeout"},
        {"proxy internal error: {}", 500, "brindle_internal_error"},
    };
    return rows[static_cast<std::size_t>(kind)];
}

bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

const json::Value* pointer(const json::Value& v, std::string_view a, std::string_view b = {}) {
    const json::Value* x = v.find(a);
    if (x && !b.empty()) x = x->find(b);
    return x;
}

std::string upstream_detail(std::string_view trimmed) {
    auto parsed = json::parse(trimmed);
    if (!parsed) return std::string(trimmed);
    const json::Value& v = *parsed;
    if (v.is_object()) {
        const json::Value* candidates[] = {pointer(v, "error", "message"), pointer(v, "message"), pointer(v, "detail"),
                                           pointer(v, "error")};
        for (const json::Value* c : candidates)
            if (c && c->is_string()) return c->as_string();
    }
    return json::to_string(v);
}

} // namespace

ProxyError ProxyError::with_text(Kind kind, std::string text) {
    ProxyError e(kind);
    e.text_ = std::move(text);
    return e;
}

ProxyError ProxyError::upstream(std::uint16_t status, std::optional<std::string> body) {
    ProxyError e(Kind::UpstreamError);
    e.upstream_status_ = status;
    e.body_ = std::move(body);
    return e;
}

ProxyError ProxyError::stream_idle_timeout(std::uint64_t seconds) {
    ProxyError e(Kind::StreamIdleTimeout);
    e.seconds_ = seconds;
    return e;
}

bool ProxyError::carries_text() const {
    switch (kind_) {
        case K::BindFailed:
        case K::StopFailed:
        case K::ForwardFailed:
        case K::ProviderUnhealthy:
        case K::DatabaseError:
        case K::ConfigError:
        case K::AuthError:
        case K::RequestFailed:
        case K::TransformError:
        case K::InvalidRequest:
        case K::Timeout:
        case K::Internal: return true;
        default: return false;
    }
}

std::string ProxyError::display() const {
    if (kind_ == K::UpstreamError) {
        if (!body_ || text::trim(*body_).empty()) return fmt::format("upstream returned {}", upstream_status_);
        return fmt::format("upstream returned {}: {}", upstream_status_,
                           summarize_body_text(upstream_detail(text::trim(*body_))));
    }
    if (kind_ == K::StreamIdleTimeout) return fmt::format("stream idle timeout after {} seconds", seconds_);
    std::string_view d = row(kind_).display;
    if (!carries_text()) return std::string(d);
    return fmt::format(fmt::runtime(d), text_);
}

std::uint16_t ProxyError::status_code() const {
    if (kind_ == K::UpstreamError) return upstream_status_ >= 100 && upstream_status_ <= 999 ? upstream_status_ : 502;
    return row(kind_).status;
}

std::string_view ProxyError::code() const {
    return row(kind_).code;
}

std::string ProxyError::message() const {
    return carries_text() ? text_ : display();
}

std::string ProxyError::response_body() const {
    if (kind_ == K::UpstreamError) {
        if (!body_)
            return error_object_json(fmt::format("Upstream error (status {})", upstream_status_), "upstream_error");
        if (auto parsed = json::parse(*body_)) return json::to_string(*parsed);
        return error_object_json(*body_, "upstream_error");
    }
    return error_object_json(message(), "proxy_error");
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_space(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) {
            if (!out.empty()) out += ' ';
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

std::string summarize_body_text(std::string_view text) {
    std::string out = collapse_white_space(text);
    // Count Unicode scalar values: every byte that does not continue a sequence.
    std::size_t chars = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
        if ((static_cast<unsigned char>(out[k]) & 0xC0) != 0x80) {
            if (chars == 180) {
                out.resize(k);
                out += "...";
                return out;
            }
            ++chars;
        }
    }
    return out;
}

std::string error_object_json(std::string_view message, std::string_view type) {
    json::Value inner = json::Value::object({{"message", json::Value(message)}, {"type", json::Value(type)}});
    return json::to_string(json::Value::object({{"error", std::move(inner)}}));
}

// The message of an upstream error body: its JSON error text, else its text,
// white space folded and cut to 180 characters.
std::optional<std::string> upstream_error_message(const std::string& body) {
    if (!text::is_valid_utf8(body)) return std::nullopt;
    std::string message;
    if (auto parsed = json::parse(body)) {
        bool found = false;
        for (const char* pointer : {"/error/message", "/message", "/detail", "/error"})
            if (const json::Value* v = proxy_transform::jx::pointer(*parsed, pointer); v && v->is_string()) {
                message = summarize_body_text(v->as_string());
                found = true;
                break;
            }
        if (!found) message = summarize_body_text(json::to_string(*parsed));
        if (message.empty() && !found) message = summarize_body_text(body);
    } else {
        message = summarize_body_text(body);
    }
    if (message.empty()) return std::nullopt;
    return message;
}

// A text cut to at most `limit` bytes on a character boundary, marked as cut.
std::string cut_to_bytes(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text + "...(truncated)";
}

} // namespace brindle::proxy::wire
