// The chat model ids of the model catalog, in catalog order, as the reasoning
// capability table reads them once while it is built.
#pragma once

#include <string>
#include <vector>

namespace pavo_runtime {

std::vector<std::string> catalog_model_ids();

}  // namespace pavo_runtime
