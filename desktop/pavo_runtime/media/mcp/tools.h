// The catalogue of the eight media tools, in the order "tools/list" gives them.
#pragma once

#include "pavo_runtime/media/mcp/registry.h"

namespace pavo_runtime::media::mcp {

// Built once, on first use; never changes afterwards.
const ToolRegistry& media_tools();

} // namespace pavo_runtime::media::mcp
