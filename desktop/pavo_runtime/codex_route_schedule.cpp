#include "pavo_runtime/codex_route_schedule.h"

#include <chrono>

#include "pavo_base/text.h"
#include "pavo_base/value.h"
#include "pavo_runtime/agent_http.h"
#include "pavo_runtime/conversation_state.h"
#include "pavo_runtime/runtime_log.h"

namespace pavo_runtime::codex_route {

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
    // "sk-" alone, or followed by a blank and a comment, is no key: a key is the
    // prefix and its run of key characters, nothing else.
    if (text.starts_with("sk-")) {
        const std::size_t run = key_run(text, 3);
        return run > 0 ? std::string(text.substr(0, 3 + run)) : std::string();
    }
    for (std::size_t at = text.find("sk-"); at != std::string_view::npos; at = text.find("sk-", at + 1)) {
        const std::size_t run = key_run(text, at + 3);
        if (run >= 20) return std::string(text.substr(at, 3 + run));
    }
    return "";
}

RouteRequest resolve_route_request(const std::string& model) {
    const pavo_base::Dict credentials = direct_model_credentials(pavo_base::Value(model));
    auto text = [&](const char* name) {
        const auto v = credentials.get(name);
        return v.is_string() ? v.as_string() : std::string();
    };
    return RouteRequest{.model = model, .key = extract_sk(text("api_key")), .base_url = text("base_url")};
}

RoutePreparation::RoutePreparation(Prepare prepare) : shared_(std::make_shared<Shared>()) {
    shared_->prepare = prepare ? std::move(prepare) : [](const std::string& model) {
        return prepare_codex_route(resolve_route_request(model));
    };
}

void RoutePreparation::schedule(const std::string& model, const std::string& reason) {
    std::uint64_t request = 0;
    {
        std::lock_guard lock(shared_->mutex);
        request = ++shared_->request_id;
        shared_->published = false;
        shared_->prepared_model.clear();
        shared_->error.clear();
    }
    start_worker([shared = shared_, request, model, reason] { run(shared, request, model, reason); }).detach();
}

void RoutePreparation::run(const std::shared_ptr<Shared>& shared, std::uint64_t request, const std::string& model,
                           const std::string& reason) {
    std::unique_lock prepare_lock(shared->prepare_lock);
    {
        std::lock_guard lock(shared->mutex);
        if (request != shared->request_id) return; // a newer request prepares instead
    }
    PreparedRoute outcome;
    try {
        outcome = shared->prepare(model);
    } catch (const std::exception& e) {
        // An unexpected failure is still this request's outcome: waiters see it
        // instead of running into their time-out.
        outcome = PreparedRoute{
            .ok = false, .detail = std::string("Codex 路由配置失败：") + e.what(), .reused = false, .base_url = {}};
    } catch (...) {
        outcome = PreparedRoute{.ok = false, .detail = "Codex 路由配置失败。", .reused = false, .base_url = {}};
    }
    prepare_lock.unlock();
    {
        std::lock_guard lock(shared->mutex);
        if (request != shared->request_id) return;
        shared->prepared_model = outcome.ok ? model : "";
        shared->error = outcome.ok ? "" : (outcome.detail.empty() ? "Codex 路由配置失败。" : outcome.detail);
        shared->published = true;
    }
    runtime_log(std::string("Codex route ") + (outcome.ok ? "prepared once" : "prepare failed") + ": reason=" + reason +
                ", model=" + model);
    shared->published_cv.notify_all();
}

std::pair<bool, std::string> RoutePreparation::wait(const std::string& model, double timeout_seconds) {
    std::unique_lock lock(shared_->mutex);
    if (!model.empty() && shared_->prepared_model == model) return {true, ""};
    const auto limit = std::chrono::duration<double>(timeout_seconds);
    if (!shared_->published_cv.wait_for(lock, limit, [&] { return shared_->published; }))
        return {false, "等待 Codex 路由配置完成超时。"};
    if (shared_->prepared_model == model) return {true, ""};
    return {false, shared_->error.empty() ? "当前模型的 Codex 路由尚未配置完成。" : shared_->error};
}

std::string RoutePreparation::prepared_model() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->prepared_model;
}

} // namespace pavo_runtime::codex_route
