/*
 * Prices a model name against the model_pricing table. The raw name is normalized, then expanded
 * into candidates by stripping prefixes and suffixes until nothing new appears. Candidates are
 * looked up as exact ids first; only when all of them miss are the more specific ones tried as
 * prefixes. A row carries its prices as text, parsed into decimals in a separate step, so a lookup
 * can succeed and the parse still fail. Lookups therefore end in one of three ways: an error, no
 * price, or a price. The cost formatting at the end stands apart from this path.
 */
#include <algorithm>
#include <array>

#include "database/model_pricing.h"
#include "text/text.h"

namespace brindle::database::model_pricing {

namespace {

std::size_t dashes(std::string_view s) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '-'));
}

// Model families that some gateways publish under a "claude-" prefix.
constexpr std::array<std::string_view, 36> kForeignFamilies = {
    "abab",     "ark-code", "arctic", "astron",  "codex",   "command-r", "deepseek", "doubao",  "ernie",
    "gemini",   "gemma",    "glm",    "gpt",     "grok",    "hermes",    "hy3",      "hunyuan", "jamba",
    "kimi",     "lfm",      "llama",  "longcat", "mercury", "mimo",      "minimax",  "mistral", "mixtral",
    "moonshot", "nemotron", "nova-",  "openai",  "qianfan", "qwen",      "seed-",    "solar",   "stepfun"};

constexpr std::array<std::string_view, 7> kVendorPrefixes = {"openai.",     "anthropic.", "google.", "moonshot.",
                                                             "moonshotai.", "bedrock.",   "global."};

// "-YYYY-MM-DD" at the end.
bool ends_with_dashed_date(std::string_view x) {
    // The length must exceed the 11 characters of the suffix, so cutting it off never leaves an
    // empty name. Only digits and hyphens are checked: 99 passes as a month.
    if (x.size() <= 11) return false;
    std::string_view t = x.substr(x.size() - 11);
    return t[0] == '-' && brindle::text::all_digits(t.substr(1, 4)) && t[5] == '-' &&
           brindle::text::all_digits(t.substr(6, 2)) && t[8] == '-' && brindle::text::all_digits(t.substr(9, 2));
}

// The names derived from one candidate, in the order they join the work list.
std::vector<std::string> derive(const std::string& x) {
    // Each rule works on x itself, not on another rule's result; combinations arise because
    // candidate_model_names feeds every derived name back in here.
    std::vector<std::string> out;
    std::string_view v(x);
    // Region or vendor prefix.
    if (auto at = v.rfind("claude-"); at != std::string_view::npos && at > 0) out.emplace_back(v.substr(at));
    else
        for (auto prefix : kVendorPrefixes)
            if (v.starts_with(prefix)) {
                // One prefix goes per pass: "global.openai.gpt-5" gives "openai.gpt-5", and the
                // next pass gives "gpt-5".
                out.emplace_back(v.substr(prefix.size()));
                break;
            }
    // A foreign family under the Claude prefix.
    if (v.starts_with("claude-")) {
        std::string_view rest = v.substr(7);
        for (auto family : kForeignFamilies)
            if (rest.starts_with(family)) {
                // "claude-gpt-5" also yields "gpt-5". The prefixed name stays a candidate, so a
                // row stored under it is still found.
                out.emplace_back(rest);
                break;
            }
    }
    // Version suffix "-v<digits>".
    if (auto at = v.rfind("-v"); at != std::string_view::npos && at > 0 && brindle::text::all_digits(v.substr(at + 2)))
        out.emplace_back(v.substr(0, at));
    // Date suffix.
    if (ends_with_dashed_date(v)) out.emplace_back(v.substr(0, v.size() - 11));
    else if (auto at = v.rfind('-'); at != std::string_view::npos && at > 0 && v.size() - at - 1 == 8 &&
                                     brindle::text::all_digits(v.substr(at + 1)))
        out.emplace_back(v.substr(0, at));
    // Effort suffix.
    for (std::string_view effort : {"-minimal", "-low", "-medium", "-high", "-xhigh"})
        if (v.ends_with(effort) && v.size() > effort.size()) {
            // "gpt-5-high" gives "gpt-5". The size check above keeps a bare "-high" from becoming
            // an empty name.
            out.emplace_back(v.substr(0, v.size() - effort.size()));
            break;
        }
    // Dotted Claude version.
    if (v.starts_with("claude-") && v.find('.') != std::string_view::npos) {
        // "claude-opus-4.5" gives "claude-opus-4-5". All dots are replaced at once, so this rule
        // cannot apply again to its own result.
        std::string dashed(v);
        std::replace(dashed.begin(), dashed.end(), '.', '-');
        out.push_back(std::move(dashed));
    }
    return out;
}

// Runs one of the lookup queries with `arg` bound as its only parameter. No matching row is a
// success holding an empty optional, which callers must tell apart from an error.
Result<std::optional<readers::ModelPriceRow>> price_row(sqlite::Connection& conn, const std::string& sql,
                                                        std::string_view arg, std::string_view prefix) {
    auto fail = [&](const sqlite::SqlError& e) {
        // The prefix is Chinese: the English text is the library's alone.
        return std::unexpected(error::db_error(std::string(prefix) + e.message).in_english(e.message));
    };
    auto st = conn.cached(sql);
    if (!st) return fail(st.error());
    if (auto b = (*st)->bind(1, arg); !b) return fail(b.error());
    auto has = (*st)->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<readers::ModelPriceRow>{};
    readers::ModelPriceRow row;
    // Filled by column position, so this order must match the SELECT list in
    // lookup_model_pricing_row; a change to one needs the same change in the other, and in the
    // loop's count.
    std::string* fields[] = {&row.model_id, &row.input_cost_per_million, &row.output_cost_per_million,
                             &row.cache_read_cost_per_million, &row.cache_creation_cost_per_million};
    for (int i = 0; i < 5; ++i) {
        auto t = (*st)->text(i);
        if (!t) return fail(t.error());
        *fields[i] = std::move(*t);
    }
    return std::optional(std::move(row));
}

// The four price texts parsed in order; the first that fails names itself.
Result<ModelPricing> parse_row(const readers::ModelPriceRow& row, bool per_field_messages) {
    // texts, out and both message tables share the index i, so all four must keep the same order:
    // input, output, cache read, cache write.
    const std::string* texts[] = {&row.input_cost_per_million, &row.output_cost_per_million,
                                  &row.cache_read_cost_per_million, &row.cache_creation_cost_per_million};
    static constexpr const char* kFieldMessages[] = {
        "解析输入价格失败: ", "解析输出价格失败: ", "解析缓存读取价格失败: ", "解析缓存写入价格失败: "};
    static constexpr const char* kFieldMessagesEnglish[] = {
        "Parsing the input price failed: ", "Parsing the output price failed: ",
        "Parsing the cache read price failed: ", "Parsing the cache write price failed: "};
    ModelPricing p;
    p.model_id = row.model_id;
    Decimal* out[] = {&p.input, &p.output, &p.cache_read, &p.cache_creation};
    for (int i = 0; i < 4; ++i) {
        auto d = Decimal::parse(text::trim(*texts[i]));
        if (!d) {
            // Quotes the text as stored, before trimming, so stray blanks show up in the message.
            std::string reason = "invalid decimal '" + *texts[i] + "'";
            return std::unexpected(
                error::db_error((per_field_messages ? kFieldMessages[i] : "解析模型定价失败: ") + reason)
                    .in_english((per_field_messages ? kFieldMessagesEnglish[i] : "Parsing the model pricing failed: ") +
                                reason));
        }
        *out[i] = *d;
    }
    return p;
}

} // namespace

std::optional<std::string> base_model_name(std::string_view model) {
    // The slash is cut before the colon, so a colon inside the path does no harm: "a:b/gpt-5"
    // becomes "gpt-5", where the other order would leave "a".
    if (auto slash = model.rfind('/'); slash != std::string_view::npos) model = model.substr(slash + 1);
    if (auto colon = model.find(':'); colon != std::string_view::npos) model = model.substr(0, colon);
    std::string name(text::trim(model));
    // Turning "@" into "-" lets derive see a version such as "@12345678" as an eight-digit date
    // suffix. Lower-casing touches ASCII letters only and comes before the marker check, so "[1M]"
    // is removed too.
    for (char& c : name) {
        if (c == '@') c = '-';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    while (name.ends_with("[1m]")) name.resize(name.size() - 4);
    // Trimmed again because removing the marker can expose a blank, as in "opus [1m]".
    name = std::string(text::trim(name));
    if (name.empty() || name == "null" || name == "unknown") return std::nullopt;
    return name;
}

std::vector<std::string> candidate_model_names(std::string_view model) {
    std::vector<std::string> visited;
    auto base = base_model_name(model);
    if (!base) return visited;
    std::vector<std::string> work{*base};
    // The work list is a stack: the last name derive returned is tried first, with everything
    // derived from it, before its siblings. "claude-opus-4.5-high" gives, in order, itself,
    // "claude-opus-4-5-high", "claude-opus-4-5" and "claude-opus-4.5". The loop ends because a
    // derived name is either shorter or has lost its dots, and repeats are skipped.
    while (!work.empty()) {
        std::string x = std::move(work.back());
        work.pop_back();
        if (x.empty() || std::find(visited.begin(), visited.end(), x) != visited.end()) continue;
        visited.push_back(x);
        for (auto& next : derive(x)) work.push_back(std::move(next));
    }
    return visited;
}

// Counts hyphens so that a bare family name does not take the price of some longer id.
// "claude-opus-4" has two and fails, "claude-opus-4-5" has three and passes; "gpt-5" fails,
// "gpt-5-mini" passes; "o3" fails, "o3-mini" passes. Families not listed here are matched by exact
// id only.
bool qualifies_for_prefix_match(std::string_view c) {
    if (c.starts_with("claude-")) return dashes(c) > 2;
    if ((c.starts_with("o1") || c.starts_with("o3") || c.starts_with("o4") || c.starts_with("o5")) && dashes(c) >= 1)
        return true;
    for (std::string_view family : {"gpt-", "gemini-", "deepseek-", "qwen-", "glm-", "kimi-", "minimax-"})
        if (c.starts_with(family)) return dashes(c) >= 2;
    return false;
}

Result<std::optional<readers::ModelPriceRow>> lookup_model_pricing_row(sqlite::Connection& conn,
                                                                       std::string_view model) {
    static const std::string kColumns =
        "SELECT model_id, input_cost_per_million, output_cost_per_million, cache_read_cost_per_million, "
        "cache_creation_cost_per_million FROM model_pricing ";
    static const std::string kExact = kColumns + "WHERE model_id = ?1";
    // "_" and "%" in a candidate match only themselves.
    static const std::string kPrefix =
        kColumns + "WHERE model_id LIKE ?1 ESCAPE '\\' ORDER BY LENGTH(model_id) ASC LIMIT 1";
    // Empty for a name without a usable base; both loops are then skipped and no query runs.
    const auto candidates = candidate_model_names(model);
    for (const auto& c : candidates) {
        // An error ends the search just as a row does; only an empty result moves on. Finishing
        // this loop first lets an exact hit on the last candidate win over a prefix hit on the
        // first.
        auto row = price_row(conn, kExact, c, "查询模型定价失败: ");
        if (!row || *row) return row;
    }
    for (const auto& c : candidates) {
        if (!qualifies_for_prefix_match(c)) continue;
        auto row = price_row(conn, kPrefix, readers::prefix_pattern(c), "查询模型前缀定价失败: ");
        if (!row || *row) return row;
    }
    return std::optional<readers::ModelPriceRow>{};
}

Result<std::optional<ModelPricing>> get_model_pricing(sqlite::Connection& conn, std::string_view model) {
    auto row = lookup_model_pricing_row(conn, model);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<ModelPricing>{};
    // A row whose price text does not parse is an error here, not a missing price.
    auto p = parse_row(**row, false);
    if (!p) return std::unexpected(p.error());
    return std::optional(std::move(*p));
}

Result<std::optional<ModelPricing>> cached_model_pricing(sqlite::Connection& conn, PricingCache& cache,
                                                         const std::string& model) {
    // The key is the model text as given, not its normalized form, so "GPT-5" and "gpt-5" are
    // looked up separately. A hit does not touch the connection.
    if (auto hit = cache.find(model); hit != cache.end()) return std::optional(hit->second);
    auto row = lookup_model_pricing_row(conn, model);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<ModelPricing>{};
    auto p = parse_row(**row, true);
    if (!p) return std::unexpected(p.error());
    // Only parsed prices are stored; a miss or a failure is looked up again on the next call.
    cache.emplace(model, *p);
    return std::optional(std::move(*p));
}

std::optional<ModelPricing> find_model_pricing(sqlite::Connection& conn, std::string_view model) {
    auto p = get_model_pricing(conn, model);
    if (!p) return std::nullopt;
    return *p;
}

std::string cost_text(const Decimal& value) {
    std::string text = value.to_string();
    bool negative = !text.empty() && text.front() == '-';
    // The sign is set aside so that the test for a nonzero digit below sees digits and the dot
    // only.
    if (negative) text.erase(0, 1);
    std::string whole = text, fraction;
    if (auto dot = text.find('.'); dot != std::string::npos) {
        whole = text.substr(0, dot);
        fraction = text.substr(dot + 1);
    }
    // Pads or cuts without rounding: "1.5" gives "1.500000", "1.23456789" gives "1.234567", and
    // "-0.0000004" ends as "0.000000".
    fraction.resize(6, '0');
    std::string out = whole + "." + fraction;
    // Cutting toward zero can leave a negative zero: write it as zero.
    if (negative && out.find_first_not_of("0.") != std::string::npos) out.insert(out.begin(), '-');
    return out;
}

} // namespace brindle::database::model_pricing
