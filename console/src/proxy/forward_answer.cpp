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

#include "proxy/codex_error_body.h"
#include "proxy/forward_exchange.h"
#include "proxy/http_wire.h"

namespace brindle::proxy::forwarder {

void Exchange::on_head(std::uint16_t status, HeaderList headers) {
    status_ = status;
    for (auto& h : relayed_response_headers(std::move(headers))) head_.push_back(std::move(h));
    const ContentEncoding encoding = content_encoding_of(head_);
    if (encoding.action == ContentEncoding::Action::Unknown)
        spdlog::warn("unknown content-encoding: {}, skipping decompression", encoding.name);
    decoding_.decoder.begin(Decoder::Kind::Identity, false);
    decoding_.undecoded.clear();
    decoding_.paused = false;
    decoding_.resume_upstream = nullptr;
    decoding_.decoded = 0;
    decoding_.failure.reset();
    decoding_.too_large = false;
    if (status_ < 200 || status_ >= 300) return;
    const core::Provider& p = *providers_[index_];
    if (!bypass_breaker_) (void)state_->router.record_outcome(p.id, app_, permit_, true, std::nullopt);
    permit_ = false;
    // An event stream is relayed as one. A provider that ignored the stream
    // request and answered JSON is read whole and, when converted, converted as
    // a whole answer; Codex's Chat conversion and the ChatGPT backend always stream.
    auto ct = find_header(head_, "Content-Type");
    bool event_stream = ct && ct->find("text/event-stream") != std::string::npos;
    bool always_streams = conversion_.empty() || conversion_ == "codex_chat" ||
                          (conversion_ == "openai_responses" && is_chatgpt_account(p));
    // A ChatGPT-account answer to a buffered request is read whole and folded
    // into one Responses object (see on_done), although it comes as a stream.
    bool chatgpt_buffered = !stream_ && conversion_ == "openai_responses" && is_chatgpt_account(p);
    if (!chatgpt_buffered && (event_stream || (stream_ && always_streams))) {
        relaying_ = true;
        if (!conversion_.empty()) {
            if (conversion_ == "openai_chat") {
                converter_ = std::make_unique<proxy_transform::streaming::ChatToAnthropicStream>();
            } else if (conversion_ == "codex_chat") {
                converter_ =
                    std::make_unique<proxy_transform::streaming_codex_chat::ChatToResponsesStream>(tool_names_);
                recorder_.emplace(state_->stores.codex_chat_history, chat_conversation_);
            } else if (conversion_ == "gemini_native") {
                converter_ = std::make_unique<proxy_transform::streaming_gemini::GeminiToAnthropicStream>(
                    &state_->stores.gemini_shadow, proxy_transform::streaming_gemini::ShadowKey{p.id, session_id_},
                    declared_.empty() ? std::nullopt : std::optional(declared_));
            } else {
                converter_ = std::make_unique<proxy_transform::streaming_responses::ResponsesToAnthropicStream>();
            }
            head_ = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
        }
        // A stream is decoded as it comes (its usage is read from it, and a
        // converter reads its events); the client gets it decoded.
        if (encoding.action == ContentEncoding::Action::Decode) {
            decoding_.decoder.begin(encoding.kind, encoding.deflate);
            decoding_.encoding = encoding.name;
            erase_header(head_, "content-encoding");
        }
        collector_.emplace(started_);
        sink_->begin_stream(status_, head_);
    }
}

bool Exchange::on_data(std::string_view piece) {
    if (client_gone_) return false;
    if (!relaying_) {
        body_.append(piece);
        if (hold_answer(body_.capacity())) return true;
        over_budget_ = true;
        return false;
    }
    if (decoding_.decoder.identity()) {
        relay_piece(piece);
        return true;
    }
    decoding_.undecoded.append(piece);
    return decode_pending();
}

// Decodes what the upstream sent, 16 KB of output at a time, and stops while the
// client is behind: a compressed piece may decode to a thousand times its size,
// and no more than one such output piece waits beyond the client's backlog. The
// upstream stays paused (hold_upstream) until the rest is decoded.
bool Exchange::decode_pending() {
    std::array<char, 16384> out;
    std::string_view in = decoding_.undecoded;
    bool paused = false;
    while (!in.empty() && !paused) {
        std::size_t produced = 0;
        if (!decoding_.decoder.step(in, out.data(), out.size(), produced)) {
            decoding_.failure = fmt::format("failed to decompress upstream response ({}): {}", decoding_.encoding,
                                            decoding_.decoder.error());
            spdlog::warn("{}", *decoding_.failure);
            return false;
        }
        decoding_.decoded += produced;
        if (decoding_.decoded > prepared_.max_decoded_body) {
            decoding_.too_large = true;
            return false;
        }
        relay_piece(std::string_view(out.data(), produced));
        if (client_gone_) return false;
        if (produced > 0 && !in.empty())
            paused = sink_->hold([weak = weak_from_this()] {
                if (auto self = weak.lock()) self->resume_decoding();
            });
    }
    decoding_.undecoded.erase(0, decoding_.undecoded.size() - in.size());
    decoding_.paused = paused;
    return true;
}

void Exchange::resume_decoding() {
    if (!decoding_.paused) return;
    if (!decode_pending()) {
        // Ends the transfer; finish_stream says why.
        if (abort_) abort_->abort();
        return;
    }
    if (decoding_.paused) return;
    if (auto resume = std::exchange(decoding_.resume_upstream, nullptr)) resume();
}

bool Exchange::hold_upstream(std::function<void()> resume) {
    if (!relaying_) return false;
    if (decoding_.paused) {
        decoding_.resume_upstream = std::move(resume);
        return true;
    }
    return sink_->hold(std::move(resume));
}

void Exchange::relay_piece(std::string_view piece) {
    if (piece.empty()) return;
    if (converter_) return write_frames(converter_->feed(piece));
    collect(piece);
    streamed_chars_ += char_count(piece);
    sink_->write(std::string(piece), [self = shared_from_this()](bool delivered) {
        if (!delivered) self->client_gone_ = true;
    });
}

// A whole answer is decoded as its head names it. Decoded bytes past the bound
// end it as too large; an encoding that cannot be decoded leaves the received
// bytes and their Content-Encoding for the client to read.
void Exchange::decode_buffered(TransferEnd& end) {
    if (end.failure != TransferFailure::None || body_.empty()) return;
    switch (decompress_body(head_, body_, prepared_.max_decoded_body)) {
        case WholeDecode::TooLarge:
            body_ = std::string();
            end = TransferEnd{TransferFailure::TooLarge, "decoded answer exceeds the size limit"};
            return;
        case WholeDecode::Decoded:
            if (!hold_answer(body_.capacity())) over_budget_ = true;
            return;
        default: return;
    }
}

// What a stream keeps for its log row counts against the answer bound; with no
// room left the row goes without the stream's usage, and the stream goes on.
void Exchange::collect(std::string_view piece) {
    if (!collector_) return;
    collector_->push_chunk(piece);
    if (!hold_answer(collector_->held_bytes())) collector_->give_up();
}

void Exchange::write_frames(const proxy_transform::streaming::Frames& frames) {
    std::string joined;
    for (const auto& f : frames) {
        if (recorder_) recorder_->observe(f);
        joined += f;
    }
    if (joined.empty()) return;
    collect(joined);
    streamed_chars_ += char_count(joined);
    sink_->write(std::move(joined), [self = shared_from_this()](bool delivered) {
        if (!delivered) self->client_gone_ = true;
    });
}

proxy_transform::JsonResult Exchange::convert_buffered(const core::Provider& p, json::Value parsed) {
    if (conversion_ == "codex_chat")
        return proxy_transform::transform_codex_chat::chat_to_responses_response(std::move(parsed), tool_names_);
    if (conversion_ == "gemini_native")
        return proxy_transform::transform_gemini::gemini_to_anthropic(std::move(parsed), &state_->stores.gemini_shadow,
                                                                      p.id, session_id_,
                                                                      declared_.empty() ? nullptr : &declared_);
    return proxy_transform::claude::upstream_response_to_anthropic(std::move(parsed));
}

// A Claude request refused over its thinking blocks is repaired once per
// provider and sent again with what is left of the provider's budget: its
// verdict, or none when the refusal is not one the rectifier repairs.
std::optional<Verdict> Exchange::repair(const core::Provider& p) {
    if (rectified_ || !client_.working_body() || app_type_ != core::AppType::Claude) return std::nullopt;
    auto repaired = thinking_rectifier::rectify_request(app_type_, status_, body_, *client_.working_body(), rectifier_);
    if (!repaired) return std::nullopt;
    spdlog::info("[Rectifier] provider {} refused the request's thinking blocks (HTTP {}); sending it again repaired",
                 p.id, status_);
    client_.keep_repair(std::move(*repaired));
    rectified_ = true;
    head_.clear();
    body_.clear();
    auto built = build(p);
    if (!built) return build_failed(built.error());
    // The repaired send gets what is left of this provider's budget, not a fresh one.
    auto& limit = stream_ ? built->first_byte_timeout : built->total_timeout;
    if (limit) {
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - attempt_started_);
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
    if (conversion_.empty()) {
        state_->status.add_estimated_output_tokens(token_estimate(char_count(body_)));
        succeed(p);
        usage::log_buffered_response(*state_->log_writer, logging_, log_context(p), body_, status_);
        return sink_->send(HttpResponse{status_, head_, std::move(body_)});
    }
    if (conversion_ == "openai_responses" && is_chatgpt_account(p)) {
        // The ChatGPT backend streams even when asked not to: the events are
        // folded into the one Responses object they describe.
        auto aggregated = handlers::aggregate_responses_body(body_);
        if (!aggregated) return fail(aggregated.error());
        body_ = std::move(*aggregated);
    }
    const char* what = conversion_ == "codex_chat" ? "upstream chat json" : "upstream json";
    auto parsed = json::parse(body_);
    if (!parsed)
        return fail(ProxyError::with_text(ProxyError::Kind::RequestFailed,
                                          fmt::format("parse {} failed: {}", what, parsed.error().to_string())));
    auto converted = convert_buffered(p, std::move(*parsed));
    if (!converted)
        return fail(ProxyError::with_text(ProxyError::Kind::RequestFailed,
                                          fmt::format("transform {} failed: {}", what, converted.error().message)));
    if (conversion_ == "codex_chat") state_->stores.codex_chat_history.record_response(*converted, chat_conversation_);
    std::string text = json::to_string(*converted);
    state_->status.add_estimated_output_tokens(token_estimate(char_count(text)));
    succeed(p);
    usage::log_buffered_response(*state_->log_writer, logging_, log_context(p), *converted, text, status_);
    sink_->send(HttpResponse::json(200, std::move(text)));
}

// The end of a relayed stream. Only a stream the upstream completed is a
// complete answer; any other end (the upstream dropped or reset the
// connection, fell silent, the client left, the proxy stopped) breaks the
// client's body off and records a failed request.
void Exchange::finish_stream(const core::Provider& p, const TransferEnd& ended) {
    TransferEnd end = ended;
    // The relay itself stopped the transfer over what the stream decoded to.
    if (decoding_.too_large) end.failure = TransferFailure::TooLarge;
    const bool complete = end.failure == TransferFailure::None && !client_gone_ && !decoding_.failure;
    std::string failure;
    if (!complete) {
        failure = "stream terminated before completion";
        if (decoding_.failure) failure = *decoding_.failure;
        else if (end.failure == TransferFailure::FirstByteTimeout && prepared_.first_byte_timeout)
            failure = fmt::format("stream timeout after {}s", seconds_of(*prepared_.first_byte_timeout));
        else if (end.failure == TransferFailure::IdleTimeout && prepared_.idle_timeout)
            failure = fmt::format("stream idle timeout after {}s", seconds_of(*prepared_.idle_timeout));
        else if (end.failure == TransferFailure::TotalTimeout && prepared_.total_timeout)
            failure = fmt::format("stream timeout after {}s", seconds_of(*prepared_.total_timeout));
        else if (end.failure == TransferFailure::TooLarge)
            failure = fmt::format("upstream answer larger than {} MiB", prepared_.max_decoded_body >> 20);
        spdlog::warn("[Proxy] {} {}: the stream of provider {} ended early: {}", client_.http().method,
                     client_.http().path, p.id, end.message.empty() ? describe(end) : end.message);
    }
    if (converter_) {
        if (!client_gone_) write_frames(complete ? converter_->end() : converter_->error(failure));
        converter_.reset();
    }
    state_->status.add_estimated_output_tokens(token_estimate(streamed_chars_));
    if (complete) {
        usage::log_stream_response(*state_->log_writer, logging_, log_context(p), collector_->events(),
                                   collector_->first_token_ms(), status_);
        succeed(p);
        return sink_->end_stream();
    }
    ProxyError e = ProxyError::with_text(ProxyError::Kind::RequestFailed, failure);
    usage::log_failed_request(*state_->log_writer, logging_, log_context(p), e.status_code(), e.display());
    state_->status.record_error(failure);
    sink_->abort_stream();
}

void Exchange::send_failed_answer(const core::Provider& p, Answer answer) {
    usage::log_buffered_response(*state_->log_writer, logging_, log_context(p), answer.body, answer.status);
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
    if (last_provider_)
        usage::log_failed_request(*state_->log_writer, logging_, log_context(*last_provider_), e.status_code(),
                                  e.display());
    state_->status.record_proxy_error(e);
    sink_->send(HttpResponse::json(e.status_code(), e.response_body()));
}

// A forwarding failure: Codex clients get their own error body.
void Exchange::fail_forwarding(const ProxyError& e) {
    if (app_type_ != core::AppType::Codex) return fail(e);
    const core::Provider* concerned =
        last_provider_ ? last_provider_ : (providers_.empty() ? nullptr : providers_.front().get());
    if (concerned)
        usage::log_failed_request(*state_->log_writer, logging_, log_context(*concerned), e.status_code(), e.display());
    state_->status.record_proxy_error(e);
    std::optional<std::string> name;
    if (concerned) name = concerned->name;
    sink_->send(codex_error_response(e, name, request_model_, forwarded_endpoint()));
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
    usage::log_failed_request(*state_->log_writer, logging_, log_context(p), e.status_code(), e.display());
    state_->status.record_error(e.text());
}

void Exchange::succeed(const core::Provider& p) {
    state_->status.set_active_target(app_, p.id, p.name);
    state_->status.set_current_provider(p.id, p.name);
    if (!start_current_ || *start_current_ != p.id) switch_current(p);
    state_->status.record_success();
}

void Exchange::switch_current(const core::Provider& p) {
    {
        std::lock_guard lock(switch_mutex());
        auto now_current = dao::providers::get_current_provider(*state_->db, app_);
        if (now_current && *now_current != start_current_) return; // someone else switched meanwhile
        (void)dao::providers::set_current_provider(*state_->db, app_, p.id);
        (void)device_settings::set_current_provider(app_type_, p.id);
        // Reported under the switch lock, so listeners see the switches in the order they happened.
        if (dao::proxy::get_proxy_flags(*state_->db, app_).first) {
            if (state_->options.on_failover_switch) state_->options.on_failover_switch(state_->db, app_type_, p.id);
            else
                spdlog::error("[Failover] {} is taken over but nothing follows failovers in its live files; they stay "
                              "on the previous provider",
                              app_);
        }
    }
    state_->status.count_failover();
}

} // namespace brindle::proxy::forwarder
