// The short names the Hermes install steps are written in: paths, and the
// JSON records the steps pass their reports in.
#pragma once

#include <filesystem>

#include "pavo_base/value.h"

namespace pavo_runtime::installs::agents::hermes {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

} // namespace pavo_runtime::installs::agents::hermes
