// The download of one skill of the store, whatever its kind: the two tool
// skills (their Git repository, then their installer), an outside file
// (store_asset.h), or a Git repository (store_install.h).
#pragma once

#include "pavo_base/value.h"
#include "pavo_runtime/skills/store_install.h"

namespace pavo_runtime::skills {

DownloadResult download_skill(const StoreSettings& store, const pavo_base::Dict& skill,
                              const LineCallback& on_line = {}, bool update = false, const RunWatch& stop = {});

} // namespace pavo_runtime::skills
