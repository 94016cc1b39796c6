// One provider's try at a model request (forward_attempt.h): its request
// built by the exchange's stages and sent, the transfer's end judged into a
// verdict (attempt_verdict.h) and a retry sent again here; then the answer as
// it arrives: the head, the body's pieces, their decoding when the upstream
// compressed them, the relay to the client (paused while the client is behind)
// or the buffer a whole answer is converted from.
#include "proxy/server/forward_attempt.h"

#include <spdlog/spdlog.h>

#include <array>
#include <fmt/format.h>
#include <utility>

#include "proxy/outbound/outbound.h"
#include "proxy/request/thinking_rectifier.h"
#include "proxy/wire/http_wire.h"
#include "proxy_transform/streaming_codex_chat.h"
#include "proxy_transform/streaming_gemini.h"
#include "proxy_transform/streaming_responses.h"

namespace brindle::proxy::server {

using wire::content_encoding_of;
using wire::ContentEncoding;
using wire::decompress_body;
using wire::erase_header;
using wire::find_header_value;
using wire::HeaderList;
using wire::ProxyError;
using wire::relayed_response_headers;
using wire::TransferAbort;
using wire::TransferCallbacks;
using wire::TransferEnd;
using wire::TransferFailure;
using wire::WholeDecode;

ProviderAttempt::ProviderAttempt(AttemptHost& request, const core::Provider& p, bool permit)
    : ex_(request), provider_(p), permit_(permit) {}

std::optional<Verdict> ProviderAttempt::start() {
    auto built = ex_.build(provider_, nullptr);
    if (!built) return build_failed(built.error());
    prepared_ = std::move(*built);
    // Judged here, not through on_verdict: the exchange hears of no verdict
    // while this start is on its stack (nor do the clients end a transfer there).
    if (ex_.client_gone()) return Fail{client_left_error(ex_.facts().stream), Reply::Nothing};
    send();
    return std::nullopt;
}

void ProviderAttempt::abort() {
    if (abort_) abort_->abort();
}

// A send's end, judged. A refusal the rectifier can repair is sent again
// repaired instead; a retry is this try's own, every other verdict the
// exchange's.
void ProviderAttempt::on_done(TransferEnd end) {
    // The request lives through what its verdict does; this try holds it no longer.
    const std::shared_ptr<AttemptHost> owner = std::move(in_flight_);
    // Bookkeeping comes before the last byte goes out, so a client that reads
    // /status right after its answer sees it counted.
    abort_.reset();
    if (!reply_->relaying) decode_buffered(end);
    const AttemptEnd ended = attempt_end(std::move(end));
    const core::Provider& p = provider_;
    if (unreadable(ended))
        spdlog::warn("[Proxy] {} {}: the answer of provider {} could not be read: {}", ex_.client().http().method,
                     ex_.client().http().path, p.id,
                     ended.transfer.message.empty() ? describe(ended.transfer) : ended.transfer.message);
    std::optional<Verdict> repaired;
    if (refused(ended)) repaired = repair();
    Verdict verdict = repaired ? std::move(*repaired) : judge(ended);
    auto* retry = std::get_if<Retry>(&verdict);
    if (!retry) return ex_.on_verdict(std::move(verdict));
    // The same provider again: the request repaired, or the prepared one once more.
    if (retry->repaired) {
        retries_ = 0;
        prepared_.request = std::move(*retry->repaired);
    } else {
        ++retries_;
    }
    send();
}

AttemptEnd ProviderAttempt::attempt_end(TransferEnd end) const {
    return AttemptEnd{.status = reply_->status,
                      .transfer = std::move(end),
                      .relayed = reply_->relaying,
                      .stream = ex_.facts().stream,
                      .claude = ex_.facts().app_type == core::AppType::Claude,
                      .converted = !prepared_.conversion.empty(),
                      .rectified = rectified_,
                      .retry_left = retries_ < ex_.facts().max_retries,
                      .client_gone = ex_.client_gone(),
                      .over_budget = reply_->over_budget,
                      .body = reply_->body,
                      .first_byte_timeout = prepared_.request.first_byte_timeout,
                      .total_timeout = prepared_.request.total_timeout};
}

bool ProviderAttempt::hold_answer(std::size_t bytes) {
    // Small steps: a stream holds a few kilobytes, fifty of them at once.
    return ex_.hold_answer(bytes, std::size_t(64) << 10);
}

void ProviderAttempt::report_failure(const std::string& message) {
    if (!ex_.facts().bypass_breaker)
        (void)ex_.server().router.record_outcome(provider_.id, ex_.app(), permit_, false, message);
    permit_ = false;
}

void ProviderAttempt::report_success() {
    if (!ex_.facts().bypass_breaker)
        (void)ex_.server().router.record_outcome(provider_.id, ex_.app(), permit_, true, std::nullopt);
    permit_ = false;
}

void ProviderAttempt::release_permit() {
    if (!ex_.facts().bypass_breaker) ex_.server().router.release_half_open_permit(provider_.id, ex_.app(), permit_);
    permit_ = false;
}

void ProviderAttempt::send() {
    // The first send has the reply the try was made with; a send again starts afresh.
    if (std::exchange(sent_, true)) reply_.emplace();
    if (ex_.client_gone()) return ex_.on_verdict(Fail{client_left_error(ex_.facts().stream), Reply::Nothing});
    // The try lives while its transfer can call back, and keeps the request it
    // serves until the transfer's end (on_done, which comes exactly once).
    auto self = shared_from_this();
    in_flight_ = ex_.hold();
    TransferCallbacks cb;
    // The transfer's handle on the abort shares this try's ownership: the abort
    // itself lives here, made afresh for each send.
    abort_.emplace();
    cb.abort = std::shared_ptr<TransferAbort>(self, &*abort_);
    // A transfer calls on_head, on_data and hold only while it still holds
    // on_done, whose capture keeps this try alive: they need no hold of their own.
    cb.on_head = [this](std::uint16_t status, HeaderList headers) { on_head(status, std::move(headers)); };
    cb.on_data = [this](std::string_view piece) { return on_data(piece); };
    cb.on_done = [self = std::move(self)](TransferEnd end) { self->on_done(std::move(end)); };
    cb.hold = [this](std::function<void()> resume) { return hold_upstream(std::move(resume)); };
    // Kept, not copied: the prepared request may be sent again, and it stays as
    // it is until this send's on_done (a repaired request replaces it only there).
    ex_.server().outbound->start_kept(prepared_.request, std::move(cb));
}

// ---- the answer as it arrives ----

void ProviderAttempt::on_head(std::uint16_t status, HeaderList headers) {
    reply_->status = status;
    reply_->head = relayed_response_headers(std::move(headers)); // the transfer's one head
    const ContentEncoding encoding = content_encoding_of(reply_->head);
    if (encoding.action == ContentEncoding::Action::Unknown)
        spdlog::warn("unknown content-encoding: {}, skipping decompression", encoding.name);
    if (reply_->status < 200 || reply_->status >= 300) return;
    const core::Provider& p = provider_;
    // An event stream is relayed as one. A provider that ignored the stream
    // request and answered JSON is read whole and, when converted, converted as
    // a whole answer; Codex's Chat conversion and the ChatGPT backend always stream.
    const std::string* ct = find_header_value(reply_->head, "Content-Type");
    bool event_stream = ct && ct->find("text/event-stream") != std::string::npos;
    bool always_streams = prepared_.conversion.empty() || prepared_.conversion == "codex_chat" ||
                          (prepared_.conversion == "openai_responses" && is_chatgpt_account(p));
    // A ChatGPT-account answer to a buffered request is read whole and folded
    // into one Responses object (see on_done), although it comes as a stream.
    bool chatgpt_buffered = !ex_.facts().stream && prepared_.conversion == "openai_responses" && is_chatgpt_account(p);
    if (!chatgpt_buffered && (event_stream || (ex_.facts().stream && always_streams))) {
        reply_->relaying = true;
        // The answer is under way to the client: the provider has answered. A
        // whole answer counts once it has come whole (act).
        report_success();
        if (!prepared_.conversion.empty()) {
            if (prepared_.conversion == "openai_chat") {
                reply_->converter = std::make_unique<proxy_transform::streaming::ChatToAnthropicStream>();
            } else if (prepared_.conversion == "codex_chat") {
                reply_->converter = std::make_unique<proxy_transform::streaming_codex_chat::ChatToResponsesStream>(
                    prepared_.tool_names);
                reply_->recorder.emplace(ex_.server().stores.codex_chat_history, ex_.facts().chat_conversation);
            } else if (prepared_.conversion == "gemini_native") {
                reply_->converter = std::make_unique<proxy_transform::streaming_gemini::GeminiToAnthropicStream>(
                    &ex_.server().stores.gemini_shadow,
                    proxy_transform::streaming_gemini::ShadowKey{p.id, ex_.facts().session_id},
                    ex_.facts().declared.empty() ? std::nullopt : std::optional(ex_.facts().declared));
            } else {
                reply_->converter =
                    std::make_unique<proxy_transform::streaming_responses::ResponsesToAnthropicStream>();
            }
            reply_->head = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
        }
        // A stream is decoded as it comes (its usage is read from it, and a
        // converter reads its events); the client gets it decoded.
        if (encoding.action == ContentEncoding::Action::Decode) {
            reply_->decoding.decoder.begin(encoding.kind, encoding.deflate);
            reply_->decoding.encoding = encoding.name;
            erase_header(reply_->head, "content-encoding");
        }
        reply_->collector.emplace(ex_.facts().started);
        // Handed over: a relayed answer's verdict is its stream's end, which reads no head.
        ex_.sink().begin_stream(reply_->status, std::move(reply_->head));
    }
}

bool ProviderAttempt::on_data(std::string_view piece) {
    if (ex_.client_gone()) return false;
    if (!reply_->relaying) {
        reply_->body.append(piece);
        if (hold_answer(reply_->body.capacity())) return true;
        reply_->over_budget = true;
        return false;
    }
    if (reply_->decoding.decoder.identity()) {
        relay_piece(piece);
        return true;
    }
    reply_->decoding.undecoded.append(piece);
    return decode_pending();
}

// Decodes what the upstream sent, 16 KB of output at a time, and stops while the
// client is behind: a compressed piece may decode to a thousand times its size,
// and no more than one such output piece waits beyond the client's backlog. The
// upstream stays paused (hold_upstream) until the rest is decoded.
bool ProviderAttempt::decode_pending() {
    std::array<char, 16384> out;
    std::string_view in = reply_->decoding.undecoded;
    bool paused = false;
    while (!in.empty() && !paused) {
        std::size_t produced = 0;
        if (!reply_->decoding.decoder.step(in, out.data(), out.size(), produced)) {
            reply_->decoding.failure = fmt::format("failed to decompress upstream response ({}): {}",
                                                   reply_->decoding.encoding, reply_->decoding.decoder.error());
            spdlog::warn("{}", *reply_->decoding.failure);
            return false;
        }
        reply_->decoding.decoded += produced;
        if (reply_->decoding.decoded > prepared_.request.max_decoded_body) {
            reply_->decoding.too_large = true;
            return false;
        }
        relay_piece(std::string_view(out.data(), produced));
        if (ex_.client_gone()) return false;
        if (produced > 0 && !in.empty())
            paused = ex_.sink().hold([weak = weak_from_this()] {
                // Only while the send is under way: the request is there.
                if (auto self = weak.lock(); self && self->in_flight_) self->resume_decoding();
            });
    }
    reply_->decoding.undecoded.erase(0, reply_->decoding.undecoded.size() - in.size());
    reply_->decoding.paused = paused;
    return true;
}

void ProviderAttempt::resume_decoding() {
    if (!reply_->decoding.paused) return;
    if (!decode_pending()) {
        // Ends the transfer; finish_stream says why.
        if (abort_) abort_->abort();
        return;
    }
    if (reply_->decoding.paused) return;
    if (auto resume = std::exchange(reply_->decoding.resume_upstream, nullptr)) resume();
}

bool ProviderAttempt::hold_upstream(std::function<void()> resume) {
    if (!reply_->relaying) return false;
    if (reply_->decoding.paused) {
        reply_->decoding.resume_upstream = std::move(resume);
        return true;
    }
    return ex_.sink().hold(std::move(resume));
}

void ProviderAttempt::relay_piece(std::string_view piece) {
    if (piece.empty()) return;
    if (reply_->converter) return write_frames(reply_->converter->feed(piece));
    collect(piece);
    reply_->streamed_chars += char_count(piece);
    write_to_client(std::string(piece));
}

// A write the client does not take tells that it has left.
void ProviderAttempt::write_to_client(std::string bytes) {
    ex_.sink().write(std::move(bytes), [owner = ex_.hold()](bool delivered) {
        if (!delivered) owner->note_client_gone();
    });
}

// A whole answer is decoded as its head names it. Decoded bytes past the bound
// end it as too large; an encoding that cannot be decoded leaves the received
// bytes and their Content-Encoding for the client to read.
void ProviderAttempt::decode_buffered(TransferEnd& end) {
    if (end.failure != TransferFailure::None || reply_->body.empty()) return;
    switch (decompress_body(reply_->head, reply_->body, prepared_.request.max_decoded_body)) {
        case WholeDecode::TooLarge:
            reply_->body = std::string();
            end = TransferEnd{TransferFailure::TooLarge, "decoded answer exceeds the size limit"};
            return;
        case WholeDecode::Decoded:
            if (!hold_answer(reply_->body.capacity())) reply_->over_budget = true;
            return;
        default: return;
    }
}

// What a stream keeps for its log row counts against the answer bound; with no
// room left the row goes without the stream's usage, and the stream goes on.
void ProviderAttempt::collect(std::string_view piece) {
    if (!reply_->collector) return;
    reply_->collector->push_chunk(piece);
    if (!hold_answer(reply_->collector->held_bytes())) reply_->collector->give_up();
}

void ProviderAttempt::write_frames(const proxy_transform::streaming::Frames& frames) {
    std::string joined;
    for (const auto& f : frames) {
        if (reply_->recorder) reply_->recorder->observe(f);
        joined += f;
    }
    if (joined.empty()) return;
    collect(joined);
    reply_->streamed_chars += char_count(joined);
    write_to_client(std::move(joined));
}

// A Claude request refused over its thinking blocks is repaired once per
// provider and sent again with what is left of the provider's budget: its
// verdict, or none when the refusal is not one the rectifier repairs.
std::optional<Verdict> ProviderAttempt::repair() {
    const core::Provider& p = provider_;
    if (rectified_ || ex_.facts().app_type != core::AppType::Claude) return std::nullopt;
    std::optional<json::Value> read;
    const json::Value* body = ex_.client().read_body(read);
    if (!body) return std::nullopt;
    auto repaired = request::thinking_rectifier::rectify_request(ex_.facts().app_type, reply_->status, reply_->body,
                                                                 *body, ex_.facts().rectifier);
    if (!repaired) return std::nullopt;
    spdlog::info("[Rectifier] provider {} refused the request's thinking blocks (HTTP {}); sending it again repaired",
                 p.id, reply_->status);
    rectified_ = true;
    auto built = ex_.build(p, &*repaired);
    if (!built) return build_failed(built.error());
    prepared_.conversion = std::move(built->conversion);
    prepared_.tool_names = std::move(built->tool_names);
    // The repaired send gets what is left of this provider's budget, not a fresh one.
    auto& limit = ex_.facts().stream ? built->request.first_byte_timeout : built->request.total_timeout;
    if (limit) {
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
        if (elapsed >= *limit) {
            ProxyError e = ProxyError::with_text(ProxyError::Kind::Timeout,
                                                 fmt::format("request timed out after {}s", limit->count() / 1000));
            std::string note = e.display();
            return FailOver{std::move(e), std::move(note)};
        }
        *limit -= elapsed;
    }
    return Retry{std::move(built->request)};
}

} // namespace brindle::proxy::server
