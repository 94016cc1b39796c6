// The exchange between the listener and the request-handling stages: a fully
// read request, and a sink through which a stage answers it whole or streams it.
// Nothing here knows about sockets; the listener implements the sink.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "proxy/wire/body_layout.h"

namespace brindle::proxy::wire {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// First header of that name, compared without regard to ASCII case.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);
// The same header's value where it stands in `headers` (no copy), or null.
const std::string* find_header_value(const HeaderList& headers, std::string_view name);
// Equal without regard to ASCII case. Inline: header names are compared with
// lists of names many times a request, and most differ in length at once.
inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x == y) continue;
        // Apart only in the case bit, and a letter.
        const unsigned char lower = x | 0x20;
        if ((x ^ y) != 0x20 || lower < 'a' || lower > 'z') return false;
    }
    return true;
}

// Ends with `suffix`, compared as iequals compares.
inline bool iends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

// A fixed set of header names, asked about without regard to ASCII case. A name
// is compared only with the set's names of its own length: the lists a request's
// headers are held against run to dozens of names, and a name asked about is mostly
// in none of them.
template <std::size_t N>
class HeaderNames {
public:
    consteval explicit HeaderNames(const std::array<std::string_view, N>& names) {
        // By length, each length's names in their given order.
        std::size_t at = 0;
        for (std::size_t length = 0; length <= kLongest; ++length) {
            first_[length] = at;
            for (std::string_view n : names)
                if (n.size() == length || (length == kLongest && n.size() > kLongest)) names_[at++] = n;
        }
        first_[kLongest + 1] = at;
    }
    bool contains(std::string_view name) const {
        const std::size_t length = name.size() < kLongest ? name.size() : kLongest;
        for (std::size_t i = first_[length]; i < first_[length + 1]; ++i)
            if (iequals(name, names_[i])) return true;
        return false;
    }

private:
    static constexpr std::size_t kLongest = 40; // and longer: compared with all of those
    std::array<std::string_view, N> names_{};
    std::array<std::size_t, kLongest + 2> first_{};
};

struct HttpRequest {
    std::string method;
    std::string target; // as sent, query included
    std::string path;   // without the query
    std::string query;  // after '?', empty when none
    HeaderList headers;
    std::string body;                 // as read (kept beside `json`: a second attempt reads it again)
    std::optional<json::Value> json;  // the body of a model route, read as one JSON object
    std::optional<BodyLayout> layout; // or, written as the writer writes, laid out and not read yet
    // The request's share of the bound on bodies in flight, given back when the
    // request (and with it its body) is gone.
    std::shared_ptr<const void> body_hold;
    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct HttpResponse {
    std::uint16_t status = 200;
    HeaderList headers;
    std::string body;
    // When set, sent instead of `body`: a text that is read elsewhere too (its log row) is shared, not copied.
    std::shared_ptr<const std::string> shared_body;
    const std::string& payload() const { return shared_body ? *shared_body : body; }

    static HttpResponse json(std::uint16_t status, std::string body);
};

// Told, through ResponseSink::on_client_gone, that the client left before its answer was complete.
class ClientGoneListener {
public:
    virtual void client_left() = 0;

protected:
    ~ClientGoneListener() = default;
};

class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    // The whole answer; ends the exchange.
    virtual void send(HttpResponse response) = 0;
    // A streamed answer: head first, then pieces, then the end. `done(false)` tells
    // that the client is gone (nothing more will be delivered).
    virtual void begin_stream(std::uint16_t status, HeaderList headers) = 0;
    virtual void write(std::string piece, std::function<void(bool delivered)> done) = 0;
    virtual void end_stream() = 0;
    // Ends a streamed answer that could not be completed: the connection is
    // closed without the closing chunk, so the client sees a broken body, not an end.
    virtual void abort_stream() = 0;

    // Asked after each piece of a stream: true when the client is behind on
    // reading, and `resume` runs once it has caught up (or has gone).
    virtual bool hold(std::function<void()> resume) {
        (void)resume;
        return false;
    }

    // `listener`, while it lives, is told (on the connection's lane, at most once) when
    // the client closes its connection before its answer is complete; at once when it
    // already did.
    virtual void on_client_gone(std::weak_ptr<ClientGoneListener> listener) { (void)listener; }
};

} // namespace brindle::proxy::wire
