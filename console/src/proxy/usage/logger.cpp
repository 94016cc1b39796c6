#include "proxy/usage/logger.h"
#include "proxy_transform/ids.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "json/reader.h"
#include "json/text_reader.h"
#include "proxy/wire/error.h"
#include "proxy/wire/string_run.h"
#include "text/text.h"

namespace brindle::proxy::usage {

using wire::plain_run_end;
using wire::summarize_body_text;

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

// The 25 columns of one row as the INSERT binds them, in its order.
struct LogRowValues {
    std::string request_id, provider_id, app_type, model, request_model, pricing_model;
    std::int64_t input_tokens = 0, output_tokens = 0, cache_read_tokens = 0, cache_creation_tokens = 0;
    std::string input_cost, output_cost, cache_read_cost, cache_creation_cost, total_cost;
    std::int64_t latency_ms = 0;
    std::optional<std::int64_t> first_token_ms;
    std::int64_t status_code = 0;
    std::optional<std::string> error_message;
    std::string session_id;
    bool streamed = false;
    std::string cost_multiplier;
    std::int64_t created_at = 0;
};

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
    std::vector<LogRowValues> rows;                     // rows of this batch not written yet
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
        reads.rows.clear();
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

// The bytes of answers waiting for the writer to read their rows (counted in
// the writer's held_bytes). Past the bound, rows are read on the request's own
// thread as they come, so that rows waiting for a writer that lags hold no
// more than this of answers.
constexpr std::size_t kAnswerBytesWaiting = std::size_t{64} << 20;

// A whole answer the writer reads a row's usage, model and error from, counted
// while it waits (also when its row is dropped unread). The text may be shared
// with the client's answer, which goes out from it meanwhile.
class WaitingAnswer {
public:
    WaitingAnswer(std::shared_ptr<const std::string> text, std::shared_ptr<std::atomic<std::size_t>> count)
        : text_(std::move(text)), count_(std::move(count)) {
        add();
    }
    // Each copy is counted while it lives, as the one it copies is.
    WaitingAnswer(const WaitingAnswer& other) : text_(other.text_), count_(other.count_) { add(); }
    WaitingAnswer(WaitingAnswer&&) noexcept = default; // the count goes with the text
    WaitingAnswer& operator=(const WaitingAnswer&) = delete;
    WaitingAnswer& operator=(WaitingAnswer&&) = delete;
    ~WaitingAnswer() {
        if (text_) count_->fetch_sub(text_->size(), std::memory_order_relaxed);
    }
    const std::string& text() const { return *text_; }

private:
    void add() { count_->fetch_add(text_->size(), std::memory_order_relaxed); }
    std::shared_ptr<const std::string> text_;
    std::shared_ptr<std::atomic<std::size_t>> count_;
};

// Everything one request-log row needs, taken out of the request so that the
// writer thread can read, price and store it later.
struct PendingRow {
    Row row;
    // Set when the row is still to be read from its answer (row.status is set).
    std::optional<WaitingAnswer> answer;
    std::string provider_id;
    std::optional<std::string> provider_multiplier, provider_source;
    std::string app_type, request_model, session_id;
    bool streamed = false;
    std::int64_t latency_ms = 0;
    std::int64_t created_at = 0;
};

// The INSERT's 25 columns; provider_type (always NULL) and data_source (always
// 'proxy' here) are written in its text, the other 23 bound.
constexpr int kBoundColumns = 23;
constexpr const char* kLogInsertHead =
    "INSERT OR IGNORE INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, "
    "pricing_model, "
    "input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, input_cost_usd, output_cost_usd, "
    "cache_read_cost_usd, cache_creation_cost_usd, total_cost_usd, latency_ms, first_token_ms, status_code, "
    "error_message, session_id, provider_type, is_streaming, cost_multiplier, created_at, data_source) VALUES ";

// The INSERT of `rows` rows at once, their parameters numbered on from ?1.
std::string log_insert_sql(int rows) {
    std::string sql = kLogInsertHead;
    int parameter = 0;
    for (int r = 0; r < rows; ++r) {
        sql += r == 0 ? "(" : ", (";
        for (int c = 1; c <= kBoundColumns; ++c) {
            if (c > 1) sql += ", ";
            if (c == 21) sql += "NULL, ";
            sql += '?';
            sql += std::to_string(++parameter);
        }
        sql += ", 'proxy')";
    }
    return sql;
}

// The row's texts are bound where they stand: `v` outlives the statement's run
// (the statement resets as it goes back to its connection's cache).
database::sqlite::SqlStatus bind_row(database::sqlite::Statement& st, int row, const LogRowValues& v) {
    int parameter = row * kBoundColumns;
    database::sqlite::SqlStatus ok;
    auto bind = [&]<class T>(const T& value) {
        if (!ok) return;
        ++parameter;
        if constexpr (std::is_same_v<T, std::string>) ok = st.bind_in_place(parameter, value);
        else if constexpr (std::is_same_v<T, std::optional<std::string>>)
            ok = value ? st.bind_in_place(parameter, *value) : st.bind(parameter, nullptr);
        else ok = st.bind(parameter, value);
    };
    bind(v.request_id);
    bind(v.provider_id);
    bind(v.app_type);
    bind(v.model);
    bind(v.request_model);
    bind(v.pricing_model);
    bind(v.input_tokens);
    bind(v.output_tokens);
    bind(v.cache_read_tokens);
    bind(v.cache_creation_tokens);
    bind(v.input_cost);
    bind(v.output_cost);
    bind(v.cache_read_cost);
    bind(v.cache_creation_cost);
    bind(v.total_cost);
    bind(v.latency_ms);
    bind(v.first_token_ms);
    bind(v.status_code);
    bind(v.error_message);
    bind(v.session_id);
    bind(v.streamed);
    bind(v.cost_multiplier);
    bind(v.created_at);
    return ok;
}

// Rows of a batch go in by this many at once: one statement keeps its cursors on
// the log's indexes from row to row, and the seven indexes whose new keys come at
// their end take each row where the previous one went instead of searching from
// their roots (the statement runs once, not once a row).
constexpr int kRowsAtOnce = 64;

// Writes `rows` (ids already known free in this batch's transaction). A row still
// refused (only a random id taken already could be) is named in the log.
void insert_rows(database::sqlite::Connection& conn, std::vector<LogRowValues>& rows) {
    static const std::string many = log_insert_sql(kRowsAtOnce), one = log_insert_sql(1);
    std::size_t at = 0;
    while (at < rows.size()) {
        const int n = rows.size() - at >= kRowsAtOnce ? kRowsAtOnce : 1;
        auto st = conn.cached(n == kRowsAtOnce ? many : one);
        database::sqlite::SqlStatus bound = st ? database::sqlite::SqlStatus{} : std::unexpected(st.error());
        for (int r = 0; r < n && bound; ++r) bound = bind_row(**st, r, rows[at + static_cast<std::size_t>(r)]);
        if (bound) bound = (*st)->run();
        if (!bound) spdlog::warn("record proxy request log failed: {}", bound.error().message);
        else if (const auto stored = conn.changes(); stored < n)
            for (auto i = stored; i < n; ++i) spdlog::warn("record proxy request log failed: the row was refused");
        at += static_cast<std::size_t>(n);
    }
    rows.clear();
}

// Whether the log holds a row under `request_id`; unknown (a failed read) counts as yes.
bool id_taken(database::sqlite::Connection& conn, const std::string& request_id) {
    auto st = conn.cached("SELECT 1 FROM proxy_request_logs WHERE request_id = ?1");
    if (!st || !(*st)->bind_all(request_id)) return true;
    auto has = (*st)->step();
    return !has || *has;
}

// A successful proxy row with usage replaces the rows imported from session logs
// that it covers (only those go: the proxy rows of the batch still waiting to be
// written change nothing here).
void drop_covered_session_rows(database::sqlite::Connection& conn, BatchReads* reads, const PendingRow& p) {
    const Row& row = p.row;
    if (row.status < 200 || row.status >= 300) return;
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
        static_cast<std::int64_t>(creation), p.created_at, row.model);
    if (!removed) spdlog::warn("deduplicate proxy/session usage logs failed: {}", removed.error().message);
    else if (*removed > 0) spdlog::debug("removed {} session usage log(s) covered by proxy log", *removed);
}

Row answer_row(std::string_view app_type, const std::string& request_model, const std::string& body,
               std::uint16_t status);

// The prefix of a row id the upstream's response id makes.
constexpr std::string_view kUpstreamId = "session:";

// The row's values: its answer read (when the writer was handed one), its
// cost priced for the app or the provider's own multiplier and source. What the
// row's dedup reads again (app_type, model, usage, status, time) is copied; the
// rest is moved into the values.
LogRowValues priced_row(database::sqlite::Connection& conn, BatchReads* reads, PendingRow& p) {
    if (p.answer) {
        p.row = answer_row(p.app_type, p.request_model, p.answer->text(), p.row.status);
        p.answer.reset();
    }
    Row& row = p.row;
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

    LogRowValues v{.provider_id = std::move(p.provider_id),
                   .app_type = p.app_type,
                   .model = row.model,
                   .request_model = std::move(p.request_model),
                   .pricing_model = std::move(pricing_model),
                   .input_tokens = static_cast<std::int64_t>(row.usage.input_tokens),
                   .output_tokens = static_cast<std::int64_t>(row.usage.output_tokens),
                   .cache_read_tokens = static_cast<std::int64_t>(row.usage.cache_read_tokens),
                   .cache_creation_tokens = static_cast<std::int64_t>(row.usage.cache_creation_tokens),
                   .input_cost = cost.input.to_string(),
                   .output_cost = cost.output.to_string(),
                   .cache_read_cost = cost.cache_read.to_string(),
                   .cache_creation_cost = cost.cache_creation.to_string(),
                   .total_cost = cost.total.to_string(),
                   .latency_ms = p.latency_ms,
                   .status_code = static_cast<std::int64_t>(row.status),
                   .error_message = std::move(row.error),
                   .session_id = std::move(p.session_id),
                   .streamed = p.streamed,
                   .cost_multiplier = multiplier.to_string(),
                   .created_at = p.created_at};
    if (row.first_token_ms) v.first_token_ms = static_cast<std::int64_t>(*row.first_token_ms);
    // The upstream's response id names the row, but ids can be empty or reused
    // (some providers answer every request with the same id): a taken id gets a
    // unique suffix instead of replacing an earlier request's row.
    const bool upstream_id = row.usage.response_id && !row.usage.response_id->empty();
    v.request_id =
        upstream_id ? std::string(kUpstreamId) + *row.usage.response_id : proxy_transform::ids::uuid_v4_hyphenated();
    return v;
}

// In a batch: the id is looked up (in the log, and among the batch's rows not
// written yet) before the row joins the batch's rows, so that it goes in with
// the others under an id known to be free. A made id (a fresh UUID) is free.
void add_to_batch(database::sqlite::Connection& conn, BatchReads& reads, LogRowValues v) {
    if (v.request_id.starts_with(kUpstreamId)) {
        // Free, or found taken: either way the id is taken for the rest of the batch.
        const bool taken = reads.taken_ids.contains(v.request_id) || id_taken(conn, v.request_id);
        reads.taken_ids.insert(v.request_id);
        if (taken) {
            v.request_id += ':';
            v.request_id += proxy_transform::ids::uuid_v4_hyphenated();
        }
    }
    if (reads.rows.empty())
        (void)database::BatchWriter::at_batch_end([](database::sqlite::Connection& c) {
            if (BatchReads* r = batch_reads()) insert_rows(c, r->rows);
        });
    reads.rows.push_back(std::move(v));
    if (reads.rows.size() >= static_cast<std::size_t>(kRowsAtOnce)) insert_rows(conn, reads.rows);
}

// Outside a batch: the row alone. OR IGNORE: a taken id is seen as no row
// stored rather than as an error, and tried once more under a suffixed id. No
// constraint can then abort the insert half-way, so SQLite keeps no statement
// journal for it. False when the row could not be stored (said at warn level).
bool insert_alone(database::sqlite::Connection& conn, LogRowValues& v) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        static const std::string one = log_insert_sql(1);
        auto st = conn.cached(one);
        database::sqlite::SqlStatus done = st ? bind_row(**st, 0, v) : std::unexpected(st.error());
        if (done) done = (*st)->run();
        if (done && conn.changes() > 0) return true;
        if (done && attempt == 0) {
            v.request_id += ':';
            v.request_id += proxy_transform::ids::uuid_v4_hyphenated();
            continue;
        }
        spdlog::warn("record proxy request log failed: {}", done ? "the row was refused" : done.error().message);
        return false;
    }
    return false;
}

void store_request_log(database::sqlite::Connection& conn, PendingRow& p) {
    BatchReads* reads = batch_reads();
    LogRowValues v = priced_row(conn, reads, p);
    if (reads) add_to_batch(conn, *reads, std::move(v));
    else if (!insert_alone(conn, v)) return;
    drop_covered_session_rows(conn, reads, p);
}

// Takes what the row needs now (latency and time are measured at the request's
// end) and leaves reading `answer` (when there is one), pricing and storing to
// the writer thread.
void write_request_log(database::BatchWriter& writer, UsageLogContext ctx, Row row,
                       std::optional<WaitingAnswer> answer = std::nullopt) {
    const core::ProviderMeta* meta = ctx.provider->meta ? &*ctx.provider->meta : nullptr;
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The row is made in the job itself (one allocation, freed where the row is stored).
    writer.submit([pending = PendingRow{.row = std::move(row),
                                        .answer = std::move(answer),
                                        .provider_id = ctx.provider->id,
                                        .provider_multiplier = meta ? meta->cost_multiplier : std::nullopt,
                                        .provider_source = meta ? meta->pricing_model_source : std::nullopt,
                                        .app_type = std::move(ctx.app_type),
                                        .request_model = std::move(ctx.request_model),
                                        .session_id = std::move(ctx.session_id),
                                        .streamed = ctx.streamed,
                                        .latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - ctx.start)
                                                          .count(),
                                        .created_at = now < 0 ? 0 : now}](database::sqlite::Connection& conn) mutable {
        store_request_log(conn, pending);
    });
}

std::string or_request(std::optional<std::string> m, const std::string& request_model) {
    if (m && !m->empty()) return std::move(*m);
    return request_model;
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

void log_failed_request(database::BatchWriter& writer, bool enabled, UsageLogContext ctx, std::uint16_t status,
                        const std::string& error_display) {
    if (!enabled) return;
    Row row{{}, ctx.request_model, std::nullopt, status, error_display};
    write_request_log(writer, std::move(ctx), std::move(row));
}

namespace {

// The members of an answer its row reads (usage, model, id, error texts), found
// in one walk over its top level; the others are checked and passed over, not
// built: an answer's long texts are never copied for its row. None when the text
// is not one JSON object. A passed member nested deeper than a whole read
// allows does not hide the usage.
std::optional<AnswerMembers> row_members(std::string_view body) {
    json::TextReader reader(body);
    if (reader.peek_ws() != '{') return std::nullopt;
    reader.eat();
    if (!reader.enter()) return std::nullopt; // the answer's own level, as a whole read counts it
    AnswerMembers members;
    std::size_t base = 0; // where in `body` the reader's text starts
    for (bool first = true;;) {
        auto key = reader.read_key(first);
        if (!key) return std::nullopt;
        if (!*key) break;
        const int slot = AnswerMembers::slot_of(**key);
        if (!reader.expect_colon()) return std::nullopt;
        const bool text = reader.peek_ws() == '"';
        if (slot < 0 && text) {
            // A text passed over (most of an answer: its content) is passed as many bytes a step as
            // the processor allows, the reader going on after it; one with an escape is the reader's.
            bool high = false;
            const char* from = body.data() + base + reader.offset() + 1;
            const char* stop = plain_run_end(from, body.data() + body.size(), high);
            if (stop != body.data() + body.size() && *stop == '"') {
                base = static_cast<std::size_t>(stop + 1 - body.data());
                reader = json::TextReader(body.substr(base));
                (void)reader.enter(); // still inside the answer's own level
                continue;
            }
        }
        if (slot < 0) {
            if (!reader.skip_value()) return std::nullopt;
            continue;
        }
        if (text) {
            reader.eat();
            auto value = reader.parse_string();
            if (!value) return std::nullopt;
            members.set(slot, json::Value(std::string(*value)));
            continue;
        }
        auto value = reader.parse_value();
        if (!value) return std::nullopt;
        members.set(slot, std::move(*value));
    }
    if (!reader.end_map() || !reader.finish()) return std::nullopt;
    return members;
}

// The row of a whole answer, `parsed` when it was read (`body` is its text).
template <class Body>
Row buffered_row(std::string_view app_type, const std::string& request_model, const Body* parsed,
                 const std::string& body, std::uint16_t status) {
    Row row;
    row.status = status;
    std::optional<TokenUsage> usage;
    if (parsed) usage = parse_body_usage(app_type, *parsed);
    if (usage) {
        row.model = or_request(usage->model ? std::move(usage->model) : model_from_body(*parsed), request_model);
        row.usage = std::move(*usage);
    } else {
        row.model = or_request(parsed ? model_from_body(*parsed) : std::nullopt, request_model);
    }
    if (status >= 400 && parsed) row.error = error_message_of(*parsed);
    // An error page that is not JSON still tells what went wrong.
    if (status >= 400 && !parsed && !body.empty()) row.error = summarize_body_text(body);
    return row;
}

Row answer_row(std::string_view app_type, const std::string& request_model, const std::string& body,
               std::uint16_t status) {
    if (auto members = row_members(body)) return buffered_row(app_type, request_model, &*members, body, status);
    // Not an object, or not JSON: what a whole read makes of it.
    auto parsed = json::parse(body);
    return buffered_row(app_type, request_model, parsed ? &*parsed : nullptr, body, status);
}

} // namespace

void log_buffered_response(database::BatchWriter& writer, bool enabled, UsageLogContext ctx, std::string body,
                           std::uint16_t status) {
    if (!enabled) return;
    log_buffered_response(writer, enabled, std::move(ctx), std::make_shared<const std::string>(std::move(body)),
                          status);
}

void log_buffered_response(database::BatchWriter& writer, bool enabled, UsageLogContext ctx,
                           std::shared_ptr<const std::string> body, std::uint16_t status) {
    if (!enabled) return;
    if (writer.held_bytes()->load(std::memory_order_relaxed) + body->size() > kAnswerBytesWaiting) {
        Row row = answer_row(ctx.app_type, ctx.request_model, *body, status);
        return write_request_log(writer, std::move(ctx), std::move(row));
    }
    Row row;
    row.status = status;
    write_request_log(writer, std::move(ctx), std::move(row), WaitingAnswer(std::move(body), writer.held_bytes()));
}

void log_buffered_response(database::BatchWriter& writer, bool enabled, UsageLogContext ctx, const json::Value& parsed,
                           const std::string& body, std::uint16_t status) {
    if (!enabled) return;
    Row row = buffered_row(ctx.app_type, ctx.request_model, &parsed, body, status);
    write_request_log(writer, std::move(ctx), std::move(row));
}

void log_stream_response(database::BatchWriter& writer, bool enabled, UsageLogContext ctx,
                         const std::vector<json::Value>& events, std::optional<std::uint64_t> first_token_ms,
                         std::uint16_t status) {
    if (!enabled) return;
    Row row;
    row.status = status;
    row.first_token_ms = first_token_ms;
    auto usage = parse_stream_usage(ctx.app_type, events);
    if (usage) {
        row.model = or_request(usage->model ? std::move(usage->model) : model_from_events(events), ctx.request_model);
        row.usage = std::move(*usage);
    } else {
        row.model = or_request(model_from_events(events), ctx.request_model);
    }
    if (status >= 400)
        for (const auto& e : events)
            if (auto m = error_message_of(e)) {
                row.error = m;
                break;
            }
    write_request_log(writer, std::move(ctx), std::move(row));
}

} // namespace brindle::proxy::usage
