// The temporary folders, homes and files of the tests, under the short names
// the tests are written with.
#pragma once

#include <filesystem>

#include "testing/temp_env.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::TempHome;
using testing_support::write_file;
