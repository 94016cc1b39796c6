// Unified durable artifact models, storage, and registry.
//
// The front of the artifact store: everything a producer needs.
//   models.h     Artifact, the record of one produced file, and its validation
//   migrations.h the layout of artifacts.db
//   registry.h   ArtifactRegistry, the SQLite index of the records
//   storage.h    atomic_bytes_write / atomic_json_write and ArtifactStorage
#pragma once

#include "pavo_artifacts/models.h"
#include "pavo_artifacts/registry.h"
#include "pavo_artifacts/storage.h"
