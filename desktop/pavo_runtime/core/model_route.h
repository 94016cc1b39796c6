// The model route of the optional agents (OpenCode, Hermes): which key, base
// URL and model an agent's direct model requests use.
#pragma once

#include <string_view>

#include "pavo_runtime/core/agnes_provider.h"

namespace pavo_runtime::core {

// The credentials of the optional agents' model route: the Agnes key for
// the Agnes chat model, else the signed-in account's gateway key, else (signed
// out only) PAVO_/CUSTOM_/OPENAI_ API key and base URL variables. Failures are
// AgentRuntimeError with the user's message.
ModelCredentials direct_model_credentials(std::string_view model);

} // namespace pavo_runtime::core
