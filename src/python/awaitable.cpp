#include "python/awaitable.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "core/platform/runtime.hpp"
#include "python/boundary.hpp"

namespace ostrel::python {
namespace {

constexpr unsigned kWorkerThreads = 4;
constexpr const char* kFaultPrefix = "ostrel task failed: ";
// How long interpreter exit waits for running tasks, which are asked to stop
// first; a task stuck in a call that cannot be stopped is left behind.
constexpr std::chrono::milliseconds kExitGrace{200};

// The process-wide pool, made by the first awaitable and stopped when the
// interpreter exits (before it finalises, so that no worker ever waits for
// the interpreter lock of an interpreter that is going away).
Runtime* the_runtime = nullptr;
bool exit_hook_registered = false;
// Set once the interpreter exits: from then on, workers leave Python alone.
std::atomic<bool> python_closing = false;

// In a child made by fork() the parent's workers do not exist: the child
// forgets that pool, without touching it (its lock may have been held at the
// fork), and starts its own on first use.
void forget_runtime_in_child() { the_runtime = nullptr; }

PyObject* stop_runtime(PyObject*, PyObject*) {
    python_closing = true;
    if (the_runtime) {
        Py_BEGIN_ALLOW_THREADS  // workers may need the lock to finish
            the_runtime->shutdown(kExitGrace);
        Py_END_ALLOW_THREADS
    }
    Py_RETURN_NONE;
}

PyMethodDef stop_runtime_method = {"_stop_ostrel_runtime", stop_runtime, METH_NOARGS, nullptr};

// Every worker keeps one thread state for its life, made when it starts, so
// that handing an outcome over never has to allocate one (which, with memory
// exhausted, would end the process).
void adopt_worker_thread() {
    if (python_closing || Py_IsFinalizing()) return;
    PyGILState_STATE state = PyGILState_Ensure();
    (void)state;  // never released: the state stays with the thread
    PyEval_SaveThread();
}

Runtime* runtime() {
    if (the_runtime) return the_runtime;
    if (!exit_hook_registered) {
        PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
        if (!atexit) return nullptr;
        PyRef hook = PyRef::steal(PyCFunction_New(&stop_runtime_method, nullptr));
        if (!hook) return nullptr;
        PyRef registered =
            PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
        if (!registered) return nullptr;
        if (pthread_atfork(nullptr, nullptr, forget_runtime_in_child) != 0) {
            PyErr_SetString(PyExc_RuntimeError, "could not register the fork handler");
            return nullptr;
        }
        exit_hook_registered = true;
    }
    // Lives as long as the process (in a forked child, it is forgotten).
    the_runtime = new Runtime(kWorkerThreads, adopt_worker_thread);
    return the_runtime;
}

// The exception for work that ended by a fault rather than a value or a failure.
PyObject* fault_type() {
    static PyObject* type = nullptr;
    if (!type) type = PyErr_NewException("ostrel_core.TaskFault", PyExc_Exception, nullptr);
    return type;
}

// What one awaitable shares between the caller's thread, the worker and the
// loop. Everything that handing the outcome over needs is made before the
// work runs, so that it still succeeds when memory has run out by then.
struct Call {
    // Strong references, dropped under the lock.
    PyObject* loop = nullptr;
    PyObject* context = nullptr;
    PyObject* future = nullptr;
    PyObject* schedule = nullptr;       // loop.call_soon_threadsafe
    PyObject* set_result = nullptr;     // future.set_result
    PyObject* set_exception = nullptr;  // future.set_exception
    PyObject* keywords = nullptr;       // {"context": None}
    // (completer, future, set_exception, a MemoryError): the outcome when no
    // other can be made.
    PyObject* out_of_memory = nullptr;

    // Makes the prepared objects; false with an exception set.
    bool prepare(PyObject* function) {
        schedule = PyObject_GetAttrString(loop, "call_soon_threadsafe");
        set_result = schedule ? PyObject_GetAttrString(future, "set_result") : nullptr;
        set_exception = set_result ? PyObject_GetAttrString(future, "set_exception") : nullptr;
        keywords = set_exception ? Py_BuildValue("{s:O}", "context", Py_None) : nullptr;
        PyRef error = PyRef::steal(keywords ? PyObject_CallNoArgs(PyExc_MemoryError) : nullptr);
        out_of_memory =
            error ? PyTuple_Pack(4, function, future, set_exception, error.get()) : nullptr;
        return out_of_memory != nullptr;
    }

    // Drops the references; the caller holds the interpreter lock.
    void release() {
        Py_CLEAR(loop);
        Py_CLEAR(context);
        Py_CLEAR(future);
        Py_CLEAR(schedule);
        Py_CLEAR(set_result);
        Py_CLEAR(set_exception);
        Py_CLEAR(keywords);
        Py_CLEAR(out_of_memory);
    }
};

// future.cancelled(), with a failure printed and read as "not cancelled".
bool is_cancelled(PyObject* future) {
    PyRef answer = PyRef::steal(PyObject_CallMethod(future, "cancelled", nullptr));
    if (!answer) {
        PyErr_PrintEx(1);
        return false;
    }
    int truth = PyObject_IsTrue(answer.get());
    if (truth < 0) {
        PyErr_PrintEx(1);
        return false;
    }
    return truth == 1;
}

// Done-callback of the future: a cancelled future stops the work.
PyObject* on_future_done(PyObject* capsule, PyObject* future) {
    auto* stop = static_cast<std::stop_source*>(PyCapsule_GetPointer(capsule, "ostrel.stop"));
    if (stop && is_cancelled(future)) stop->request_stop();
    Py_RETURN_NONE;
}

void free_stop_source(PyObject* capsule) {
    delete static_cast<std::stop_source*>(PyCapsule_GetPointer(capsule, "ostrel.stop"));
}

PyMethodDef on_future_done_method = {"_on_future_done", on_future_done, METH_O, nullptr};

// Runs on the loop's thread: completes the future unless it was cancelled in
// the meantime. completer(future, method, value)
PyObject* complete(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 3) {
        PyErr_SetString(PyExc_TypeError, "completer takes 3 arguments");
        return nullptr;
    }
    PyRef cancelled = PyRef::steal(PyObject_CallMethod(args[0], "cancelled", nullptr));
    if (!cancelled) return nullptr;
    int truth = PyObject_IsTrue(cancelled.get());
    if (truth < 0) return nullptr;
    if (truth) Py_RETURN_NONE;
    return PyObject_CallOneArg(args[1], args[2]);
}

PyMethodDef completer_method = {
    "_complete_future", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(complete)),
    METH_FASTCALL, nullptr};

PyObject* completer() {
    static PyObject* function = nullptr;
    if (!function) function = PyCFunction_New(&completer_method, nullptr);
    return function;
}

// Waits between attempts to hand over an outcome while memory is exhausted.
constexpr std::chrono::milliseconds kRetryPause{10};

// On the worker, holding the lock: hand the outcome to the loop's thread. The
// delivery is consumed (and what it holds freed) before anything is scheduled.
void deliver(Call& call, Delivery delivery) {
    if (is_cancelled(call.future)) return;
    PyObject* value = nullptr;
    try {
        value = delivery();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    PyObject* method = call.set_result;
    if (!value) {
        method = call.set_exception;
        value = PyErr_GetRaisedException();
    }
    delivery = nullptr;
    PyRef held = PyRef::steal(value);
    PyRef packed =
        PyRef::steal(value ? PyTuple_Pack(4, completer(), call.future, method, value) : nullptr);
    PyObject* args = packed ? packed.get() : call.out_of_memory;
    for (;;) {
        if (PyRef::steal(PyObject_Call(call.schedule, args, call.keywords))) return;
        if (!PyErr_ExceptionMatches(PyExc_MemoryError)) {
            PyErr_PrintEx(1);  // the loop is closed, say: the future will never complete
            return;
        }
        // Give back what can be given back, then try with the prepared
        // MemoryError until the memory comes back or the interpreter exits.
        PyErr_Clear();
        packed = PyRef();
        held = PyRef();
        args = call.out_of_memory;
        if (python_closing) return;
        Py_BEGIN_ALLOW_THREADS std::this_thread::sleep_for(kRetryPause);
        Py_END_ALLOW_THREADS
    }
}

// The outcome of work that ran out of memory: MemoryError, made without memory.
PyObject* deliver_out_of_memory() { return PyErr_NoMemory(); }

Delivery fault_delivery(const char* what) {
    try {
        return [text = std::string(what ? what : "unknown error")]() -> PyObject* {
            if (PyObject* type = fault_type()) {
                PyErr_SetString(type, (kFaultPrefix + text).c_str());
            }
            return nullptr;
        };
    } catch (const std::bad_alloc&) {
        return deliver_out_of_memory;
    }
}

void run_on_worker(const std::shared_ptr<Call>& call, const Work& work, std::stop_token stop) {
    Delivery delivery;
    try {
        delivery = work(stop);
    } catch (const std::bad_alloc&) {
        delivery = deliver_out_of_memory;
    } catch (const std::exception& e) {
        delivery = fault_delivery(e.what());
    } catch (...) {
        delivery = fault_delivery(nullptr);
    }
    // An interpreter that is going away cannot take the lock again: leave the
    // references to it.
    if (python_closing || Py_IsFinalizing()) return;
    PyGILState_STATE lock = PyGILState_Ensure();
    if (!stop.stop_requested()) {
        deliver(*call, std::move(delivery));
    } else {
        delivery = nullptr;  // its captured result may hold Python-free state only
    }
    call->release();
    PyGILState_Release(lock);
}

}  // namespace

PyObject* start_awaitable(Work work) {
    PyRef asyncio = PyRef::steal(PyImport_ImportModule("asyncio"));
    if (!asyncio) return nullptr;
    PyRef loop = PyRef::steal(PyObject_CallMethod(asyncio.get(), "get_running_loop", nullptr));
    if (!loop) return nullptr;
    PyRef contextvars = PyRef::steal(PyImport_ImportModule("contextvars"));
    if (!contextvars) return nullptr;
    PyRef context = PyRef::steal(PyObject_CallMethod(contextvars.get(), "copy_context", nullptr));
    if (!context) return nullptr;

    auto stop = std::make_unique<std::stop_source>();
    PyRef future = PyRef::steal(PyObject_CallMethod(loop.get(), "create_future", nullptr));
    if (!future) return nullptr;
    std::stop_source signal = *stop;
    PyRef capsule = PyRef::steal(PyCapsule_New(stop.get(), "ostrel.stop", free_stop_source));
    if (!capsule) return nullptr;
    stop.release();
    PyRef callback = PyRef::steal(PyCFunction_New(&on_future_done_method, capsule.get()));
    if (!callback) return nullptr;
    if (!PyRef::steal(PyObject_CallMethod(future.get(), "add_done_callback", "O", callback.get())))
        return nullptr;

    Runtime* pool = runtime();
    if (!pool) return nullptr;
    PyObject* function = completer();
    if (!function) return nullptr;
    auto call = std::make_shared<Call>();
    call->loop = loop.release();
    call->context = context.release();
    call->future = Py_NewRef(future.get());
    if (!call->prepare(function)) {
        call->release();
        return nullptr;
    }
    // The done-callback's signal is the task's own stop source.
    pool->spawn(
        [call, work = std::move(work)](std::stop_token token) { run_on_worker(call, work, token); },
        signal);
    return future.release();
}

}  // namespace ostrel::python
