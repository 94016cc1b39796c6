#include "proxy/usage/logger.h"
#include "proxy_transform/ids.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "json/reader.h"
#include "json/text_reader.h"
#include "proxy/error.h"
#include "text/text.h"

namespace brindle::proxy::usage {

namespace {

std::optional<std::string> app_setting(database::sqlite::Connection& conn, const char* column, const std::string& app) {
    auto st = conn.cached(fmt::format("SELECT {} FROM proxy_config WHERE app_type = ?1", column));
    if (!st || !(*st)->bind_all(app)) return std::nullopt;
    auto has = (*st)->step();
    if (!has || !*has) return std::nullopt;
    auto t = (*st)->text(0);
    return t ? std::optional<std::string>(*t) : std::nullopt;
}

const char* const kSessionSources = "('session_log', 'codex_session', 'gemini_session', 'opencode_session')";

// What a row's pricing reads, kept for the rest of the writer's batch (one
// transaction holding the write lock, so none of it can change meanwhile): a
// busy proxy logs hundreds of rows per batch for a handful of models.
struct AppPricing {
    Decimal multiplier = Decimal::from_int(1);
    std::string source = "response";
};
struct BatchReads {
    std::uint64_t batch = 0;
    std::unordered_map<std::string, AppPricing> apps;
    std::unordered_map<std::string, std::optional<ModelPricing>> prices;
    std::unordered_map<std::string, bool> session_rows; // app -> any row imported from session logs
    std::unordered_set<std::string> taken_ids;          // request ids this batch found or stored
};

// The reads of the running batch; none outside a batch's transaction.
BatchReads* batch_reads() {
    const std::uint64_t batch = database::BatchWriter::current_batch();
    if (batch == 0) return nullptr;
    thread_local BatchReads reads;
    if (reads.batch != batch) {
        reads.apps.clear();
        reads.prices.clear();
        reads.session_rows.clear();
        reads.taken_ids.clear();
        reads.batch = batch;
    }
    return &reads;
}

AppPricing read_app_pricing(database::sqlite::Connection& conn, const std::string& app) {
    AppPricing a;
    if (auto t = app_setting(conn, "default_cost_multiplier", app))
        if (auto d = Decimal::parse(text::trimmed(*t))) a.multiplier = *d;
    if (auto t = app_setting(conn, "pricing_model_source", app))
        if (auto n = normalize_pricing_source(*t)) a.source = *n;
    return a;
}

AppPricing app_pricing(database::sqlite::Connection& conn, BatchReads* reads, const std::string& app) {
    if (!reads) return read_app_pricing(conn, app);
    auto it = reads->apps.find(app);
    if (it == reads->apps.end()) it = reads->apps.emplace(app, read_app_pricing(conn, app)).first;
    return it->second;
}

std::optional<ModelPricing> model_pricing(database::sqlite::Connection& conn, BatchReads* reads,
                                          const std::string& model) {
    if (!reads) return find_model_pricing(conn, model);
    auto it = reads->prices.find(model);
    if (it == reads->prices.end()) it = reads->prices.emplace(model, find_model_pricing(conn, model)).first;
    return it->second;
}

// Whether the log holds any row of `app` imported from session logs, which a
// proxy row may replace. Unknown (a failed read) counts as yes.
bool has_session_rows(database::sqlite::Connection& conn, BatchReads* reads, const std::string& app) {
    if (!reads) return true;
    auto it = reads->session_rows.find(app);
    if (it != reads->session_rows.end()) return it->second;
    bool found = true;
    auto st = conn.cached(fmt::format("SELECT 1 FROM proxy_request_logs WHERE app_type = ?1 AND "
                                      "COALESCE(data_source, 'proxy') IN {} LIMIT 1",
                                      kSessionSources));
    if (st && (*st)->bind_all(app))
        if (auto has = (*st)->step()) found = *has;
    reads->session_rows.emplace(app, found);
    return found;
}

struct Row {
    TokenUsage usage;
    std::string model;
    std::optional<std::uint64_t> first_token_ms;
    std::uint16_t status = 0;
    std::optional<std::string> error;
};

// Everything one request-log row needs, copied out of the request so that the
// writer thread can price and store it later.
struct PendingRow {
    Row row;
    std::string provider_id;
    std::optional<std::string> provider_multiplier, provider_source;
    std::string app_type, request_model, session_id;
    bool streamed = false;
    std::int64_t latency_ms = 0;
    std::int64_t created_at = 0;
};

void store_request_log(database::sqlite::Connection& conn, PendingRow& p) {
    Row& row = p.row;
    BatchReads* reads = batch_reads();
    AppPricing app = app_pricing(conn, reads, p.app_type);
    Decimal multiplier = app.multiplier;
    std::string source = std::move(app.source);
    if (p.provider_multiplier)
        if (auto d = Decimal::parse(text::trimmed(*p.provider_multiplier))) multiplier = *d;
    if (p.provider_source)
        if (auto n = normalize_pricing_source(*p.provider_source)) source = *n;
    std::string pricing_model = pricing_model_name(p.request_model, row.model, source);
    auto price = model_pricing(conn, reads, pricing_model);
    CostBreakdown cost;
    if (price)
        cost = compute_cost_breakdown(row.usage, *price, multiplier, p.app_type == "codex" || p.app_type == "gemini");
    else pricing_model.clear();

    // The upstream's response id names the row, but ids can be empty or reused
    // (some providers answer every request with the same id): a taken id gets a
    // unique suffix instead of replacing an earlier request's row.
    const bool upstream_id = row.usage.response_id && !row.usage.response_id->empty();
    std::string request_id =
        upstream_id ? "session:" + *row.usage.response_id : proxy_transform::ids::uuid_v4_hyphenated();
    // An upstream that answers every request with one id would cost each row a
    // refused insert: an id a row of this batch already took gets its suffix at once.
    const bool known_taken = upstream_id && reads && reads->taken_ids.contains(request_id);
    std::string plain_id;
    if (known_taken) request_id += ":" + proxy_transform::ids::uuid_v4_hyphenated();
    else if (upstream_id && reads) plain_id = request_id;
    // OR IGNORE: a taken id is seen as no row stored rather than as an error. No
    // constraint can then abort the insert half-way, so SQLite keeps no statement
    // journal for it (the writer's usage-sum trigger would otherwise make it copy
    // every page the row changes, about a dozen a row, before changing it).
    static const std::string sql =
        "INSERT OR IGNORE INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, "
        "pricing_model, "
        "input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, input_cost_usd, output_cost_usd, "
        "cache_read_cost_usd, cache_creation_cost_usd, total_cost_usd, latency_ms, first_token_ms, status_code, "
        "error_message, session_id, provider_type, is_streaming, cost_multiplier, created_at, data_source) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
        "?23, ?24, ?25)";
    std::optional<std::int64_t> first_token;
    if (row.first_token_ms) first_token = static_cast<std::int64_t>(*row.first_token_ms);
    const std::int64_t now = p.created_at;
    for (int attempt = known_taken ? 1 : 0; attempt < 2; ++attempt) {
        auto r = conn.execute_cached(
            sql, request_id, p.provider_id, p.app_type, row.model, p.request_model, pricing_model,
            static_cast<std::int64_t>(row.usage.input_tokens), static_cast<std::int64_t>(row.usage.output_tokens),
            static_cast<std::int64_t>(row.usage.cache_read_tokens),
            static_cast<std::int64_t>(row.usage.cache_creation_tokens), cost.input.to_string(), cost.output.to_string(),
            cost.cache_read.to_string(), cost.cache_creation.to_string(), cost.total.to_string(), p.latency_ms,
            first_token, static_cast<std::int64_t>(row.status), row.error, p.session_id, nullptr, p.streamed,
            multiplier.to_string(), now, "proxy");
        if (r && *r > 0) break;
        if (r && attempt == 0) {
            request_id += ":" + proxy_transform::ids::uuid_v4_hyphenated();
            continue;
        }
        spdlog::warn("record proxy request log failed: {}", r ? "the row was refused" : r.error().message);
        return;
    }
    // Stored under it, or found taken: either way the id is taken for the rest of the batch.
    if (reads && !plain_id.empty()) reads->taken_ids.insert(std::move(plain_id));
    if (row.status >= 200 && row.status < 300) {
        std::uint32_t creation = row.usage.cache_creation_tokens;
        if (row.usage.input_tokens == 0 && row.usage.output_tokens == 0 && row.usage.cache_read_tokens == 0 &&
            creation == 0)
            return;
        if (!has_session_rows(conn, reads, p.app_type)) return;
        auto removed = conn.execute_cached(
            "DELETE FROM proxy_request_logs WHERE COALESCE(data_source, 'proxy') IN ('session_log', "
            "'codex_session', "
            "'gemini_session', 'opencode_session') AND app_type = ?1 AND status_code >= 200 AND status_code < 300 "
            "AND "
            "input_tokens = ?2 AND output_tokens = ?3 AND cache_read_tokens = ?4 AND (cache_creation_tokens = ?5 "
            "OR "
            "(cache_creation_tokens = 0 AND COALESCE(data_source, 'proxy') IN ('codex_session', 'gemini_session', "
            "'opencode_session'))) AND created_at BETWEEN ?6 - 600 AND ?6 + 600 AND (LOWER(model) = LOWER(?7) OR "
            "LOWER(model) = 'unknown' OR LOWER(?7) = 'unknown')",
            p.app_type, static_cast<std::int64_t>(row.usage.input_tokens),
            static_cast<std::int64_t>(row.usage.output_tokens), static_cast<std::int64_t>(row.usage.cache_read_tokens),
            static_cast<std::int64_t>(creation), now, row.model);
        if (!removed) spdlog::warn("deduplicate proxy/session usage logs failed: {}", removed.error().message);
        else if (*removed > 0) spdlog::debug("removed {} session usage log(s) covered by proxy log", *removed);
    }
}

// Takes what the row needs now (latency and time are measured at the request's
// end) and leaves pricing and storing to the writer thread.
void write_request_log(database::BatchWriter& writer, const UsageLogContext& ctx, Row row) {
    auto pending = std::make_shared<PendingRow>();
    pending->row = std::move(row);
    pending->provider_id = ctx.provider->id;
    if (ctx.provider->meta) {
        pending->provider_multiplier = ctx.provider->meta->cost_multiplier;
        pending->provider_source = ctx.provider->meta->pricing_model_source;
    }
    pending->app_type = ctx.app_type;
    pending->request_model = ctx.request_model;
    pending->session_id = ctx.session_id;
    pending->streamed = ctx.streamed;
    pending->latency_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ctx.start).count();
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    pending->created_at = now < 0 ? 0 : now;
    writer.submit([pending](database::sqlite::Connection& conn) { store_request_log(conn, *pending); });
}

std::string or_request(const std::optional<std::string>& m, const UsageLogContext& ctx) {
    return m && !m->empty() ? *m : ctx.request_model;
}

} // namespace

std::optional<std::string> normalize_pricing_source(std::string_view text) {
    std::string t = text::trimmed(text);
    if (t == "response" || t == "request") return t;
    return std::nullopt;
}

std::string pricing_model_name(const std::string& request_model, const std::string& response_model,
                               std::string_view source) {
    if (source == "request") return request_model;
    return text::trimmed(response_model).empty() ? request_model : response_model;
}

std::optional<ModelPricing> find_model_pricing(database::sqlite::Connection& conn, const std::string& model) {
    std::string name = text::trimmed(model);
    if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    auto st = conn.cached("SELECT input_cost_per_million, output_cost_per_million, cache_read_cost_per_million, "
                          "cache_creation_cost_per_million FROM model_pricing WHERE LOWER(model_id) = LOWER(?1)");
    if (!st || !(*st)->bind_all(name)) return std::nullopt;
    auto has = (*st)->step();
    if (!has || !*has) return std::nullopt;
    ModelPricing p;
    Decimal* fields[] = {&p.input, &p.output, &p.cache_read, &p.cache_creation};
    for (int i = 0; i < 4; ++i) {
        auto t = (*st)->text(i);
        if (!t) return std::nullopt;
        auto d = Decimal::parse(text::trimmed(*t));
        if (!d) return std::nullopt;
        *fields[i] = *d;
    }
    return p;
}

void log_failed_request(database::BatchWriter& writer, bool enabled, const UsageLogContext& ctx, std::uint16_t status,
                        const std::string& error_display) {
    if (!enabled) return;
    write_request_log(writer, ctx, Row{{}, ctx.request_model, std::nullopt, status, error_display});
}

namespace {

// The members of an answer its row reads (usage, model, id, error texts); the
// others are checked and passed over, not built: an answer's long texts are
// never copied for its row. None when the text is not one JSON object. (A passed
// member nested deeper than a whole read allows no longer hides the usage.)
std::optional<json::Value> row_members(std::string_view body) {
    static constexpr std::string_view kRead[] = {"usage", "usageMetadata", "model",   "modelVersion",
                                                 "id",    "error",         "message", "detail"};
    json::TextReader reader(body);
    if (reader.peek_ws() != '{') return std::nullopt;
    reader.eat();
    if (!reader.enter()) return std::nullopt; // the answer's own level, as a whole read counts it
    json::Object members;
    for (bool first = true;;) {
        auto next = reader.next_key(first);
        if (!next) return std::nullopt;
        if (*next < 0) break;
        reader.eat();
        auto key = reader.parse_string();
        if (!key) return std::nullopt;
        const bool read = std::find(std::begin(kRead), std::end(kRead), *key) != std::end(kRead);
        std::string name(read ? *key : std::string_view());
        if (!reader.expect_colon()) return std::nullopt;
        if (!read) {
            if (!reader.skip_value()) return std::nullopt;
            continue;
        }
        auto value = reader.parse_value();
        if (!value) return std::nullopt;
        members.insert_or_assign(std::move(name), std::move(*value));
    }
    if (!reader.end_map() || !reader.finish()) return std::nullopt;
    return json::Value(std::move(members));
}

void log_buffered(database::BatchWriter& writer, const UsageLogContext& ctx, const json::Value* parsed,
                  const std::string& body, std::uint16_t status) {
    Row row;
    row.status = status;
    std::optional<TokenUsage> usage;
    if (parsed) usage = parse_body_usage(ctx.app_type, *parsed);
    if (usage) {
        row.usage = *usage;
        row.model = or_request(usage->model ? usage->model : model_from_body(*parsed), ctx);
    } else {
        row.model = or_request(parsed ? model_from_body(*parsed) : std::nullopt, ctx);
    }
    if (status >= 400 && parsed) row.error = error_message_of(*parsed);
    // An error page that is not JSON still tells what went wrong.
    if (status >= 400 && !parsed && !body.empty()) row.error = summarize_body_text(body);
    write_request_log(writer, ctx, std::move(row));
}

} // namespace

void log_buffered_response(database::BatchWriter& writer, bool enabled, const UsageLogContext& ctx,
                           const std::string& body, std::uint16_t status) {
    if (!enabled) return;
    if (auto members = row_members(body)) return log_buffered(writer, ctx, &*members, body, status);
    // Not an object, or not JSON: what a whole read makes of it.
    auto parsed = json::parse(body);
    log_buffered(writer, ctx, parsed ? &*parsed : nullptr, body, status);
}

void log_buffered_response(database::BatchWriter& writer, bool enabled, const UsageLogContext& ctx,
                           const json::Value& parsed, const std::string& body, std::uint16_t status) {
    if (!enabled) return;
    log_buffered(writer, ctx, &parsed, body, status);
}

void log_stream_response(database::BatchWriter& writer, bool enabled, const UsageLogContext& ctx,
                         const std::vector<json::Value>& events, std::optional<std::uint64_t> first_token_ms,
                         std::uint16_t status) {
    if (!enabled) return;
    Row row;
    row.status = status;
    row.first_token_ms = first_token_ms;
    auto usage = parse_stream_usage(ctx.app_type, events);
    if (usage) {
        row.usage = *usage;
        row.model = or_request(usage->model ? usage->model : model_from_events(events), ctx);
    } else {
        row.model = or_request(model_from_events(events), ctx);
    }
    if (status >= 400)
        for (const auto& e : events)
            if (auto m = error_message_of(e)) {
                row.error = m;
                break;
            }
    write_request_log(writer, ctx, std::move(row));
}

} // namespace brindle::proxy::usage
