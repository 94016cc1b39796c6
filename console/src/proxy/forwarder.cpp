// One model request from context to answer: the provider order from the router,
// one attempt per admitted provider (failover on connection failures, time-outs,
// 429 and 5xx), and the relay of the first good answer, streamed piece by piece
// or buffered.
#include <spdlog/spdlog.h>

#include <atomic>
#include <fmt/format.h>
#include <mutex>

#include "core/cli_values.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "json/reader.h"
#include "proxy/handlers.h"
#include "proxy/outbound.h"
#include "proxy/server.h"
#include "proxy/usage/logger.h"
#include "json/writer.h"
#include "proxy_transform/claude.h"
#include "proxy_transform/provider_adapters.h"
#include "proxy_transform/streaming.h"
#include "proxy_transform/streaming_codex_chat.h"
#include "proxy_transform/streaming_responses.h"
#include "proxy_transform/transform_codex_chat.h"
#include "settings/settings.h"

namespace brindle::proxy {

namespace dao = database::dao;

// The placeholder credential the takeover writes into the tools' live files.
inline constexpr std::string_view kManagedPlaceholder = "PROXY_MANAGED";

namespace {

// Client headers that never go upstream: hop-by-hop, framing, the client's own
// credentials (the placeholder) and encodings (curl negotiates and decodes).
bool dropped_header(std::string_view name) {
  for (std::string_view d : {"host", "content-length", "transfer-encoding", "connection", "keep-alive", "expect",
                             "authorization", "x-api-key", "x-goog-api-key", "accept-encoding", "proxy-authorization",
                             "te", "upgrade", "origin", "cookie"})
    if (iequals(name, d)) return true;
  return false;
}

bool relayed_response_header(std::string_view name) {
  for (std::string_view d : {"content-length", "transfer-encoding", "connection", "keep-alive", "content-encoding"})
    if (iequals(name, d)) return false;
  return true;
}

// The error body Codex understands: the upstream's error object (or ours) with a
// message naming the endpoint, provider, model and cause.
HttpResponse codex_error_response(const ProxyError& e, const std::optional<std::string>& provider,
                                  const std::string& model, const std::string& endpoint) {
  json::Value base;
  if (e.kind() == ProxyError::Kind::UpstreamError) {
    if (e.upstream_body()) {
      auto parsed = json::parse(*e.upstream_body());
      json::Value v = parsed ? std::move(*parsed) : json::Value(*e.upstream_body());
      base = providers::transform_codex_chat::upstream_error_to_responses_error(&v);
    } else {
      base = providers::transform_codex_chat::upstream_error_to_responses_error(nullptr);
    }
  } else {
    base = json::Value::object({{"error", json::Value::object({{"message", json::Value(e.message())},
                                                               {"type", json::Value("proxy_error")},
                                                               {"code", json::Value(e.code())},
                                                               {"param", json::Value()}})}});
  }
  if (json::Value* err = base.is_object() ? base.find("error") : nullptr; err && err->is_object()) {
    std::string cause = e.message();
    if (const json::Value* m = err->find("message"); m && m->is_string() && !collapse_white_space(m->as_string()).empty())
      cause = m->as_string();
    std::string status_text =
        e.kind() == ProxyError::Kind::UpstreamError ? fmt::format("; upstream_status: HTTP {}", e.upstream_status()) : "";
    std::string message = collapse_white_space(
        fmt::format("Brindle local proxy failed while handling Codex endpoint {}. Provider: {}; model: {}{}; cause: {}",
                    endpoint, provider.value_or("unknown"), model, status_text, cause));
    std::size_t chars = 0;
    for (std::size_t k = 0; k < message.size(); ++k) {
      if ((static_cast<unsigned char>(message[k]) & 0xC0) == 0x80) continue;
      if (chars++ == 1800) {
        message.resize(k);
        message += "...(truncated)";
        break;
      }
    }
    (*err)["message"] = json::Value(message);
    if (const json::Value* t = err->find("type"); !(t && t->is_string() && !collapse_white_space(t->as_string()).empty()))
      (*err)["type"] = json::Value("proxy_error");
    if (const json::Value* c = err->find("code"); !c || c->is_null()) (*err)["code"] = json::Value(e.code());
    if (!err->find("param")) (*err)["param"] = json::Value();
    (*err)["provider"] = json::Value(provider.value_or("unknown"));
    (*err)["model"] = json::Value(model);
    (*err)["endpoint"] = json::Value(endpoint);
    if (e.kind() == ProxyError::Kind::UpstreamError)
      (*err)["upstream_status"] = json::Value(static_cast<unsigned>(e.upstream_status()));
  }
  return HttpResponse::json(e.status_code(), json::to_string(base));
}

// Switching the current provider after a failover is serialised process-wide and
// only happens when the provider current at the request's start is still current:
// two concurrent failovers cannot flip it back and forth.
std::mutex& switch_mutex() {
  static std::mutex m;
  return m;
}

class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(std::shared_ptr<ProxyServerState> st, Route route, std::string captured, HttpRequest req,
           std::shared_ptr<ResponseSink> sink)
      : state_(std::move(st)), route_(route), captured_(std::move(captured)), request_(std::move(req)),
        sink_(std::move(sink)), app_(route_app(route)) {}

  void run() {
    state_->status.begin_request();
    app_type_ = *app_from_id(app_);
    started_ = std::chrono::steady_clock::now();
    if (auto body = json::parse(request_.body); body && body->is_object()) {
      if (const json::Value* s = body->find("stream"); s && s->is_bool()) stream_ = s->as_bool();
      if (const json::Value* m = body->find("model"); m && m->is_string()) request_model_ = m->as_string();
    }
    for (const char* h : {"session_id", "x-session-id"})
      if (auto v = request_.header(h); v && !v->empty() && session_id_.empty()) session_id_ = *v;
    logging_ = state_->config().enable_logging;
    if (route_ == Route::Gemini) stream_ = captured_.find(":streamGenerateContent") != std::string::npos;
    if (auto cfg = dao::proxy::get_app_proxy_config(*state_->db, app_)) app_config_ = *cfg;
    bypass_breaker_ = !app_config_.auto_failover_enabled;
    max_retries_ = app_config_.max_retries < 0 ? 0u : static_cast<std::uint32_t>(app_config_.max_retries);
    if (auto current = dao::providers::get_current_provider(*state_->db, app_)) start_current_ = *current;
    auto list = state_->router.ordered_providers(app_);
    if (!list) return fail(list.error());
    providers_ = std::move(*list);
    next();
  }

 private:
  usage::UsageLogContext log_context(const Provider& p) const {
    return usage::UsageLogContext{p, request_model_, session_id_, started_, app_, relaying_};
  }

  void fail(const ProxyError& e) {
    if (last_provider_) usage::log_failed_request(*state_->db, logging_, log_context(*last_provider_), e.status_code(), e.display());
    state_->status.record_proxy_error(e);
    sink_->send(HttpResponse::json(e.status_code(), e.response_body()));
  }

  // A forwarding failure: Codex clients get their own error body.
  void fail_forwarding(const ProxyError& e) {
    if (app_type_ != AppType::Codex) return fail(e);
    const Provider* concerned = last_provider_ ? &*last_provider_ : (providers_.empty() ? nullptr : &providers_.front());
    if (concerned) usage::log_failed_request(*state_->db, logging_, log_context(*concerned), e.status_code(), e.display());
    state_->status.record_proxy_error(e);
    std::optional<std::string> name;
    if (concerned) name = concerned->name;
    sink_->send(codex_error_response(e, name, request_model_, forwarded_endpoint()));
  }

  std::string forwarded_endpoint() const {
    switch (route_) {
      case Route::ChatCompletions: return "/chat/completions" + query_suffix();
      case Route::ResponsesCompact: return "/responses/compact" + query_suffix();
      default: return "/responses" + query_suffix();
    }
  }

  std::string upstream_endpoint(const Provider& p) const {
    switch (route_) {
      case Route::Messages: return resolve_upstream_endpoint(app_type_, p, "/v1/messages" + query_suffix());
      case Route::ChatCompletions: return "/chat/completions" + query_suffix();
      case Route::Responses: return "/responses" + query_suffix();
      case Route::ResponsesCompact: return "/responses/compact" + query_suffix();
      case Route::Gemini: return "/v1beta/" + captured_ + query_suffix();
      default: return request_.path;
    }
  }
  std::string query_suffix() const { return request_.query.empty() ? "" : "?" + request_.query; }

  std::optional<std::chrono::milliseconds> send_budget() const {
    return stream_ ? budget(app_config_.streaming_first_byte_timeout) : budget(app_config_.non_streaming_timeout);
  }

  std::optional<std::chrono::milliseconds> budget(std::int32_t seconds) const {
    if (!app_config_.auto_failover_enabled || seconds <= 0) return std::nullopt;
    return std::chrono::seconds(seconds);
  }

  void next() {
    while (index_ < providers_.size()) {
      const Provider& p = providers_[index_];
      Admission admission = bypass_breaker_ ? Admission{true, false} : state_->router.admit(p.id, app_);
      if (!admission.allowed) {
        ++index_;
        continue;
      }
      attempted_ = true;
      last_answer_.reset();
      permit_ = admission.half_open_permit;
      auto built = build(p);
      if (!built) {
        if (!fails_over(built.error())) {
          last_provider_ = p;
          release_permit();
          return fail_forwarding(built.error());
        }
        report_failure(built.error().display());
        last_error_ = built.error();
        last_provider_ = p;
        ++index_;
        continue;
      }
      retries_ = 0;
      last_provider_ = p;
      prepared_ = std::move(*built);
      return send(prepared_);
    }
    if (last_answer_) {
      // Every provider failed; the last one's own answer goes back to the client.
      state_->status.record_upstream_failure(last_answer_->status, std::nullopt);
      usage::log_buffered_response(*state_->db, logging_, log_context(*last_provider_), last_answer_->body,
                                   last_answer_->status);
      HeaderList h;
      if (auto ct = find_header(last_answer_->headers, "Content-Type")) h.emplace_back("Content-Type", *ct);
      return sink_->send(HttpResponse{last_answer_->status, std::move(h), std::move(last_answer_->body)});
    }
    fail_forwarding(last_error_ && attempted_ ? *last_error_ : ProxyError::of(ProxyError::Kind::NoAvailableProvider));
  }

  // Errors that say something about this provider move on to the next one; the
  // others (bad request, database, internal) end the request at once.
  static bool fails_over(const ProxyError& e) {
    using K = ProxyError::Kind;
    switch (e.kind()) {
      case K::ForwardFailed: case K::ProviderUnhealthy: case K::MaxRetriesExceeded: case K::ConfigError:
      case K::AuthError: case K::RequestFailed: case K::TransformError: case K::Timeout: case K::StreamIdleTimeout:
        return true;
      case K::UpstreamError:
        return e.upstream_status() != 400 && e.upstream_status() != 422;
      default:
        return false;
    }
  }

  void report_failure(const std::string& message) {
    if (!bypass_breaker_) (void)state_->router.record_outcome(providers_[index_].id, app_, permit_, false, message);
    permit_ = false;
  }
  void release_permit() {
    if (!bypass_breaker_) state_->router.release_half_open_permit(providers_[index_].id, app_, permit_);
    permit_ = false;
  }

  std::expected<OutboundRequest, ProxyError> build(const Provider& p) {
    const auto& adapter = providers::adapter_for(app_type_);
    auto base = adapter.extract_base_url(p);
    if (!base) return std::unexpected(ProxyError::with_text(ProxyError::Kind::ConfigError, base.error().message));
    std::string body = request_.body;
    conversion_.clear();
    if (app_type_ == AppType::Claude && providers::claude::needs_conversion(p)) {
      std::string format = providers::claude::claude_api_format(p);
      if (format != "openai_chat" && format != "openai_responses")
        return std::unexpected(ProxyError::with_text(ProxyError::Kind::ConfigError,
                                                     "provider format " + format + " is not relayed by this proxy"));
      auto parsed = json::parse(request_.body);
      if (!parsed) return std::unexpected(ProxyError::with_text(ProxyError::Kind::InvalidRequest, "body is not JSON"));
      auto converted = providers::claude::transform_claude_request(std::move(*parsed), p, format, std::nullopt, nullptr);
      if (!converted) return std::unexpected(ProxyError::with_text(ProxyError::Kind::TransformError, converted.error().message));
      body = json::to_string(*converted);
      conversion_ = format;
    }
    std::string endpoint = upstream_endpoint(p);
    if (route_ == Route::Responses && providers::codex::needs_responses_to_chat(p, endpoint)) {
      // A provider that only speaks Chat Completions: Responses in, Chat out, and back.
      auto parsed = json::parse(request_.body);
      if (!parsed || !parsed->is_object())
        return std::unexpected(ProxyError::with_text(ProxyError::Kind::InvalidRequest, "body is not a JSON object"));
      tool_names_ = providers::transform_codex_chat::build_tool_context(*parsed).names;
      auto reasoning = providers::codex::resolve_chat_reasoning(p, *parsed);
      (void)providers::codex::resolve_chat_model(p, *parsed);
      auto converted = providers::transform_codex_chat::responses_to_chat_request(std::move(*parsed), reasoning);
      if (!converted) return std::unexpected(ProxyError::with_text(ProxyError::Kind::TransformError, converted.error().message));
      body = json::to_string(*converted);
      conversion_ = "codex_chat";
      endpoint = "/chat/completions" + query_suffix();
    }
    auto auth = adapter.extract_auth(p);
    if (!auth || auth->api_key.empty())
      return std::unexpected(ProxyError::with_text(ProxyError::Kind::AuthError, "provider has no credential"));
    // The takeover's placeholder is not a credential; it must never reach a provider.
    if (auth->api_key == kManagedPlaceholder)
      return std::unexpected(
          ProxyError::with_text(ProxyError::Kind::AuthError, "provider credential is the proxy placeholder"));
    OutboundRequest out;
    out.url = adapter.build_url(*base, endpoint);
    for (const auto& [k, v] : request_.headers)
      if (!dropped_header(k)) out.headers.emplace_back(k, v);
    providers::HeaderList auth_headers;
    adapter.add_auth_headers(auth_headers, *auth);
    for (auto& h : auth_headers) out.headers.push_back(std::move(h));
    out.body = std::move(body);
    if (p.meta && p.meta->proxy_config && p.meta->proxy_config->enabled) {
      const auto& pc = *p.meta->proxy_config;
      out.proxy = provider_proxy(pc.proxy_type, pc.proxy_host, pc.proxy_port, pc.proxy_username, pc.proxy_password);
    }
    if (stream_) {
      out.first_byte_timeout = budget(app_config_.streaming_first_byte_timeout);
      out.idle_timeout = budget(app_config_.streaming_idle_timeout);
      // No whole-exchange limit: a stream that keeps making progress is not cut.
    } else {
      out.total_timeout = budget(app_config_.non_streaming_timeout);
    }
    return out;
  }

  void send(OutboundRequest req) {  // a copy: the prepared request may be sent again
    auto self = shared_from_this();
    status_ = 0;
    body_.clear();
    relaying_ = false;
    TransferCallbacks cb;
    cb.on_head = [self](std::uint16_t status, HeaderList headers) { self->on_head(status, std::move(headers)); };
    cb.on_data = [self](std::string_view piece) { return self->on_data(piece); };
    cb.on_done = [self](TransferEnd end) { self->on_done(std::move(end)); };
    state_->outbound->start(std::move(req), std::move(cb));
  }

  void on_head(std::uint16_t status, HeaderList headers) {
    status_ = status;
    for (auto& h : headers)
      if (relayed_response_header(h.first)) head_.push_back(std::move(h));
    if (status_ < 200 || status_ >= 300) return;
    const Provider& p = providers_[index_];
    if (!bypass_breaker_) (void)state_->router.record_outcome(p.id, app_, permit_, true, std::nullopt);
    permit_ = false;
    auto ct = find_header(head_, "Content-Type");
    if (stream_ || (ct && ct->find("text/event-stream") != std::string::npos)) {
      relaying_ = true;
      if (!conversion_.empty()) {
        if (conversion_ == "openai_chat") converter_ = std::make_unique<providers::streaming::ChatToAnthropicStream>();
        else if (conversion_ == "codex_chat")
          converter_ = std::make_unique<providers::streaming_codex_chat::ChatToResponsesStream>(tool_names_);
        else converter_ = std::make_unique<providers::streaming_responses::ResponsesToAnthropicStream>();
        head_ = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
      }
      collector_.emplace(started_);
      sink_->begin_stream(status_, head_);
    }
  }

  bool on_data(std::string_view piece) {
    if (client_gone_) return false;
    if (!relaying_) {
      body_.append(piece);
      return true;
    }
    if (converter_) {
      write_frames(converter_->feed(piece));
      return true;
    }
    if (collector_) collector_->push_chunk(piece);
    sink_->write(std::string(piece), [self = shared_from_this()](bool delivered) {
      if (!delivered) self->client_gone_ = true;
    });
    return true;
  }

  void write_frames(const providers::streaming::Frames& frames) {
    std::string joined;
    for (const auto& f : frames) joined += f;
    if (joined.empty()) return;
    if (collector_) collector_->push_chunk(joined);
    sink_->write(std::move(joined), [self = shared_from_this()](bool delivered) {
      if (!delivered) self->client_gone_ = true;
    });
  }

  void on_done(TransferEnd end) {
    const Provider& p = providers_[index_];
    // Bookkeeping comes before the last byte goes out, so a client that reads
    // /status right after its answer sees it counted.
    if (relaying_) {
      if (converter_) {
        write_frames(end.failure == TransferFailure::None ? converter_->end() : converter_->error(describe(end)));
        converter_.reset();
      }
      usage::log_stream_response(*state_->db, logging_, log_context(p), collector_->events(),
                                 collector_->first_token_ms(), status_);
      if (client_gone_) state_->status.record_error("client disconnected before the answer ended");
      else if (end.failure != TransferFailure::None)
        state_->status.record_error(fmt::format("stream from {} ended early: {}", p.name, describe(end)));
      else succeed(p);
      return sink_->end_stream();
    }
    if (end.failure == TransferFailure::None && status_ >= 200 && status_ < 300) {
      if (!conversion_.empty()) {
        auto parsed = json::parse(body_);
        auto converted =
            !parsed ? providers::JsonResult(providers::transform_error("upstream answer is not JSON"))
            : conversion_ == "codex_chat"
                ? providers::transform_codex_chat::chat_to_responses_response(std::move(*parsed), tool_names_)
                : providers::claude::upstream_response_to_anthropic(std::move(*parsed));
        if (!converted) return fail(ProxyError::with_text(ProxyError::Kind::TransformError, converted.error().message));
        succeed(p);
        std::string text = json::to_string(*converted);
        usage::log_buffered_response(*state_->db, logging_, log_context(p), text, status_);
        return sink_->send(HttpResponse::json(200, std::move(text)));
      }
      succeed(p);
      usage::log_buffered_response(*state_->db, logging_, log_context(p), body_, status_);
      return sink_->send(HttpResponse{status_, head_, std::move(body_)});
    }
    if (status_ >= 200 && status_ < 300) {
      // The answer began (and was reported a success) but could not be completed.
      return fail(ProxyError::with_text(ProxyError::Kind::RequestFailed, describe(end)));
    }
    if (end.failure != TransferFailure::None) {
      bool timed_out = end.failure == TransferFailure::FirstByteTimeout || end.failure == TransferFailure::TotalTimeout;
      bool transient = timed_out || end.failure == TransferFailure::Connect;
      if (transient && app_type_ != AppType::Claude && retries_ < max_retries_) {
        ++retries_;
        return send(prepared_);
      }
      ProxyError e = ProxyError::with_text(ProxyError::Kind::ForwardFailed, end.message);
      auto b = send_budget();
      if (timed_out)
        e = ProxyError::with_text(ProxyError::Kind::Timeout,
                                  b ? fmt::format("request timed out after {}s", b->count() / 1000) : end.message);
      else if (end.failure == TransferFailure::Connect)
        e = ProxyError::with_text(ProxyError::Kind::ForwardFailed, "connection failed: " + end.message);
      else if (end.failure == TransferFailure::TooLarge)
        e = ProxyError::with_text(ProxyError::Kind::RequestFailed, describe(end));
      report_failure(e.display());
      last_error_ = e;
      return advance();
    }
    // A complete failed answer: reported, kept, and the next provider is tried.
    report_failure(fmt::format("upstream returned {}", status_));
    if (app_type_ == AppType::Claude && conversion_.empty()) {
      last_error_ = ProxyError::upstream(status_, body_.empty() ? std::nullopt : std::optional<std::string>(body_));
    } else {
      last_answer_ = Answer{status_, std::move(head_), std::move(body_)};
      last_error_ = ProxyError::upstream(status_, std::nullopt);
    }
    advance();
  }

  void advance() {
    permit_ = false;
    head_.clear();
    body_.clear();
    ++index_;
    next();
  }

  static std::string describe(const TransferEnd& end) {
    switch (end.failure) {
      case TransferFailure::FirstByteTimeout: return "no answer within the first-byte time-out";
      case TransferFailure::IdleTimeout: return "stream idle time-out";
      case TransferFailure::TotalTimeout: return "request time-out";
      case TransferFailure::TooLarge: return "decoded answer exceeds the size limit";
      case TransferFailure::Cancelled: return "client disconnected";
      default: return end.message.empty() ? "upstream connection failed" : end.message;
    }
  }

  void succeed(const Provider& p) {
    state_->status.set_active_target(app_, p.id, p.name);
    state_->status.set_current_provider(p.id, p.name);
    if (!start_current_ || *start_current_ != p.id) switch_current(p);
    state_->status.record_success();
  }

  void switch_current(const Provider& p) {
    {
      std::lock_guard lock(switch_mutex());
      auto now_current = dao::providers::get_current_provider(*state_->db, app_);
      if (now_current && *now_current != start_current_) return;  // someone else switched meanwhile
      (void)dao::providers::set_current_provider(*state_->db, app_, p.id);
      (void)settings::set_current_provider(app_type_, p.id);
    }
    state_->status.count_failover();
  }

  std::shared_ptr<ProxyServerState> state_;
  Route route_;
  std::string captured_;
  HttpRequest request_;
  std::shared_ptr<ResponseSink> sink_;
  std::string app_;
  AppType app_type_ = AppType::Claude;
  bool stream_ = false;
  dao::proxy::AppProxyConfig app_config_;
  std::optional<std::string> start_current_;
  std::vector<Provider> providers_;
  std::size_t index_ = 0;
  bool permit_ = false;
  std::optional<ProxyError> last_error_;
  struct Answer {
    std::uint16_t status;
    HeaderList headers;
    std::string body;
  };
  std::optional<Answer> last_answer_;
  std::optional<Provider> last_provider_;
  std::optional<usage::StreamUsageCollector> collector_;
  std::chrono::steady_clock::time_point started_;
  std::string request_model_ = "unknown";
  std::string session_id_;
  bool logging_ = true;
  bool attempted_ = false;
  bool bypass_breaker_ = true;
  std::uint32_t max_retries_ = 0;
  std::uint32_t retries_ = 0;
  OutboundRequest prepared_;
  std::uint16_t status_ = 0;
  HeaderList head_;
  std::string body_;
  bool relaying_ = false;
  providers::transform_codex_chat::ToolNameTable tool_names_;
  std::string conversion_;  // upstream format of a converted Claude request; empty for passthrough
  std::unique_ptr<providers::streaming::SseStreamConverter> converter_;
  std::atomic<bool> client_gone_{false};
};

}  // namespace

void handle_model_request(const std::shared_ptr<ProxyServerState>& state, Route route, std::string captured_path,
                          HttpRequest request, std::shared_ptr<ResponseSink> sink) {
  std::make_shared<Exchange>(state, route, std::move(captured_path), std::move(request), std::move(sink))->run();
}

}  // namespace brindle::proxy
