#include "pavo_runtime/codex_route/codex_route_schedule.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "billing_client/transport.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"
#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/agnes_provider.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_security/redaction.h"
#include "pavo_version/pavo_version.h"
#include "pavo_base/errors.h"
#include "pavo_jobs/executor.h"
#include "pavo_jobs/stop.h"

namespace fs = std::filesystem;

namespace pavo_runtime::codex_route {
using namespace pavo_runtime::core;

namespace {

bool key_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

std::size_t key_run(std::string_view text, std::size_t from) {
    std::size_t n = 0;
    while (from + n < text.size() && key_char(text[from + n])) ++n;
    return n;
}

} // namespace

std::string extract_sk(std::string_view raw) {
    std::string_view text = pavo_base::strip(raw);
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\'') text.remove_suffix(1);
    // A text that begins with the prefix is the key as it stands, whatever
    // follows (nothing, or a blank and a comment): the service judges it. It
    // ends at a control character: the key goes into request headers, where
    // a line break would start a header of its own.
    if (text.starts_with("sk-")) {
        const auto control = std::find_if(text.begin(), text.end(),
                                          [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
        return std::string(text.begin(), control);
    }
    for (std::size_t at = text.find("sk-"); at != std::string_view::npos; at = text.find("sk-", at + 1)) {
        const std::size_t run = key_run(text, at + 3);
        if (run >= 20) return std::string(text.substr(at, 3 + run));
    }
    return "";
}

std::string extract_sk_from(const pavo_base::Value& value) {
    // Maps and lists nest only as deep as a credentials record does.
    constexpr int kMaxDepth = 16;
    std::function<std::string(const pavo_base::Value&, int)> find = [&](const pavo_base::Value& v,
                                                                        int depth) -> std::string {
        if (depth > kMaxDepth) return "";
        if (const std::string* text = v.if_string()) return extract_sk(std::string_view(*text));
        if (const pavo_base::Dict* map = v.if_dict()) {
            for (std::string_view name :
                 {"SUB2API_KEY", "PAVO_API_KEY", "CUSTOM_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_AUTH_TOKEN",
                  "ANTHROPIC_API_KEY", "api_key", "apiKey", "key", "token", "service_key"})
                if (const pavo_base::Value* entry = map->find(name))
                    if (std::string key = find(*entry, depth + 1); !key.empty()) return key;
            for (const auto& [name, entry] : *map)
                if (std::string key = find(entry, depth + 1); !key.empty()) return key;
            return "";
        }
        if (const pavo_base::List* list = v.if_list()) {
            for (const pavo_base::Value& item : list->items())
                if (std::string key = find(item, depth + 1); !key.empty()) return key;
        }
        return "";
    };
    return find(value, 0);
}

std::string read_dotenv_key() {
    std::vector<fs::path> files{pavo_version::app_root() / ".env"};
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) files.push_back(cwd / ".env");
    for (const fs::path& file : files) {
        try {
            if (!fs::exists(file, ec)) continue;
            const auto bytes = pavo_base::read_file_bytes(file);
            if (!bytes) continue;
            std::string text;
            for (std::size_t pos = 0; pos < bytes->size();)
                pavo_base::append_utf8(text, pavo_base::decode_utf8(*bytes, pos));
            for (std::string_view raw : pavo_base::splitlines(text)) {
                const std::string_view line = pavo_base::strip(raw);
                if (line.empty() || line.starts_with('#')) continue;
                const auto eq = line.find('=');
                if (eq == std::string_view::npos) continue;
                const std::string_view name = pavo_base::strip(line.substr(0, eq));
                if (std::find(KEY_VARIABLES.begin(), KEY_VARIABLES.end(), name) == KEY_VARIABLES.end()) continue;
                if (std::string key = extract_sk(line.substr(eq + 1)); !key.empty()) return key;
            }
        } catch (...) {
            pavo_base::drop_error(std::current_exception(),
                                  "an unreadable key file (a folder, no permission) is passed over for the next one");
        }
    }
    return "";
}

std::string read_api_key(ConversationRuntimeState& runtime) {
    ConversationRuntimeState* st = &runtime;
    auto record = [&](const std::string& error, const std::string& source) {
        st->update([&](RuntimeValues& v) {
            v.LAST_API_KEY_ERROR = error;
            v.LAST_API_KEY_SOURCE = source;
        });
    };
    record("", "");
    bool signed_in = false;
    try {
        const pavo_base::Dict auth = account_access().load_auth();
        signed_in = !pavo_base::strip(pavo_base::text_form(auth.get("access_token"))).empty();
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) {
            record(std::string("无法读取 Pavo 登录状态：") + error.what(), "");
        });
        return "";
    }
    if (signed_in) {
        // Once somebody is signed in the key is the account's alone: a key left
        // in the environment or a .env file never stands in for it.
        std::string key;
        try {
            const auto& bound = account_access().get_bound_api_key;
            key = extract_sk(std::string_view(
                bound ? bound() : pavo_base::text_form(account_access().get_model_credentials().get("api_key"))));
        } catch (const std::exception& e) {
            pavo_base::report_error(e, [&](const std::exception& error) {
                record(std::string("已登录，但无法读取当前用户绑定的 API Key：") + error.what(), "");
            });
            return "";
        }
        if (key.empty()) {
            record("当前登录用户没有可用的 Sub2API API Key", "");
            return "";
        }
        record("", std::string(ACCOUNT_KEY_SOURCE));
        return key;
    }
    // A variable that holds something other than a key of the service's form
    // is named in the failure, with the form that is taken: the user set it
    // and would otherwise not learn why it was passed over.
    std::string_view refused;
    for (std::string_view name : KEY_VARIABLES) {
        const char* value = std::getenv(std::string(name).c_str());
        if (std::string key = extract_sk(std::string_view(value ? value : "")); !key.empty()) {
            record("", "local-environment");
            return key;
        }
        if (refused.empty() && value && !pavo_base::strip(value).empty()) refused = name;
    }
    if (std::string key = read_dotenv_key(); !key.empty()) {
        record("", "local-dotenv");
        return key;
    }
    if (!refused.empty()) record(std::string(refused) + " 不是可用的 API Key：只接受以 sk- 开头的 Key。", "");
    return "";
}

ResolvedRequest resolve_route_request(ConversationRuntimeState& runtime, const std::string& model) {
    ResolvedRequest out;
    auto fail = [&](std::string detail) {
        out.ok = false;
        out.detail = std::move(detail);
        return out;
    };
    auto text = [](const pavo_base::Dict& record, const char* name) {
        return std::string(pavo_base::strip(pavo_base::text_form(record.get(name))));
    };
    RouteRequest& request = out.request;
    request.model = model;
    if (model == AGNES_MODEL) {
        try {
            const ModelCredentials credentials = agnes_credentials(model);
            request.key = pavo_base::strip(credentials.api_key);
            request.base_url = pavo_base::strip(credentials.base_url);
        } catch (const std::exception& e) {
            return fail(e.what());
        }
        request.source = "user-agnes-key";
    } else {
        bool signed_in = false;
        try {
            const pavo_base::Dict auth = account_access().load_auth();
            signed_in = !pavo_base::strip(pavo_base::text_form(auth.get("access_token"))).empty();
        } catch (const std::exception& e) {
            return fail(std::string("无法读取 Pavo 登录状态：") + e.what());
        }
        if (signed_in) {
            // The account's gateway key as issued, whatever its form.
            try {
                const pavo_base::Dict credentials = account_access().get_model_credentials();
                request.key = text(credentials, "api_key");
                request.base_url = text(credentials, "base_url");
            } catch (const std::exception& e) {
                return fail(std::string("无法读取当前账号绑定的 Sub2API Key：") + e.what());
            }
            request.source = std::string(ACCOUNT_KEY_SOURCE);
        } else {
            request.key = read_api_key(runtime);
            for (const char* name : {"PAVO_MODEL_BASE_URL", "SUB2API_BASE_URL", "OPENAI_BASE_URL"}) {
                const char* value = std::getenv(name);
                if (!value || !*value) continue;
                request.base_url = std::string(pavo_base::strip(value));
                break;
            }
            const std::string source = runtime.values().LAST_API_KEY_SOURCE;
            request.source = source.empty() ? "development-environment" : source;
        }
    }
    while (request.base_url.ends_with('/')) request.base_url.pop_back();
    if (request.key.empty()) {
        const std::string reason = runtime.values().LAST_API_KEY_ERROR;
        return fail(reason.empty() ? "没有找到可用的 API Key。" : reason);
    }
    out.ok = true;
    return out;
}

PreparedRoute prepare_route_for_model(ConversationRuntimeState& runtime, const std::string& model,
                                      const std::filesystem::path& brindle_program,
                                      const std::filesystem::path& media_program) {
    // Nothing is read or written for a home that is not the isolated one.
    try {
        assert_codex_isolation(runtime);
    } catch (const std::exception& e) {
        return PreparedRoute{.ok = false, .detail = e.what(), .reused = false, .base_url = {}};
    }
    ResolvedRequest resolved = resolve_route_request(runtime, model);
    if (!resolved.ok) return PreparedRoute{.ok = false, .detail = resolved.detail, .reused = false, .base_url = {}};
    resolved.request.brindle_program = brindle_program;
    resolved.request.media_program = media_program;
    return prepare_codex_route(runtime, resolved.request);
}

RoutePreparation::RoutePreparation(RuntimeStatePtr runtime, Prepare prepare) : shared_(std::make_shared<Shared>()) {
    if (!runtime) throw std::invalid_argument("a route preparation needs its conversation's runtime state");
    shared_->runtime = std::move(runtime);
    shared_->prepare = prepare ? std::move(prepare) : [](ConversationRuntimeState& state, const std::string& model) {
        return prepare_route_for_model(state, model);
    };
}

void RoutePreparation::schedule(const std::string& model, const std::string& reason) {
    std::uint64_t request = 0;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->retired) return;
        request = ++shared_->request_id;
        shared_->published = false;
        shared_->prepared_model.clear();
        shared_->error.clear();
    }
    // A thread of its own: a preparation may wait minutes for a bridge, and
    // the older requests' workers wait for the lock meanwhile; none of them
    // holds up the pool's jobs. The program's end cuts the bridge's wait
    // short (pavo_jobs::program_ending) and stops the workers still waiting
    // for the lock, so each returns and is joined.
    pavo_jobs::start_background(
        "Codex route preparation", [shared = shared_, request, model, reason] { run(shared, request, model, reason); },
        [shared = shared_] { shared->stop.ask(); });
}

void RoutePreparation::retire() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->retired = true;
        ++shared_->request_id; // a request still waiting finds itself outdated
        // What was prepared before is no one's route any more.
        shared_->prepared_model.clear();
        shared_->published = false;
    }
    // The preparation that runs holds this lock until it has ended.
    std::lock_guard ended(shared_->prepare_lock);
}

void RoutePreparation::run(const std::shared_ptr<Shared>& shared, std::uint64_t request, const std::string& model,
                           const std::string& reason) {
    std::unique_lock prepare_lock(shared->prepare_lock);
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(shared->mutex);
        if (request != shared->request_id) return; // a newer request prepares instead
        shared->running_ended = ended;
    }
    // The account service's requests end with a stop of the turn that waits.
    const billing_client::CancelRequestsOnThisThread cut_short(ended.get());
    PreparedRoute outcome;
    try {
        // Stopped: nothing is started any more, and the waiters hear so at once.
        outcome = shared->stop.asked()
                      ? PreparedRoute{.ok = false, .detail = "Codex 路由配置失败。", .reused = false, .base_url = {}}
                      : shared->prepare(*shared->runtime, model);
    } catch (const std::exception& e) {
        // An unexpected failure is still this request's outcome: waiters see it
        // instead of running into their time-out.
        outcome = PreparedRoute{
            .ok = false, .detail = std::string("Codex 路由配置失败：") + e.what(), .reused = false, .base_url = {}};
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "the failure is published and logged as the preparation's outcome");
        outcome = PreparedRoute{.ok = false, .detail = "Codex 路由配置失败。", .reused = false, .base_url = {}};
    }
    prepare_lock.unlock();
    {
        std::lock_guard lock(shared->mutex);
        if (request != shared->request_id) return;
        shared->prepared_model = outcome.ok ? model : "";
        shared->error = outcome.ok ? "" : (outcome.detail.empty() ? "Codex 路由配置失败。" : outcome.detail);
    }
    std::string entry = std::string("Codex route ") + (outcome.ok ? "prepared once" : "prepare failed") +
                        ": reason=" + reason + ", model=" + model;
    // What failed is the entry's point; a key in it is masked.
    if (!outcome.ok) entry += ", error=" + pavo_security::redact_sensitive_text(outcome.detail);
    // The entry is there before any waiter wakes to the outcome.
    runtime_log(entry);
    {
        std::lock_guard lock(shared->mutex);
        if (request != shared->request_id) return; // a newer request cleared the outcome meanwhile
        shared->published = true;
    }
    shared->published_cv.notify_all();
}

std::pair<bool, std::string> RoutePreparation::wait(const std::string& model, double timeout_seconds,
                                                    const std::function<bool()>& stopped) {
    std::unique_lock lock(shared_->mutex);
    if (!model.empty() && shared_->prepared_model == model) return {true, ""};
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout_seconds));
    // A stop is looked for every 50 ms: it comes from another thread that
    // knows nothing of this preparation.
    constexpr auto kStopLook = std::chrono::milliseconds(50);
    while (!shared_->published) {
        if (stopped && stopped()) {
            // The turn that asked is gone: its preparation ends too, and what
            // it would have prepared serves no later turn unasked.
            ++shared_->request_id;
            shared_->prepared_model.clear();
            if (shared_->running_ended) shared_->running_ended->store(true);
            return {false, std::string(ROUTE_WAIT_STOPPED_TEXT)};
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return {false, "等待 Codex 路由配置完成超时。"};
        const auto slice =
            stopped ? std::min<std::chrono::steady_clock::duration>(kStopLook, deadline - now) : deadline - now;
        shared_->published_cv.wait_for(lock, slice, [&] { return shared_->published; });
    }
    if (shared_->prepared_model == model) return {true, ""};
    return {false, shared_->error.empty() ? "当前模型的 Codex 路由尚未配置完成。" : shared_->error};
}

std::string RoutePreparation::prepared_model() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->prepared_model;
}

} // namespace pavo_runtime::codex_route
