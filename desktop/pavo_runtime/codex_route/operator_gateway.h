// The operator's model gateway as this process knows it.
//
// Read from the environment once, as the program starts (else as the process
// first prepares a route), and kept: every route of the process forwards to
// the same gateway and asks the same address for the group switch, whatever
// changes the environment later.
#pragma once

#include <string>

namespace pavo_runtime::codex_route {

struct OperatorGateway {
    // Where the bridge forwards an account's chat requests: the value of
    // PAVO_BRINDLE_SUB2API_BASE_URL when that is set (even empty), else the
    // operator's own model address; blanks and trailing "/" removed.
    std::string bridge_base;
    // Where the group switch is asked for: PAVO_SUB2API_SWITCH_URL when set
    // (even empty: no switch), else the operator's /switch-agent-group;
    // blanks removed.
    std::string switch_url;
};

// The setting, read on first use.
OperatorGateway operator_gateway();
// Reads the environment into the setting: the program's start-up, and a
// process that sets its environment after its start (a test that starts a
// gateway of its own) before it prepares a route.
void load_operator_gateway();

} // namespace pavo_runtime::codex_route
