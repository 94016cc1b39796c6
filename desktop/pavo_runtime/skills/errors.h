// The error kinds of the skill catalog and the skill store. Messages are
// English, start in lower case and have no final stop; not-found and
// invalid-argument failures use pavo_base::NotFoundError and ArgumentError.
#pragma once

#include "pavo_base/errors.h"

namespace pavo_runtime::skills {

// An approval gate of the installer refused (unknown licence, executable code).
class PermissionError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

// A file or folder the operation needs is not there; the text is its path.
class MissingFileError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

// A catalog, state or index file that is not UTF-8 JSON of the expected shape.
class CatalogFileError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

} // namespace pavo_runtime::skills
