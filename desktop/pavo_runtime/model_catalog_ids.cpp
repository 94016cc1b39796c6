#include "pavo_runtime/model_catalog_ids.h"

namespace pavo_runtime {

// The catalog's categories in order: "全模态" then "推理".
// TODO(integration): read these from the model catalog module once it exists.
std::vector<std::string> catalog_model_ids() {
    return {"glm-5.3-flash",   "agnes-3.0-flash", "doubao-seed-2-1-pro-260628", "doubao-seed-2-1-turbo-260628",
            "qwen3.8-max",     "qwen3.8-flash",   "mimo-v2.6-flash",            "deepseek-v4-pro",
            "deepseek-flash",  "mimo-v2.6-pro",   "mimo-v2.6-pro-ultraspeed",   "glm-5.3",
            "kimi-k3",         "kimi-k2.6",       "kimi-k2.7-code"};
}

}  // namespace pavo_runtime
