#include "proxy/request/thinking_optimizer.h"

#include <string>

#include "proxy/wire/text_case.h"

namespace brindle::proxy::request::thinking_optimizer {

using wire::unicode_lower;

void add_anthropic_beta(json::Value& body, std::string_view beta) {
    if (!body.is_object()) return;
    json::Value* list = body.find("anthropic_beta");
    if (list && list->is_array()) {
        for (const auto& e : list->as_array())
            if (e.is_string() && e.as_string() == beta) return;
        list->as_array().push_back(json::Value(std::string(beta)));
        return;
    }
    body["anthropic_beta"] = json::Value::array({json::Value(std::string(beta))});
}

void optimize_thinking(json::Value& body, const core::OptimizerConfig& config) {
    if (!config.thinking_optimizer || !body.is_object()) return;
    const json::Value* model = body.find("model");
    if (!model || !model->is_string()) return;
    std::string lower = unicode_lower(model->as_string());
    if (lower.find("haiku") != std::string::npos) return;

    if (lower.find("opus-4-6") != std::string::npos || lower.find("sonnet-4-6") != std::string::npos) {
        body["thinking"] = json::Value::object({{"type", json::Value("adaptive")}});
        body["output_config"] = json::Value::object({{"effort", json::Value("max")}});
        add_anthropic_beta(body, kAdaptiveBeta);
        return;
    }

    std::uint64_t max_tokens = kDefaultMaxTokens;
    if (const json::Value* m = body.find("max_tokens"); m && m->is_u64()) max_tokens = m->as_u64();
    std::uint64_t budget = max_tokens == 0 ? 0 : max_tokens - 1;

    json::Value* thinking = body.find("thinking");
    const json::Value* type = thinking && thinking->is_object() ? thinking->find("type") : nullptr;
    if (type && type->is_string() && type->as_string() == "enabled") {
        const json::Value* current = thinking->find("budget_tokens");
        std::uint64_t have = current && current->is_u64() ? current->as_u64() : 0;
        if (have < budget) (*thinking)["budget_tokens"] = json::Value(static_cast<unsigned long long>(budget));
    } else if (type && type->is_string() && type->as_string() != "disabled") {
        // Another explicit mode (adaptive, ...) is the client's choice.
    } else {
        body["thinking"] =
            json::Value::object({{"type", json::Value("enabled")},
                                 {"budget_tokens", json::Value(static_cast<unsigned long long>(budget))}});
    }
    add_anthropic_beta(body, kInterleavedBeta);
}

} // namespace brindle::proxy::request::thinking_optimizer
