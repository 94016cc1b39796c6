// The one error type of the request path. Handlers never fail: every ProxyError
// becomes an HTTP answer (status + JSON body) built here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::proxy::wire {

class ProxyError {
public:
    enum class Kind : std::uint8_t {
        AlreadyRunning,
        NotRunning,
        BindFailed,
        StopTimeout,
        StopFailed,
        ForwardFailed,
        NoAvailableProvider,
        AllProvidersCircuitOpen,
        NoProvidersConfigured,
        ProviderUnhealthy,
        UpstreamError,
        MaxRetriesExceeded,
        DatabaseError,
        ConfigError,
        AuthError,
        RequestFailed,
        TransformError,
        InvalidRequest,
        Timeout,
        StreamIdleTimeout,
        Internal,
    };

    static ProxyError of(Kind kind) { return ProxyError(kind); }
    static ProxyError with_text(Kind kind, std::string text);
    static ProxyError upstream(std::uint16_t status, std::optional<std::string> body);
    static ProxyError stream_idle_timeout(std::uint64_t seconds);

    Kind kind() const { return kind_; }
    // The bare payload of text-carrying variants (empty for others).
    const std::string& text() const { return text_; }
    std::uint16_t upstream_status() const { return upstream_status_; }
    const std::optional<std::string>& upstream_body() const { return body_; }

    bool carries_text() const;
    std::string display() const;
    std::uint16_t status_code() const;
    std::string_view code() const;
    // The message of error bodies: the bare payload, or the display text.
    std::string message() const;
    // The JSON body of the HTTP answer (its status is status_code()).
    std::string response_body() const;

    friend bool operator==(const ProxyError&, const ProxyError&) = default;

private:
    explicit ProxyError(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::string text_;
    std::uint16_t upstream_status_ = 0;
    std::optional<std::string> body_;
    std::uint64_t seconds_ = 0;
};

// Runs of white space become one blank; leading and trailing white space goes.
std::string collapse_white_space(std::string_view text);

// White-space runs folded to single blanks; cut to 180 characters plus "...".
std::string summarize_body_text(std::string_view text);

// The message of an upstream error body: its JSON error text, else its text,
// white space folded and cut to 180 characters; none for an empty or not UTF-8 body.
std::optional<std::string> upstream_error_message(const std::string& body);

// A text cut to at most `limit` bytes on a character boundary, marked as cut.
std::string cut_to_bytes(std::string text, std::size_t limit);

// {"error":{"message":...,"type":...}} as compact JSON text.
std::string error_object_json(std::string_view message, std::string_view type);

} // namespace brindle::proxy::wire
