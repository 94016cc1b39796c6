// The desktop program's side of its own, isolated `brindle` instance.
//
// The Codex route runs `brindle` as a local bridge for models that only speak
// Chat Completions upstream. This module locates the bridge's folders and its
// brindle.db, keeps the program's managed Codex provider rows in that database
// in step with the signed-in account (key, model, upstream base URL), makes a
// provider current, reports masked diagnostics and clears credentials again.
// A personal brindle installation (~/.brindle, $BRINDLE_CONFIG_DIR of the
// program's own environment) is never looked at.
//
// Keys leave this module only as `key_fingerprint`. Every database operation
// opens its own connection and closes it before it returns; writers take the
// write lock with BEGIN IMMEDIATE before they read what they change.
#pragma once

// One header a concern; this one gathers them for the callers that use several.
#include "pavo_runtime/bridge/brindle_folders.h"  // the bridge's folders and database
#include "pavo_runtime/bridge/current_provider.h" // the current provider, diagnostics
#include "pavo_runtime/bridge/key_fingerprint.h"  // keys named without being shown
#include "pavo_runtime/bridge/managed_provider.h" // the program's rows, the refusal
#include "pavo_runtime/bridge/provider_sync.h"    // rows kept in step with the account
#include "pavo_runtime/bridge/provider_toml.h"    // the rows' Codex configuration text
#include "pavo_runtime/bridge/sign_out.h"         // keys wiped on signing out
#include "pavo_runtime/bridge/takeover_listeners.h"
