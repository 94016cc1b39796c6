// The short names the self-update cases are written in.
#pragma once

#include <filesystem>

#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using testing_support::HttpServer;
using testing_support::read_file;
using testing_support::ScriptedResponse;
using testing_support::write_file;
