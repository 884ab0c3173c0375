#include "python/awaitable.hpp"

#include <memory>
#include <string>

#include "core/platform/runtime.hpp"
#include "python/boundary.hpp"

namespace ostrel::python {
namespace {

constexpr unsigned kWorkerThreads = 4;
constexpr const char* kFaultPrefix = "ostrel task failed: ";

// The process-wide pool, made by the first awaitable and stopped when the
// interpreter exits (before it finalises, so that no worker ever waits for
// the interpreter lock of an interpreter that is going away).
Runtime* the_runtime = nullptr;

PyObject* stop_runtime(PyObject*, PyObject*) {
    if (the_runtime) {
        Py_BEGIN_ALLOW_THREADS  // workers may need the lock to finish
            the_runtime->shutdown();
        Py_END_ALLOW_THREADS
    }
    Py_RETURN_NONE;
}

PyMethodDef stop_runtime_method = {"_stop_ostrel_runtime", stop_runtime, METH_NOARGS, nullptr};

Runtime* runtime() {
    if (the_runtime) return the_runtime;
    PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return nullptr;
    PyRef hook = PyRef::steal(PyCFunction_New(&stop_runtime_method, nullptr));
    if (!hook) return nullptr;
    PyRef registered = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
    if (!registered) return nullptr;
    the_runtime = new Runtime(kWorkerThreads);  // lives as long as the process
    return the_runtime;
}

// The exception for work that ended by a fault rather than a value or a failure.
PyObject* fault_type() {
    static PyObject* type = nullptr;
    if (!type) type = PyErr_NewException("ostrel_core.TaskFault", PyExc_Exception, nullptr);
    return type;
}

// What one awaitable shares between the caller's thread, the worker and the loop.
struct Call {
    PyObject* loop = nullptr;  // strong references, dropped under the lock
    PyObject* context = nullptr;
    PyObject* future = nullptr;

    // Drops the references; the caller holds the interpreter lock.
    void release() {
        Py_CLEAR(loop);
        Py_CLEAR(context);
        Py_CLEAR(future);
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

// On the worker, holding the lock: hand the outcome to the loop's thread.
void deliver(Call& call, const Delivery& delivery) {
    if (is_cancelled(call.future)) return;
    PyRef value = PyRef::steal(delivery());
    const char* method_name = "set_result";
    if (!value) {
        method_name = "set_exception";
        value = PyRef::steal(PyErr_GetRaisedException());
    }
    PyRef method = PyRef::steal(PyObject_GetAttrString(call.future, method_name));
    PyRef schedule = PyRef::steal(PyObject_GetAttrString(call.loop, "call_soon_threadsafe"));
    PyObject* function = completer();
    PyRef args =
        PyRef::steal(method && schedule && function && value
                         ? PyTuple_Pack(4, function, call.future, method.get(), value.get())
                         : nullptr);
    PyRef kwargs = PyRef::steal(args ? Py_BuildValue("{s:O}", "context", Py_None) : nullptr);
    if (!kwargs || !PyRef::steal(PyObject_Call(schedule.get(), args.get(), kwargs.get()))) {
        // The loop is closed, say: the future will never complete.
        PyErr_PrintEx(1);
    }
}

Delivery fault_delivery(std::string text) {
    return [text = std::move(text)]() -> PyObject* {
        if (PyObject* type = fault_type()) {
            PyErr_SetString(
                type,
                (kFaultPrefix + (text.empty() ? std::string("unknown error") : text)).c_str());
        }
        return nullptr;
    };
}

void run_on_worker(const std::shared_ptr<Call>& call, const Work& work, std::stop_token stop) {
    Delivery delivery;
    try {
        delivery = work(stop);
    } catch (const std::exception& e) {
        delivery = fault_delivery(e.what());
    } catch (...) {
        delivery = fault_delivery({});
    }
    // An interpreter that is going away cannot take the lock again: leave the
    // references to it.
    if (Py_IsFinalizing()) return;
    PyGILState_STATE lock = PyGILState_Ensure();
    if (!stop.stop_requested()) {
        try {
            deliver(*call, delivery);
        } catch (...) {
            PyErr_Clear();
        }
    }
    call->release();
    delivery = nullptr;  // its captured result may hold Python-free state only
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
    auto call = std::make_shared<Call>();
    call->loop = loop.release();
    call->context = context.release();
    call->future = Py_NewRef(future.get());
    // The done-callback's signal is the task's own stop source.
    pool->spawn(
        [call, work = std::move(work)](std::stop_token token) { run_on_worker(call, work, token); },
        signal);
    return future.release();
}

}  // namespace ostrel::python
