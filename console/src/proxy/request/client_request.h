// The client's side of one model request: what it asked for (route, path,
// query, headers) and its body. The body is kept parsed; an attempt may shape
// it in place, and a later attempt (a failover, a repair) reads it again from
// the text the client sent. A large body is kept parsed only, its text let go,
// so it is held twice at most, not three times.
#pragma once

#include <optional>
#include <string>

#include "core/provider.h"
#include "core/proxy_records.h"
#include "json/value.h"
#include "proxy/request/provider_facts.h"
#include "proxy/wire/routes.h"
#include "proxy/wire/http_types.h"

namespace brindle::proxy::forwarder {

// Client bodies from this size on are kept parsed only (their text let go).
inline constexpr std::size_t kHeldParsedFrom = 16u * 1024 * 1024;

class ClientRequest {
public:
    ClientRequest(Route route, std::string captured, HttpRequest request)
        : route_(route), captured_(std::move(captured)), request_(std::move(request)) {}

    // Takes the body the listener read as JSON, letting a large one's text go.
    void take_parsed_body();

    Route route() const { return route_; }
    const HttpRequest& http() const { return request_; }
    std::optional<std::string> header(std::string_view name) const { return request_.header(name); }

    // The client's query with its "?"; an empty query after "?" is kept as sent.
    std::string query_suffix() const;
    // The endpoint as the handlers name it, whatever prefix the route had.
    std::string client_endpoint() const;
    // The endpoint the upstream of `p` is asked at.
    std::string upstream_endpoint(core::AppType app, const core::Provider& p) const;
    bool gemini_stream_requested() const;

    // The body is JSON (laid out, or read into a value).
    bool is_json() const { return layout_ || client_body_ || client_body_taken_; }
    // The client's body, when it is JSON (read into a value when first asked for,
    // and again when an attempt shaped it).
    const json::Value* client_body();
    // The top-level members the request's context reads: those of a laid-out
    // body (which is not read into a value for them), else the client's body.
    const json::Value* head();
    // Characters of the client's body as JSON text (text_chars).
    std::uint64_t body_chars();
    // What the current provider's attempts start from: the repaired body, else the client's.
    const json::Value* working_body();
    // The working body to shape: the client's own (no copy) unless `keep_client`;
    // a repaired one is copied (a repair is rare).
    json::Value take_working_body(bool keep_client);
    // A thinking repair for the current provider, dropped when the next one is tried.
    void keep_repair(json::Value repaired) { repaired_body_ = std::move(repaired); }
    void drop_repair() { repaired_body_.reset(); }
    // The upstream text of a plain passthrough of a laid-out body or the kept large
    // one; none when the attempt shapes more.
    // `facts`, when given, are those of `p`'s record.
    std::optional<std::string> plain_passthrough_text(core::AppType app, const core::Provider& p,
                                                      const ProviderFacts* facts,
                                                      const core::OptimizerConfig& optimizer, bool copilot);

private:
    Route route_;
    std::string captured_;
    HttpRequest request_;
    std::optional<json::Value> client_body_;   // the client's body, when it is JSON (absent once shaped)
    std::optional<BodyLayout> layout_;         // the body's layout, when written as the writer writes
    json::Value head_;                         // the laid-out body's top-level members the context reads
    std::optional<json::Value> repaired_body_; // the client's body after a thinking repair, for this provider
    bool client_body_taken_ = false;           // shaped in place; read again from the request's text when needed
    bool held_parsed_ = false;                 // a large body kept parsed, its text let go
};

// The provider's settings say it is reached through AWS Bedrock.
bool is_bedrock_provider(const core::Provider& p);

} // namespace brindle::proxy::forwarder
