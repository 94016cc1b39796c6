// The client's side of one model request: what it asked for (route, path,
// query, headers) and its body, as the client sent them. Once the request's
// context has taken the body (take_parsed_body) nothing changes it: every
// attempt's stages shape a body of their own, read from the client's text or
// copied from the value the listener read. A large body read into a value is
// kept so, its text let go, so it is never held as both.
#pragma once

#include <optional>
#include <string>

#include "core/provider.h"
#include "core/proxy_records.h"
#include "json/value.h"
#include "proxy/request/provider_facts.h"
#include "proxy/wire/routes.h"
#include "proxy/wire/http_types.h"

namespace brindle::proxy::request {

// Client bodies from this size on are kept parsed only (their text let go).
inline constexpr std::size_t kHeldParsedFrom = 16u * 1024 * 1024;

class ClientRequest {
public:
    ClientRequest(wire::Route route, std::string&& captured, wire::HttpRequest&& request)
        : route_(route), captured_(std::move(captured)), request_(std::move(request)) {}

    // Takes the body the listener read as JSON, letting a large one's text go.
    void take_parsed_body();

    wire::Route route() const { return route_; }
    const wire::HttpRequest& http() const { return request_; }
    std::optional<std::string> header(std::string_view name) const { return request_.header(name); }

    // The client's query with its "?"; an empty query after "?" is kept as sent.
    std::string query_suffix() const;
    // The endpoint as the handlers name it, whatever prefix the route had.
    std::string client_endpoint() const;
    // The endpoint the upstream of `p` is asked at; `facts`, when given, are those of `p`'s record.
    std::string upstream_endpoint(core::AppType app, const core::Provider& p,
                                  const ProviderFacts* facts = nullptr) const;
    bool gemini_stream_requested() const;

    // The body is JSON (laid out, or read into a value).
    bool is_json() const { return layout_ || client_body_; }
    // The client's body as the listener read it into a value; none for a body
    // that is laid out (kept as its text) or no JSON.
    const json::Value* parsed_body() const { return client_body_ ? &*client_body_ : nullptr; }
    // A value of the client's body of the caller's own: a copy of the one read,
    // else read from the text; none when the body is no JSON.
    std::optional<json::Value> body_value() const;
    // The client's body to read: the value held, else the text read into `read`.
    const json::Value* read_body(std::optional<json::Value>& read) const;
    // The top-level members the request's context reads: those of a laid-out
    // body (which is not read into a value for them), else the client's body.
    const json::Value* head() const { return layout_ ? &head_ : parsed_body(); }
    // The layout of a laid-out body (its text is http().body); none otherwise.
    const wire::BodyLayout* layout() const { return layout_ ? &*layout_ : nullptr; }
    // Characters of the client's body as JSON text (text_chars).
    std::uint64_t body_chars() const;
    // The upstream text of a plain passthrough, written from the client's text
    // or value as they stand; none when the attempt shapes more.
    // `facts`, when given, are those of `p`'s record.
    std::optional<std::string> plain_passthrough_text(core::AppType app, const core::Provider& p,
                                                      const ProviderFacts* facts,
                                                      const core::OptimizerConfig& optimizer, bool copilot) const;

private:
    wire::Route route_;
    std::string captured_;
    wire::HttpRequest request_;
    std::optional<json::Value> client_body_; // the client's body, when the listener read it into a value
    std::optional<wire::BodyLayout> layout_; // the body's layout, when written as the writer writes
    json::Value head_;                       // the laid-out body's top-level members the context reads
};

// The provider's settings say it is reached through AWS Bedrock.
bool is_bedrock_provider(const core::Provider& p);

} // namespace brindle::proxy::request
