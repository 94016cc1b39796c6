// The UI dispatcher: hands work from any thread to the UI thread.
#pragma once

#include <functional>

#include "tk/handle.h"

namespace tk {

// Queues `fn` to run on the UI thread. Calls from one thread run in the order they
// were posted. Returns false (and drops `fn`) when no window is there to run it:
// before the interpreter exists or once it is being destroyed. Work still queued
// when the interpreter goes away is dropped, never run.
bool post(std::function<void()> fn);

// The same, but `fn` runs only if `widget` still exists when its turn comes.
bool post(const tk::Handle& widget, std::function<void()> fn);

// True when called on the UI thread.
bool on_ui_thread();

} // namespace tk
