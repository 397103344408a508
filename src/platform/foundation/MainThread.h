#pragma once
// The main thread: the one place that says which thread it is, and the hand-over of work to it.
//
// The main thread is the thread of the QCoreApplication when one exists, else the process's initial
// thread. Both functions may be called from any thread.
#include <functional>

namespace vistrel {

bool isMainThread();

// Runs `fn` on the main thread, in the manner of a perform-on-main-thread call:
// - wait = true: on the main thread `fn` runs at once, inline; from another thread the call is
//   queued to the main loop and the caller blocks until `fn` has run. An exception thrown by `fn`
//   is rethrown to the waiting caller. If the application goes away before the call is delivered,
//   the caller is released without `fn` having run (and a line is logged).
// - wait = false: `fn` is queued to the main loop and runs on a later turn of it, also when the
//   caller is the main thread (so it never runs inside the caller's own work).
// Calls queued from one thread run in the order they were made. A blocking queued call is never
// made from the main thread.
// Without a QCoreApplication there is no main loop to hand the work to: `fn` runs at once on the
// calling thread.
void runOnMain(std::function<void()> fn, bool wait);

} // namespace vistrel
