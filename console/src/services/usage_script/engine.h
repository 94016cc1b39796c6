// The two evaluations of a usage script on a fresh JavaScript engine each: the
// request it describes (as JSON text), and its extractor's result for a reply
// body (as a JSON value). The engine gets no globals of ours, so a script can
// reach neither the network nor files. Each evaluation stops at its time limit
// (a script that loops forever fails instead of hanging its command) and runs
// under the engine's default heap cap.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "json/value.h"
#include "services/usage_script/checks.h"

namespace brindle::services::usage_script {

inline constexpr std::chrono::milliseconds kDefaultScriptLimit{10000};

std::expected<std::string, Localized> run_request_phase(const std::string& script,
                                                        std::chrono::milliseconds limit = kDefaultScriptLimit);
std::expected<json::Value, Localized> run_extractor_phase(const std::string& script, const std::string& body,
                                                          std::chrono::milliseconds limit = kDefaultScriptLimit);

} // namespace brindle::services::usage_script
