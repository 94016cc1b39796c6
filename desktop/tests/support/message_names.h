// The short names the tests of conversations and their messages are written
// with: paths, the JSON values and the stored messages.
#pragma once

#include "pavo_state/refs.h"
#include "tests/support/value_names.h"

using pavo_state::Message;
using pavo_state::MessageRef;
