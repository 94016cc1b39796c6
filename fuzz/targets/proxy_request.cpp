// What the proxy decides about a request once the HTTP parser has read it:
// the route of its method and path, the refusal of a foreign Host or Origin,
// the placeholder key left out of a query, the session id, the model mapping
// and the Gemini address built from the captured path, and a laid-out body's Chat
// request written from its text as the converted value writes it. Input: method, target,
// Host, Origin, one header line each, then the body.
#include "fuzz.h"
#include "json/reader.h"
#include "json/writer.h"
#include "proxy/wire/gemini_url.h"
#include "proxy/request/chat_request_text.h"
#include "proxy/request/model_mapper.h"
#include "proxy/wire/body_layout.h"
#include "proxy/wire/body_text.h"
#include "proxy_transform/transform.h"
#include "proxy/wire/routes.h"
#include "proxy/wire/session_id.h"

namespace proxy = brindle::proxy;

namespace {

// Cuts the text before the next line break off the front of rest. With no break left the whole
// remainder is the line and rest becomes empty, so further calls give empty lines; without that
// case npos + 1 would wrap to 0 and hand out the same text again. "GET\n/v1" gives "GET", then
// "/v1", then "". The views point into the fuzz input, and a carriage return stays in the line.
std::string_view take_line(std::string_view& rest) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return line;
}

// Parsed once and shared by all inputs. The parse result is dereferenced unchecked, so the literal
// must remain valid JSON. Each setting has a different one-letter model, which shows in a failing
// output which of them was chosen.
const brindle::core::Provider& mapping_provider() {
    static const brindle::core::Provider p = [] {
        brindle::core::Provider out;
        out.id = "p";
        out.settings_config =
            *brindle::json::parse(R"({"env":{"ANTHROPIC_DEFAULT_HAIKU_MODEL":"h","ANTHROPIC_DEFAULT_OPUS_MODEL":"o",)"
                                  R"("ANTHROPIC_DEFAULT_SONNET_MODEL":"s","ANTHROPIC_MODEL":"m"}})");
        return out;
    }();
    return p;
}

} // namespace

FUZZ_TARGET(proxy_request) {
    std::string_view rest = data;
    proxy::wire::HttpRequest request;
    request.method = std::string(take_line(rest));
    request.target = std::string(take_line(rest));
    // The query is still used at the end of the target, so request.target must not change after
    // this split.
    const auto [path, query] = proxy::wire::gemini_url::split_query(request.target);
    request.path = std::string(path);
    request.query = query ? std::string(*query) : std::string();
    // A present but empty query differs from none: "/a?" must split into "/a" and an empty query,
    // because no query at all would rebuild as "/a".
    FUZZ_CHECK(request.path + (query ? "?" + request.query : "") == request.target, request.target);
    // The Host header is added even when its line is empty, while an empty Origin or extra line
    // adds no header, so both an empty and an absent header are reached.
    request.headers.emplace_back("Host", std::string(take_line(rest)));
    if (std::string_view origin = take_line(rest); !origin.empty()) request.headers.emplace_back("Origin", origin);
    if (std::string_view extra = take_line(rest); !extra.empty()) {
        // Splits at the first colon only: "X-A: b:c" becomes "X-A" and " b:c", the leading blank
        // kept. A line without a colon becomes a name with an empty value.
        auto colon = extra.find(':');
        request.headers.emplace_back(std::string(extra.substr(0, colon)),
                                     colon == std::string_view::npos ? "" : std::string(extra.substr(colon + 1)));
    }
    request.body = std::string(rest);

    const proxy::wire::RouteMatch match = proxy::wire::match_route(request.method, request.path);
    // Status 0 goes with a found route and with nothing else; a miss has to say 404 or 405.
    FUZZ_CHECK(match.route.has_value() == (match.status == 0), request.path);
    FUZZ_CHECK(match.route || match.status == 404 || match.status == 405, std::to_string(match.status));
    if (match.route) (void)proxy::wire::route_app(*match.route);

    // A loopback address, the address for all interfaces, and a bracketed IPv6 one on HTTP's
    // default port, which a Host header may leave out.
    for (const proxy::wire::ListenIdentity& self :
         {proxy::wire::ListenIdentity{"127.0.0.1", 15721}, proxy::wire::ListenIdentity{"0.0.0.0", 15721},
          proxy::wire::ListenIdentity{"[::1]", 80}}) {
        auto refused = proxy::wire::refuse_foreign_request(request, self);
        if (refused) FUZZ_CHECK(refused->status >= 400 && refused->status < 500, std::to_string(refused->status));
        if (proxy::wire::from_browser(request) && request.header("Origin")) (void)refused;
    }
    const std::string kept = proxy::wire::without_placeholder_key(request.query);
    // Removing a key can only shorten the query or leave it as it was.
    FUZZ_CHECK(kept.size() <= request.query.size(), kept);

    auto body = brindle::json::parse(request.body);
    // A body that does not parse becomes a default value rather than ending the run, so the
    // session id is still looked for in the headers.
    const brindle::json::Value json = body ? std::move(*body) : brindle::json::Value();
    for (const char* app : {"claude", "codex", "gemini"}) {
        auto id = proxy::wire::extract_session_id(request.headers, json, app);
        if (id.provided_by_client()) FUZZ_CHECK(!id.id.empty(), app);
    }
    if (json.is_object()) {
        auto mapped = proxy::request::model_mapper::apply_model_mapping(json, mapping_provider());
        FUZZ_CHECK(mapped.body.is_object(), brindle::json::to_string(mapped.body));
        // When a mapping is reported, the rewritten body must carry that very name as its model;
        // the two are returned separately and could drift apart.
        if (mapped.mapped_model) {
            const brindle::json::Value* model = mapped.body.find("model");
            FUZZ_CHECK(model && model->is_string() && model->as_string() == *mapped.mapped_model, *mapped.mapped_model);
        }
        (void)proxy::request::model_mapper::strip_context_window_suffix(json);
        // Compares two routes to the same Chat request: one written directly from the body's text,
        // the other converted from the parsed value and then serialized. Both get the same cache
        // key and must agree byte for byte. A body without a layout, or one the text route
        // declines, is not compared.
        if (auto layout = proxy::wire::BodyLayout::of(request.body)) {
            const brindle::json::Value head = layout->head_members(request.body);
            const std::optional<std::string> key = "k";
            // The options hold pointers to head's model member and to key, so both must outlive
            // this call.
            const auto text = proxy::request::chat_request_text(
                *layout, request.body, {.model = head.find("model"), .prompt_cache_key = &key});
            if (text)
                FUZZ_CHECK(*text == proxy::wire::shaped_text(
                                        brindle::proxy_transform::transform::anthropic_to_openai(json, key, false)),
                           *text);
        }
        if (const brindle::json::Value* m = json.find("model"); m && m->is_string())
            (void)proxy::request::model_mapper::claude_model_family(m->as_string());
    }

    // The Gemini address of the captured path under a base address from the Host line.
    const std::string base = "https://" + std::string(request.header("Host").value_or("")) + "/v1beta";
    // Where the route captured nothing, the whole path stands in, so the name normalizer and the
    // address builder get input for every request.
    const std::string model =
        proxy::wire::gemini_url::normalize_model_name(match.captured.empty() ? request.path : match.captured);
    for (bool full : {false, true}) {
        const std::string url = proxy::wire::gemini_url::build_generate_content_url(base, model, full);
        const auto [origin, rest_of_url] = proxy::wire::gemini_url::split_origin_and_path(url);
        // The split may drop or add nothing, whatever characters the Host line put into the base
        // address.
        FUZZ_CHECK(std::string(origin) + std::string(rest_of_url) == url, url);
    }
    (void)proxy::wire::gemini_url::merge_query_strings(query, std::string_view(request.body).substr(0, 64));
}
