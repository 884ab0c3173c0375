// Long operations as asyncio futures.
//
// The call returns at once with a future of the running event loop; the work
// runs on a process-wide pool of worker threads without the interpreter lock,
// and its outcome goes back to the loop's own thread, which completes the
// future. Cancelling the future asks the work to stop at its next file
// operation; a cancelled future never receives a result.
#pragma once

#include "python/py_ref.hpp"

#include <functional>
#include <stop_token>

namespace ostrel::python {

// Runs under the interpreter lock on a worker thread once the work is done:
// returns the value to set on the future (a new reference), or null with the
// exception to set on it pending.
using Delivery = std::function<PyObject*()>;

// The work, run on a worker thread without the interpreter lock. It must not
// touch Python objects; it returns how to deliver its outcome.
using Work = std::function<Delivery(std::stop_token)>;

// Starts `work` and returns the future (a new reference), or null with an
// exception set (no running event loop, say) when nothing was started.
PyObject* start_awaitable(Work work);

}  // namespace ostrel::python
