// The answer's side of one attempt (Exchange, forward_exchange.h): the head,
// the body's pieces as they arrive, their decoding when the upstream compressed
// them, the relay to the client (paused while the client is behind) or the
// buffer a whole answer is converted from, and the repair a rectifier allows;
// then what goes back to the client at the end (a whole answer delivered, a
// relayed stream ended, a provider's failed answer or an error in the client's
// format) and what a success changes (the status board, the current provider
// after a failover).
#include <spdlog/spdlog.h>

#include <array>
#include <fmt/format.h>
#include <mutex>
#include <utility>

#include "proxy/wire/codex_error_body.h"
#include "proxy/server/forward_exchange.h"
#include "proxy/wire/http_wire.h"

namespace brindle::proxy::forwarder {

void Exchange::on_head(std::uint16_t status, HeaderList headers) {
    reply_.status = status;
    for (auto& h : relayed_response_headers(std::move(headers))) reply_.head.push_back(std::move(h));
    const ContentEncoding encoding = content_encoding_of(reply_.head);
    if (encoding.action == ContentEncoding::Action::Unknown)
        spdlog::warn("unknown content-encoding: {}, skipping decompression", encoding.name);
    reply_.decoding.restart();
    if (reply_.status < 200 || reply_.status >= 300) return;
    const core::Provider& p = *request_.providers[attempt_.index];
    // An event stream is relayed as one. A provider that ignored the stream
    // request and answered JSON is read whole and, when converted, converted as
    // a whole answer; Codex's Chat conversion and the ChatGPT backend always stream.
    auto ct = find_header(reply_.head, "Content-Type");
    bool event_stream = ct && ct->find("text/event-stream") != std::string::npos;
    bool always_streams = attempt_.conversion.empty() || attempt_.conversion == "codex_chat" ||
                          (attempt_.conversion == "openai_responses" && is_chatgpt_account(p));
    // A ChatGPT-account answer to a buffered request is read whole and folded
    // into one Responses object (see on_done), although it comes as a stream.
    bool chatgpt_buffered = !request_.stream && attempt_.conversion == "openai_responses" && is_chatgpt_account(p);
    if (!chatgpt_buffered && (event_stream || (request_.stream && always_streams))) {
        reply_.relaying = true;
        // The answer is under way to the client: the provider has answered. A
        // whole answer counts once it has come whole (act).
        report_success();
        if (!attempt_.conversion.empty()) {
            if (attempt_.conversion == "openai_chat") {
                reply_.converter = std::make_unique<proxy_transform::streaming::ChatToAnthropicStream>();
            } else if (attempt_.conversion == "codex_chat") {
                reply_.converter =
                    std::make_unique<proxy_transform::streaming_codex_chat::ChatToResponsesStream>(attempt_.tool_names);
                reply_.recorder.emplace(state_->stores.codex_chat_history, request_.chat_conversation);
            } else if (attempt_.conversion == "gemini_native") {
                reply_.converter = std::make_unique<proxy_transform::streaming_gemini::GeminiToAnthropicStream>(
                    &state_->stores.gemini_shadow,
                    proxy_transform::streaming_gemini::ShadowKey{p.id, request_.session_id},
                    request_.declared.empty() ? std::nullopt : std::optional(request_.declared));
            } else {
                reply_.converter = std::make_unique<proxy_transform::streaming_responses::ResponsesToAnthropicStream>();
            }
            reply_.head = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
        }
        // A stream is decoded as it comes (its usage is read from it, and a
        // converter reads its events); the client gets it decoded.
        if (encoding.action == ContentEncoding::Action::Decode) {
            reply_.decoding.decoder.begin(encoding.kind, encoding.deflate);
            reply_.decoding.encoding = encoding.name;
            erase_header(reply_.head, "content-encoding");
        }
        reply_.collector.emplace(request_.started);
        sink_->begin_stream(reply_.status, reply_.head);
    }
}

bool Exchange::on_data(std::string_view piece) {
    if (client_gone_) return false;
    if (!reply_.relaying) {
        reply_.body.append(piece);
        if (hold_answer(reply_.body.capacity())) return true;
        reply_.over_budget = true;
        return false;
    }
    if (reply_.decoding.decoder.identity()) {
        relay_piece(piece);
        return true;
    }
    reply_.decoding.undecoded.append(piece);
    return decode_pending();
}

// Decodes what the upstream sent, 16 KB of output at a time, and stops while the
// client is behind: a compressed piece may decode to a thousand times its size,
// and no more than one such output piece waits beyond the client's backlog. The
// upstream stays paused (hold_upstream) until the rest is decoded.
bool Exchange::decode_pending() {
    std::array<char, 16384> out;
    std::string_view in = reply_.decoding.undecoded;
    bool paused = false;
    while (!in.empty() && !paused) {
        std::size_t produced = 0;
        if (!reply_.decoding.decoder.step(in, out.data(), out.size(), produced)) {
            reply_.decoding.failure = fmt::format("failed to decompress upstream response ({}): {}",
                                                  reply_.decoding.encoding, reply_.decoding.decoder.error());
            spdlog::warn("{}", *reply_.decoding.failure);
            return false;
        }
        reply_.decoding.decoded += produced;
        if (reply_.decoding.decoded > attempt_.prepared.max_decoded_body) {
            reply_.decoding.too_large = true;
            return false;
        }
        relay_piece(std::string_view(out.data(), produced));
        if (client_gone_) return false;
        if (produced > 0 && !in.empty())
            paused = sink_->hold([weak = weak_from_this()] {
                if (auto self = weak.lock()) self->resume_decoding();
            });
    }
    reply_.decoding.undecoded.erase(0, reply_.decoding.undecoded.size() - in.size());
    reply_.decoding.paused = paused;
    return true;
}

void Exchange::resume_decoding() {
    if (!reply_.decoding.paused) return;
    if (!decode_pending()) {
        // Ends the transfer; finish_stream says why.
        if (attempt_.abort) attempt_.abort->abort();
        return;
    }
    if (reply_.decoding.paused) return;
    if (auto resume = std::exchange(reply_.decoding.resume_upstream, nullptr)) resume();
}

bool Exchange::hold_upstream(std::function<void()> resume) {
    if (!reply_.relaying) return false;
    if (reply_.decoding.paused) {
        reply_.decoding.resume_upstream = std::move(resume);
        return true;
    }
    return sink_->hold(std::move(resume));
}

void Exchange::relay_piece(std::string_view piece) {
    if (piece.empty()) return;
    if (reply_.converter) return write_frames(reply_.converter->feed(piece));
    collect(piece);
    reply_.streamed_chars += char_count(piece);
    sink_->write(std::string(piece), [self = shared_from_this()](bool delivered) {
        if (!delivered) self->client_gone_ = true;
    });
}

// A whole answer is decoded as its head names it. Decoded bytes past the bound
// end it as too large; an encoding that cannot be decoded leaves the received
// bytes and their Content-Encoding for the client to read.
void Exchange::decode_buffered(TransferEnd& end) {
    if (end.failure != TransferFailure::None || reply_.body.empty()) return;
    switch (decompress_body(reply_.head, reply_.body, attempt_.prepared.max_decoded_body)) {
        case WholeDecode::TooLarge:
            reply_.body = std::string();
            end = TransferEnd{TransferFailure::TooLarge, "decoded answer exceeds the size limit"};
            return;
        case WholeDecode::Decoded:
            if (!hold_answer(reply_.body.capacity())) reply_.over_budget = true;
            return;
        default: return;
    }
}

// What a stream keeps for its log row counts against the answer bound; with no
// room left the row goes without the stream's usage, and the stream goes on.
void Exchange::collect(std::string_view piece) {
    if (!reply_.collector) return;
    reply_.collector->push_chunk(piece);
    if (!hold_answer(reply_.collector->held_bytes())) reply_.collector->give_up();
}

void Exchange::write_frames(const proxy_transform::streaming::Frames& frames) {
    std::string joined;
    for (const auto& f : frames) {
        if (reply_.recorder) reply_.recorder->observe(f);
        joined += f;
    }
    if (joined.empty()) return;
    collect(joined);
    reply_.streamed_chars += char_count(joined);
    sink_->write(std::move(joined), [self = shared_from_this()](bool delivered) {
        if (!delivered) self->client_gone_ = true;
    });
}

proxy_transform::JsonResult Exchange::convert_buffered(const core::Provider& p, json::Value parsed) {
    if (attempt_.conversion == "codex_chat")
        return proxy_transform::transform_codex_chat::chat_to_responses_response(std::move(parsed),
                                                                                 attempt_.tool_names);
    if (attempt_.conversion == "gemini_native")
        return proxy_transform::transform_gemini::gemini_to_anthropic(
            std::move(parsed), &state_->stores.gemini_shadow, p.id, request_.session_id,
            request_.declared.empty() ? nullptr : &request_.declared);
    return proxy_transform::claude::upstream_response_to_anthropic(std::move(parsed));
}

// A Claude request refused over its thinking blocks is repaired once per
// provider and sent again with what is left of the provider's budget: its
// verdict, or none when the refusal is not one the rectifier repairs.
std::optional<Verdict> Exchange::repair(const core::Provider& p) {
    if (attempt_.rectified || !client_.working_body() || request_.app_type != core::AppType::Claude)
        return std::nullopt;
    auto repaired = thinking_rectifier::rectify_request(request_.app_type, reply_.status, reply_.body,
                                                        *client_.working_body(), request_.rectifier);
    if (!repaired) return std::nullopt;
    spdlog::info("[Rectifier] provider {} refused the request's thinking blocks (HTTP {}); sending it again repaired",
                 p.id, reply_.status);
    client_.keep_repair(std::move(*repaired));
    attempt_.rectified = true;
    reply_.drop_answer();
    auto built = build(p);
    if (!built) return build_failed(built.error());
    // The repaired send gets what is left of this provider's budget, not a fresh one.
    auto& limit = request_.stream ? built->first_byte_timeout : built->total_timeout;
    if (limit) {
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - attempt_.started);
        if (elapsed >= *limit) {
            ProxyError e = ProxyError::with_text(ProxyError::Kind::Timeout,
                                                 fmt::format("request timed out after {}s", limit->count() / 1000));
            std::string note = e.display();
            return FailOver{std::move(e), std::move(note)};
        }
        *limit -= elapsed;
    }
    return Retry{std::move(*built)};
}

// ---- what goes back to the client at the end ----

namespace {

// Switching the current provider after a failover is serialised process-wide and
// only happens when the provider current at the request's start is still current:
// two concurrent failovers cannot flip it back and forth.
std::mutex& switch_mutex() {
    static std::mutex m;
    return m;
}

} // namespace

// A whole successful answer: converted to the client's format when the
// provider speaks another, counted, logged and sent. One that cannot be read
// or converted fails the request.
void Exchange::deliver(const core::Provider& p) {
    if (attempt_.conversion.empty()) {
        state_->status.add_estimated_output_tokens(token_estimate(char_count(reply_.body)));
        succeed(p);
        usage::log_buffered_response(*state_->log_writer, request_.logging, log_context(p), reply_.body, reply_.status);
        return sink_->send(HttpResponse{reply_.status, reply_.head, std::move(reply_.body)});
    }
    if (attempt_.conversion == "openai_responses" && is_chatgpt_account(p)) {
        // The ChatGPT backend streams even when asked not to: the events are
        // folded into the one Responses object they describe.
        auto aggregated = handlers::aggregate_responses_body(reply_.body);
        if (!aggregated) return fail(aggregated.error());
        reply_.body = std::move(*aggregated);
    }
    const char* what = attempt_.conversion == "codex_chat" ? "upstream chat json" : "upstream json";
    auto parsed = json::parse(reply_.body);
    if (!parsed)
        return fail(ProxyError::with_text(ProxyError::Kind::RequestFailed,
                                          fmt::format("parse {} failed: {}", what, parsed.error().to_string())));
    auto converted = convert_buffered(p, std::move(*parsed));
    if (!converted)
        return fail(ProxyError::with_text(ProxyError::Kind::RequestFailed,
                                          fmt::format("transform {} failed: {}", what, converted.error().message)));
    if (attempt_.conversion == "codex_chat")
        state_->stores.codex_chat_history.record_response(*converted, request_.chat_conversation);
    std::string text = json::to_string(*converted);
    state_->status.add_estimated_output_tokens(token_estimate(char_count(text)));
    succeed(p);
    usage::log_buffered_response(*state_->log_writer, request_.logging, log_context(p), *converted, text,
                                 reply_.status);
    sink_->send(HttpResponse::json(200, std::move(text)));
}

// The end of a relayed stream. Only a stream the upstream completed is a
// complete answer; any other end (the upstream dropped or reset the
// connection, fell silent, the client left, the proxy stopped) breaks the
// client's body off and records a failed request.
void Exchange::finish_stream(const core::Provider& p, const TransferEnd& ended) {
    TransferEnd end = ended;
    // The relay itself stopped the transfer over what the stream decoded to.
    if (reply_.decoding.too_large) end.failure = TransferFailure::TooLarge;
    const bool complete = end.failure == TransferFailure::None && !client_gone_ && !reply_.decoding.failure;
    std::string failure;
    if (!complete) {
        failure = "stream terminated before completion";
        if (reply_.decoding.failure) failure = *reply_.decoding.failure;
        else if (end.failure == TransferFailure::FirstByteTimeout && attempt_.prepared.first_byte_timeout)
            failure = fmt::format("stream timeout after {}s", seconds_of(*attempt_.prepared.first_byte_timeout));
        else if (end.failure == TransferFailure::IdleTimeout && attempt_.prepared.idle_timeout)
            failure = fmt::format("stream idle timeout after {}s", seconds_of(*attempt_.prepared.idle_timeout));
        else if (end.failure == TransferFailure::TotalTimeout && attempt_.prepared.total_timeout)
            failure = fmt::format("stream timeout after {}s", seconds_of(*attempt_.prepared.total_timeout));
        else if (end.failure == TransferFailure::TooLarge)
            failure = fmt::format("upstream answer larger than {} MiB", attempt_.prepared.max_decoded_body >> 20);
        spdlog::warn("[Proxy] {} {}: the stream of provider {} ended early: {}", client_.http().method,
                     client_.http().path, p.id, end.message.empty() ? describe(end) : end.message);
    }
    if (reply_.converter) {
        if (!client_gone_) write_frames(complete ? reply_.converter->end() : reply_.converter->error(failure));
        reply_.converter.reset();
    }
    state_->status.add_estimated_output_tokens(token_estimate(reply_.streamed_chars));
    if (complete) {
        usage::log_stream_response(*state_->log_writer, request_.logging, log_context(p), reply_.collector->events(),
                                   reply_.collector->first_token_ms(), reply_.status);
        succeed(p);
        return sink_->end_stream();
    }
    ProxyError e = ProxyError::with_text(ProxyError::Kind::RequestFailed, failure);
    usage::log_failed_request(*state_->log_writer, request_.logging, log_context(p), e.status_code(), e.display());
    state_->status.record_error(failure);
    sink_->abort_stream();
}

void Exchange::send_failed_answer(const core::Provider& p, Answer answer) {
    usage::log_buffered_response(*state_->log_writer, request_.logging, log_context(p), answer.body, answer.status);
    auto message = upstream_error_message(answer.body);
    HttpResponse response;
    if (auto converted = converted_error(answer)) {
        response = HttpResponse::json(answer.status, std::move(*converted));
    } else {
        HeaderList h;
        if (auto ct = find_header(answer.headers, "Content-Type")) h.emplace_back("Content-Type", *ct);
        // A body the relay could not decode goes out as it came, still encoded.
        if (auto ce = find_header(answer.headers, "Content-Encoding")) h.emplace_back("Content-Encoding", *ce);
        response = HttpResponse{answer.status, std::move(h), std::move(answer.body)};
    }
    state_->status.add_estimated_output_tokens(token_estimate(char_count(response.body)));
    state_->status.record_upstream_failure(answer.status, message);
    sink_->send(std::move(response));
}

// A failed answer of a converted provider in the client's own format: a
// Responses error for Codex, an Anthropic error for Claude clients.
std::optional<std::string> Exchange::converted_error(const Answer& answer) const {
    if (answer.conversion.empty()) return std::nullopt;
    auto parsed = json::parse(answer.body);
    if (answer.conversion == "codex_chat") {
        // A body that is not JSON (an HTML error page) is carried as text, cut short.
        json::Value v = parsed ? std::move(*parsed) : json::Value(cut_to_bytes(answer.body, 1024));
        return json::to_string(proxy_transform::transform_codex_chat::upstream_error_to_responses_error(
            answer.body.empty() ? nullptr : &v));
    }
    if (!parsed) return std::nullopt;
    auto converted = proxy_transform::claude::upstream_response_to_anthropic(std::move(*parsed));
    if (!converted) return std::nullopt;
    return json::to_string(*converted);
}

void Exchange::fail(const ProxyError& e) {
    if (attempt_.last_provider)
        usage::log_failed_request(*state_->log_writer, request_.logging, log_context(*attempt_.last_provider),
                                  e.status_code(), e.display());
    state_->status.record_proxy_error(e);
    sink_->send(HttpResponse::json(e.status_code(), e.response_body()));
}

// A forwarding failure: Codex clients get their own error body.
void Exchange::fail_forwarding(const ProxyError& e) {
    if (request_.app_type != core::AppType::Codex) return fail(e);
    const core::Provider* concerned = attempt_.last_provider
                                          ? attempt_.last_provider
                                          : (request_.providers.empty() ? nullptr : request_.providers.front().get());
    if (concerned)
        usage::log_failed_request(*state_->log_writer, request_.logging, log_context(*concerned), e.status_code(),
                                  e.display());
    state_->status.record_proxy_error(e);
    std::optional<std::string> name;
    if (concerned) name = concerned->name;
    sink_->send(codex_error_response(e, name, request_.model, forwarded_endpoint()));
}

std::string Exchange::forwarded_endpoint() const {
    switch (client_.route()) {
        case Route::ChatCompletions: return "/chat/completions" + client_.query_suffix();
        case Route::ResponsesCompact: return "/responses/compact" + client_.query_suffix();
        default: return "/responses" + client_.query_suffix();
    }
}

// Nothing goes back (the connection is gone); the request counts as failed, a
// stream as one cut short.
void Exchange::record_client_left(const core::Provider& p, const ProxyError& e) {
    usage::log_failed_request(*state_->log_writer, request_.logging, log_context(p), e.status_code(), e.display());
    state_->status.record_error(e.text());
}

void Exchange::succeed(const core::Provider& p) {
    state_->status.set_active_target(app_, p.id, p.name);
    state_->status.set_current_provider(p.id, p.name);
    if (!request_.start_current || *request_.start_current != p.id) switch_current(p);
    state_->status.record_success();
}

void Exchange::switch_current(const core::Provider& p) {
    {
        std::lock_guard lock(switch_mutex());
        auto now_current = dao::providers::get_current_provider(*state_->db, app_);
        if (now_current && *now_current != request_.start_current) return; // someone else switched meanwhile
        (void)dao::providers::set_current_provider(*state_->db, app_, p.id);
        (void)device_settings::set_current_provider(request_.app_type, p.id);
        // Reported under the switch lock, so listeners see the switches in the order they happened.
        if (dao::proxy::get_proxy_flags(*state_->db, app_).first) {
            if (state_->options.on_failover_switch)
                state_->options.on_failover_switch(state_->db, request_.app_type, p.id);
            else
                spdlog::error("[Failover] {} is taken over but nothing follows failovers in its live files; they stay "
                              "on the previous provider",
                              app_);
        }
    }
    state_->status.count_failover();
}

} // namespace brindle::proxy::forwarder
