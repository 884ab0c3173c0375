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
#include <memory>
#include <stop_token>
#include <utility>

#include "core/error.hpp"

namespace ostrel::python {

// Runs under the interpreter lock on a worker thread once the work is done:
// returns the value to set on the future (a new reference), or null with the
// exception to set on it pending.
using Delivery = std::function<PyObject*()>;

// How a task's outcome reaches Python: a value through `convert`, a failure
// through `raise`, which sets the exception of the module that started it
// (raise_failure for ostrel_core, raise_package_failure for ostrel._ext).
template <class T, class Convert>
Delivery deliver_result(Result<T> result, Convert convert, void (*raise)(const Error&)) {
    auto shared = std::make_shared<Result<T>>(std::move(result));
    return [shared, convert, raise]() -> PyObject* {
        if (!*shared) {
            raise(shared->error());
            return nullptr;
        }
        return convert(std::move(**shared));
    };
}

// The work, run on a worker thread without the interpreter lock. It must not
// touch Python objects; it returns how to deliver its outcome.
using Work = std::function<Delivery(std::stop_token)>;

// Starts `work` and returns the future (a new reference), or null with an
// exception set (no running event loop, say) when nothing was started.
PyObject* start_awaitable(Work work);

}  // namespace ostrel::python
