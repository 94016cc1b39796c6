#include "pavo_runtime/codex_route/model_health.h"

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/bridge/key_fingerprint.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::codex_route {
using namespace pavo_runtime::core;

namespace {

constexpr double POSITIVE_TTL = 300.0;
constexpr double NEGATIVE_TTL = 90.0;

std::string without_trailing_slashes(std::string_view s) {
    std::string out(s);
    while (out.ends_with('/')) out.pop_back();
    return out;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using Key = std::pair<std::string, std::string>;
std::mutex cache_lock;
std::map<Key, std::pair<double, ModelProbe>>& cache() {
    static std::map<Key, std::pair<double, ModelProbe>> c;
    return c;
}

Key cache_key(std::string_view route, std::string_view model) {
    return {pavo_base::casefold(without_trailing_slashes(route)), pavo_base::casefold(model)};
}

std::optional<ModelProbe> cached_probe(std::string_view route, std::string_view model) {
    const Key key = cache_key(route, model);
    std::pair<double, ModelProbe> entry;
    {
        std::lock_guard lock(cache_lock);
        auto it = cache().find(key);
        if (it == cache().end()) return std::nullopt;
        entry = it->second;
    }
    const double ttl = entry.second.available ? POSITIVE_TTL : NEGATIVE_TTL;
    if (now() - entry.first <= ttl) return entry.second;
    std::lock_guard lock(cache_lock);
    cache().erase(key);
    return std::nullopt;
}

ModelProbe remember(std::string_view route, ModelProbe probe) {
    std::lock_guard lock(cache_lock);
    cache()[cache_key(route, probe.model)] = {now(), probe};
    return probe;
}

// The member `name` of `d` when it is a string, else the empty text.
std::string string_member(const pavo_base::Dict& d, const char* name) {
    const auto v = d.get(name);
    return v.is_string() ? v.as_string() : std::string();
}

} // namespace

std::pair<std::string, std::string> responses_route_key(std::string_view upstream_base_url, std::string_view api_key) {
    // A user's setting (a packaged program honours it too): where the probes go.
    const char* override_url = std::getenv("PAVO_CODEX_RESPONSES_PROBE_URL");
    std::string probe = override_url && *override_url ? override_url : std::string(upstream_base_url);
    probe = without_trailing_slashes(probe);
    // The key appears only as its fingerprint (that of the empty text when there is none).
    const std::string fingerprint = api_key.empty() ? "e3b0c44298fc" : bridge::key_fingerprint(api_key);
    const std::string route = probe + "|" + without_trailing_slashes(upstream_base_url) + "|" + fingerprint;
    return {probe, route};
}

void mark_model_unavailable(std::string_view route, std::string_view model, std::string_view detail) {
    remember(route, ModelProbe{.model = std::string(model),
                               .available = false,
                               .detail = detail.empty() ? "model request failed" : std::string(detail),
                               .elapsed_seconds = 0.0});
}

void mark_responses_model_unavailable(std::string_view model, std::string_view detail) {
    std::string base, key;
    try {
        const pavo_base::Dict credentials = account_access().get_model_credentials();
        base = without_trailing_slashes(string_member(credentials, "base_url"));
        key = string_member(credentials, "api_key");
    } catch (const std::exception&) {
        pavo_base::drop_error(std::current_exception(), "without credentials there is no route to mark");
        return;
    }
    if (base.empty() || key.empty()) return;
    mark_model_unavailable(responses_route_key(base, key).second, model, detail);
}

ModelProbe probe_responses_model(std::string_view model_name, double timeout, bool force) {
    const pavo_base::Dict credentials = account_access().get_model_credentials();
    const std::string upstream = without_trailing_slashes(string_member(credentials, "base_url"));
    const std::string key = string_member(credentials, "api_key");
    const std::string model(pavo_base::strip(model_name));
    const auto [probe_base, route] = responses_route_key(upstream, key);
    if (upstream.empty() || probe_base.empty() || key.empty() || model.empty())
        return ModelProbe{
            .model = model, .available = false, .detail = "missing model credentials", .elapsed_seconds = 0.0};
    if (!force)
        if (auto hit = cached_probe(route, model)) return *hit;
    if (!codex_route::key_may_travel_to(probe_base))
        throw std::runtime_error(
            "The Responses probe address must use https:// (or this machine); the key is not sent.");

    const nlohmann::ordered_json body = {
        {"model", model}, {"input", "Reply OK."}, {"stream", false}, {"max_output_tokens", 8}};
    std::string text = body.dump();
    // One blank after each "," and ":" between tokens.
    std::string spaced;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        spaced += c;
        if (c == '"' && (i == 0 || text[i - 1] != '\\')) in_string = !in_string;
        if (!in_string && (c == ',' || c == ':')) spaced += ' ';
    }
    const double start = now();
    bool available = false;
    std::string detail;
    try {
        const auto reply = http_exchange(
            "POST", probe_base + "/responses",
            {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}, {"Accept", "application/json"}},
            spaced, std::max(3.0, timeout));
        if (reply.status >= 200 && reply.status < 300) {
            // A body that is not clean UTF-8 is read with U+FFFD for its bad bytes.
            const auto parsed = nlohmann::json::parse(pavo_base::lossy_utf8(reply.body));
            if (!parsed.is_object()) throw std::runtime_error("the answer is not a JSON object");
            const auto id = parsed.contains("id") ? parsed["id"] : nlohmann::json();
            available = !(
                id.is_null() || (id.is_boolean() && !id.get<bool>()) || (id.is_number() && id.get<double>() == 0) ||
                (id.is_string() && id.get<std::string>().empty()) || ((id.is_array() || id.is_object()) && id.empty()));
            detail = available ? "responses endpoint ready" : "invalid responses payload";
        } else {
            detail = "HTTP " + std::to_string(reply.status) + ": " + pavo_base::lossy_utf8(reply.body.substr(0, 1200));
            const auto cps = pavo_base::cp_length(detail);
            if (cps > 1400)
                detail = std::string(pavo_base::cp_slice(detail, static_cast<std::int64_t>(cps) - 1400, std::nullopt));
        }
    } catch (const HttpTransportError& e) {
        detail = std::string("HttpTransportError: ") + e.what();
    } catch (const std::exception& e) {
        detail = std::string("ValueError: ") + e.what();
    }
    const double elapsed = std::round((now() - start) * 1000.0) / 1000.0;
    return remember(route,
                    ModelProbe{.model = model, .available = available, .detail = detail, .elapsed_seconds = elapsed});
}

} // namespace pavo_runtime::codex_route
