// The runtime's error for what the user can act on, below every part that
// raises it (the providers, the conversations' host).
#pragma once

#include "pavo_base/errors.h"

namespace pavo_runtime::core {

// A start-up or protocol failure the user can act on; what() is the whole message.
class AgentRuntimeError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

} // namespace pavo_runtime::core
