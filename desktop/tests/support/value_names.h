// The short names the tests are written with for paths and JSON values.
#pragma once

#include <filesystem>

#include "pavo_base/value.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
