// An agent for window tests that stands in for Codex: installed, started at
// once, every turn answered with nothing. A test derives from it and
// overrides only what it watches (the turn, the stop, the model).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "pavo_runtime/core/agent_provider.h"

namespace test_support {

class StandInAgent : public pavo_runtime::AgentProvider {
public:
    using AgentProvider::AgentProvider;
    std::string_view agent_id() const override { return "codex"; }
    std::string_view display_name() const override { return "Codex"; }
    bool is_installed() override { return true; }
    std::pair<bool, std::string> start() override { return {true, ""}; }
    void stop() override {}
    std::string create_or_restore_session(const std::string&) override { return "native"; }
    pavo_runtime::AgentResult send_message(const std::string&, const std::string&, const pavo_base::Value&,
                                           pavo_runtime::AgentEventCallback) override {
        return {true, "", ""};
    }
    bool abort(const std::string&) override { return true; }
    bool health_check() override { return true; }
    pavo_base::Dict get_runtime_info() override { return pavo_base::Dict(); }
};

} // namespace test_support
