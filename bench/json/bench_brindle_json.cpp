// Reading and writing provider records and the legacy config.json with brindle's
// engine, beside nlohmann-json parsing and dumping the same text (the baseline).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/multi_app_config.h"
#include "core/provider.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

using brindle::core::Provider;

Provider make_provider(int i) {
    std::string id = "provider-" + std::to_string(i);
    std::string text =
        R"J({"id":")J" + id + R"J(","name":"Provider )J" + std::to_string(i) +
        R"J( 中转","settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"https://relay)J" + std::to_string(i) +
        R"J(.example.com","ANTHROPIC_AUTH_TOKEN":"sk-)J" + std::string(40, 'x') +
        R"J(","ANTHROPIC_MODEL":"claude-sonnet-4-5"},"permissions":{"allow":["Bash(npm run test)","Read(*)"]},"temperature":0.7},)J"
        R"J("websiteUrl":"https://relay.example.com","category":"third_party","createdAt":1735689600000,"sortIndex":)J" +
        std::to_string(i) +
        R"J(,"notes":"line one\nline two","meta":{"commonConfigEnabled":true,"custom_endpoints":{"https://backup.example.com":)J"
        R"J({"url":"https://backup.example.com","addedAt":1735689600,"lastUsed":1735690000}},"usage_script":{"enabled":true,)J"
        R"J("language":"javascript","code":"({request:{url:\"{{baseUrl}}/usage\",method:\"GET\"}})","timeout":10,)J"
        R"J("templateType":"general","autoQueryInterval":5},"costMultiplier":"1.25","testConfig":{"enabled":true,"timeoutSecs":30},)J"
        R"J("proxyConfig":{"enabled":false,"proxyHost":"127.0.0.1","proxyPort":7890},"apiFormat":"anthropic",)J"
        R"J("codexChatReasoning":{"supportsThinking":true,"supportsEffort":true,"thinkingParam":"thinking","effortParam":"reasoning_effort",)J"
        R"J("effortValueMode":"passthrough","outputFormat":"reasoning_content"},"authBinding":{"source":"provider_config"}},)J"
        R"J("icon":"anthropic","iconColor":"#D97757","inFailoverQueue":)J" +
        (i % 2 ? "true" : "false") + "}";
    return *brindle::json::from_text<Provider>(text);
}

const std::vector<Provider>& providers() {
    static const std::vector<Provider> list = [] {
        std::vector<Provider> out;
        for (int i = 0; i < 1000; ++i) out.push_back(make_provider(i));
        return out;
    }();
    return list;
}

const std::string& providers_text() {
    static const std::string text = brindle::json::to_text(providers());
    return text;
}

// A legacy config.json of about 1 MB: provider sets of every tool, indented.
const std::string& config_text() {
    static const std::string text = [] {
        brindle::core::MultiAppConfig config;
        int i = 0;
        std::string out;
        while (out.size() < 1000 * 1000) {
            for (brindle::core::AppType app : brindle::core::kAllApps) {
                brindle::core::ProviderManager& manager = config.ensure_manager(app);
                Provider p = make_provider(i++);
                manager.current = p.id;
                manager.providers.insert_or_assign(p.id, p);
            }
            if (i % 60 == 0) out = brindle::json::to_pretty_text(config);
        }
        return out;
    }();
    return text;
}

void BM_Providers_Read_Brindle(benchmark::State& state) {
    const std::string& text = providers_text();
    for (auto _ : state) {
        auto list = brindle::json::from_text<std::vector<Provider>>(text);
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Providers_Read_BrindleValue(benchmark::State& state) {
    const std::string& text = providers_text();
    for (auto _ : state) {
        auto value = brindle::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Providers_Read_Nlohmann(benchmark::State& state) {
    const std::string& text = providers_text();
    for (auto _ : state) {
        auto value = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Providers_Write_Brindle(benchmark::State& state) {
    const auto& list = providers();
    for (auto _ : state) {
        std::string text = brindle::json::to_text(list);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * providers_text().size()));
}

void BM_Providers_Write_Nlohmann(benchmark::State& state) {
    auto value = nlohmann::ordered_json::parse(providers_text());
    for (auto _ : state) {
        std::string text = value.dump();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * providers_text().size()));
}

void BM_Config_Read_Brindle(benchmark::State& state) {
    const std::string& text = config_text();
    for (auto _ : state) {
        auto config = brindle::json::from_text<brindle::core::MultiAppConfig>(text);
        benchmark::DoNotOptimize(config);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Config_Read_Nlohmann(benchmark::State& state) {
    const std::string& text = config_text();
    for (auto _ : state) {
        auto value = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Config_Write_Brindle(benchmark::State& state) {
    auto config = *brindle::json::from_text<brindle::core::MultiAppConfig>(config_text());
    for (auto _ : state) {
        std::string text = brindle::json::to_pretty_text(config);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * config_text().size()));
}

void BM_Config_Write_Nlohmann(benchmark::State& state) {
    auto value = nlohmann::ordered_json::parse(config_text());
    for (auto _ : state) {
        std::string text = value.dump(2);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * config_text().size()));
}

} // namespace

BENCHMARK(BM_Providers_Read_Brindle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Providers_Read_BrindleValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Providers_Read_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Providers_Write_Brindle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Providers_Write_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Config_Read_Brindle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Config_Read_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Config_Write_Brindle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Config_Write_Nlohmann)->Unit(benchmark::kMillisecond);
