// The names the skill catalog and skill store tests are written with.
#pragma once

#include <filesystem>

#include "pavo_base/value.h"
#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
