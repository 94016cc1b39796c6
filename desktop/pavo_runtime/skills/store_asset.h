// One official file of an outside service as a skill: fetched over HTTPS only
// (redirects too), at most 50 MiB, stored byte for byte beside a SOURCE.json
// that records where it came from. It is never run or unpacked.
#pragma once

#include <string>

#include "pavo_base/value.h"
#include "pavo_runtime/skills/store_install.h"

namespace pavo_runtime::skills {

inline constexpr std::uint64_t MAX_EXTERNAL_ASSET_BYTES = 52428800;

// Verified against the store's CA bundle (the system's when it names none).
DownloadResult download_external_asset(const StoreSettings& store, const pavo_base::Dict& skill,
                                       const LineCallback& on_line = {}, bool update = false);
// The cleaned name the file is stored under.
std::string external_asset_file_name(const pavo_base::Dict& skill);

} // namespace pavo_runtime::skills
