// The names the Codex tests are written with.
#pragma once

#include <filesystem>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"
#include "testing/http_server.h"

namespace pavo_runtime::codex {}
namespace pavo_runtime::codex_route {}

namespace fs = std::filesystem;
namespace ca = pavo_runtime::codex;
namespace cr = pavo_runtime::codex_route;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_state::AccountState;
using pavo_state::ActivityRow;
using pavo_state::Message;
using pavo_state::MessageRef;
using testing_support::HttpServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;
