// An agent that stands in for a real one: installed, started at once, every
// turn answered with nothing. By default it is Codex, for the window tests; a
// runtime test gives it the id (and name) of the place it fills beside the
// agent under test. A test derives from it and overrides only what it watches
// (the turn, the stop, the model).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "pavo_runtime/core/agent_provider.h"

namespace test_support {

class StandInAgent : public pavo_runtime::core::AgentProvider {
public:
    explicit StandInAgent(pavo_runtime::core::ConversationApp& app) : StandInAgent(app, "codex", "Codex") {}
    StandInAgent(pavo_runtime::core::ConversationApp& app, std::string id, std::string name)
        : AgentProvider(app), id_(std::move(id)), name_(std::move(name)) {}
    // Named by its id.
    StandInAgent(pavo_runtime::core::ConversationApp& app, const std::string& id) : StandInAgent(app, id, id) {}
    std::string_view agent_id() const override { return id_; }
    std::string_view display_name() const override { return name_; }
    bool is_installed() override { return true; }
    std::pair<bool, std::string> start(const pavo_runtime::core::TurnContext&) override { return {true, ""}; }
    void stop() override {}
    std::string create_or_restore_session(const std::string&, const pavo_runtime::core::TurnContext&) override {
        return "native";
    }
    pavo_runtime::core::AgentResult send_message(const std::string&, const std::string&,
                                                 const pavo_runtime::core::TurnRequest&,
                                                 pavo_runtime::core::AgentEventCallback) override {
        return {true, "", ""};
    }
    bool abort(const std::string&) override { return true; }
    bool health_check() override { return true; }
    pavo_runtime::core::AgentRuntimeInfo get_runtime_info() override {
        return {.agent_id = id_, .display_name = name_};
    }

private:
    std::string id_, name_;
};

} // namespace test_support
