// The music names the rest of the program uses: the provider contract, the
// Tencent MPS provider with its catalogue and configuration, and the search
// for the audio in a gateway answer.
#pragma once

#include "pavo_runtime/media/music_provider.h"      // IWYU pragma: export
#include "pavo_runtime/media/tencent_mps.h"         // IWYU pragma: export
#include "pavo_runtime/media/tencent_mps_gateway.h" // IWYU pragma: export
