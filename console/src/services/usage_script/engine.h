// The two evaluations of a usage script on a fresh JavaScript engine each: the
// request it describes (as JSON text), and its extractor's result for a reply
// body (as a JSON value). The engine gets no globals of ours, so a script can
// reach neither the network nor files. Each evaluation stops at its time limit
// (a script that loops forever fails instead of hanging its command) and once it
// has made the process grow by more than 256 MiB.
//
// The engine lives in a module of its own (libbrindle_js.so, with SpiderMonkey
// behind it), opened on the first evaluation, so that commands which run no
// script never load it.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "json/value.h"
#include "services/usage_script/checks.h"

namespace brindle::services::usage_script {

inline constexpr std::chrono::milliseconds kDefaultScriptLimit{10000};

std::expected<std::string, Localized> run_request_phase(const std::string& script,
                                                        std::chrono::milliseconds limit = kDefaultScriptLimit);
std::expected<json::Value, Localized> run_extractor_phase(const std::string& script, const std::string& body,
                                                          std::chrono::milliseconds limit = kDefaultScriptLimit);

// Where the engine module is looked for, in order: lib/brindle/ beside the
// program's bin/ folder, the program's own folder, and the build's output folder.
std::vector<std::filesystem::path> engine_module_candidates();
// Why the engine module cannot be used when taken from the first of
// `candidates` that exists; empty when it can.
std::string engine_module_problem(const std::vector<std::filesystem::path>& candidates);

} // namespace brindle::services::usage_script
