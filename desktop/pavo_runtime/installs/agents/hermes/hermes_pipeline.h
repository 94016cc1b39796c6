// The Hermes install from start to end, on the install dialog's worker thread:
//
//   installer script (0.01–0.05) → its Sync-EnvPath patch → uv (0.05–0.1) →
//   Python 3.11 (0.1–0.2) → Git (0.27) → Node.js (0.29–0.34) → source snapshot
//   of the pinned commit (0.34–0.48) → virtual environment (0.49–0.58) → the
//   installer's three stages (0.58–0.98) → API dependency (0.982) → Runs API
//   check (0.985) → start check (0.99) → current.json (1.0).
//
// Every version lives in <agents>/hermes/cn/<commit 12>; the run records the
// downloads of its tool and source steps in one download-chain log
// ("hermes-download-chain-<stamp>.json" in the install-log folder) with the
// SHA-256 of the installer script and of the source snapshot, which have no
// published digest. current.json is written last, only after the new
// executable passed its start check; until then whatever starts Hermes keeps
// the previous version.
//
// A failure or a cancel between uv and the last stage removes the new version
// folder (unless it is the active one) and ends with the log's path; every
// step stops its own children and removes its own staging folders.
#pragma once

#include "pavo_base/value.h"

namespace pavo_runtime::installs::agents {
class InstallJob;
}

namespace pavo_runtime::installs::agents::hermes {

// Installs or updates Hermes; returns the new manifest (also current.json).
// Without the stages' interpreter it ends at once with the text that names
// the setting (nothing downloaded).
// Raises InstallError ("Hermes 安装失败。\n完整下载链日志：<log>" for the guarded
// steps, the steps' own texts before and after them) or InstallCancelled.
pavo_base::Dict install_hermes(InstallJob& job);

} // namespace pavo_runtime::installs::agents::hermes
