// The music names the rest of the program uses: the provider contract, the
// Tencent MPS provider with its catalogue and configuration, the search for
// the audio in a gateway answer, and the Fun-Music provider with its
// configuration record and store.
#pragma once

#include "pavo_runtime/media/music_fun/fun_music_config.h"   // IWYU pragma: export
#include "pavo_runtime/media/music_fun/fun_music_provider.h" // IWYU pragma: export
#include "pavo_runtime/media/music_provider.h"               // IWYU pragma: export
#include "pavo_runtime/media/tencent_mps.h"                  // IWYU pragma: export
#include "pavo_runtime/media/tencent_mps_gateway.h"          // IWYU pragma: export
