// run_shell(args, capture): the `ostrel` shell command, run inside this process.
//
// The command runs on a thread of its own, without the interpreter lock,
// while the calling thread looks for signals every few tens of milliseconds:
// Ctrl-C stops the command through its stop token and the call returns the
// interrupted status instead of raising KeyboardInterrupt.
#include <fcntl.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cli/shell/shell.hpp"
#include "python/arguments.hpp"
#include "python/boundary.hpp"
#include "python/extension_parts.hpp"

namespace ostrel::python {
namespace {

constexpr std::array<const char*, 2> kNames = {"args", "capture"};
constexpr Parameters kParameters{"run_shell()", kNames};

// How often the calling thread looks for signals while the command runs.
constexpr auto kSignalPoll = std::chrono::milliseconds(20);
// How long a stopped command may take to end before it is left to itself:
// one blocked in a system call (a write to a full pipe) may never end. The
// command loops look at the stop token far more often than this.
constexpr auto kStopGrace = std::chrono::milliseconds(50);

// One run of the shell command, shared with its thread so that the thread
// can outlive the call when it has to be left behind.
struct ShellRun {
    std::vector<std::string> args;
    std::unique_ptr<cli::OutputSink> out;
    std::unique_ptr<cli::OutputSink> err;
    std::stop_source stop;
    cli::ExitStatus status = cli::ExitStatus::failure;

    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;

    void run() {
        cli::ExitStatus result = cli::run_shell(args, *out, *err, stop.get_token());
        std::lock_guard lock(mutex);
        status = result;
        ended = true;
        ended_signal.notify_all();
    }

    // Waits without the interpreter lock; true once the command has ended.
    bool wait_for(std::chrono::milliseconds timeout) {
        bool done = false;
        Py_BEGIN_ALLOW_THREADS std::unique_lock lock(mutex);
        done = ended_signal.wait_for(lock, timeout, [this] { return ended; });
        Py_END_ALLOW_THREADS return done;
    }
};

// Captured text as str; bytes that are not UTF-8 (a path, say) survive as surrogates.
PyObject* text_of(const cli::OutputSink& sink) {
    std::string text = static_cast<const cli::StringOutputSink&>(sink).text();
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                "surrogateescape");
}

PyObject* result(cli::ExitStatus status, PyObject* out, PyObject* err) {
    return Py_BuildValue("(iOO)", static_cast<int>(status), out, err);
}

// (status, out, err) with the texts that `captured` holds, or None for both.
PyObject* outcome(cli::ExitStatus status, const ShellRun* captured) {
    if (captured == nullptr) return result(status, Py_None, Py_None);
    PyRef out_text = PyRef::steal(text_of(*captured->out));
    PyRef err_text = PyRef::steal(text_of(*captured->err));
    if (!out_text || !err_text) return nullptr;
    return result(status, out_text.get(), err_text.get());
}

// With file descriptor 1 closed, a file the command opens could take its
// number and receive the report: the command does not run at all.
bool standard_output_is_open() { return ::fcntl(1, F_GETFD) != -1 || errno != EBADF; }

PyObject* run_shell(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[2];
        if (!bind_arguments(kParameters, args, nargs, kwnames, bound)) return nullptr;
        auto run = std::make_shared<ShellRun>();
        auto as_text = [](PyObject* item, std::string& text) { return convert(item, text); };
        if (!convert_sequence(bound[0], run->args, as_text)) {
            name_argument("args");
            return nullptr;
        }
        bool capture = false;
        if (!convert_argument(bound[1], "capture", capture)) return nullptr;
        if (capture) {
            run->out = std::make_unique<cli::StringOutputSink>();
            run->err = std::make_unique<cli::StringOutputSink>();
        } else {
            if (!standard_output_is_open()) {
                cli::FdOutputSink err(2);
                (void)err.write("ostrel: cannot write to standard output: Bad file descriptor\n");
                return result(cli::ExitStatus::failure, Py_None, Py_None);
            }
            run->out = std::make_unique<cli::FdOutputSink>(1, cli::buffering_for(1));
            run->err = std::make_unique<cli::FdOutputSink>(2);
        }

        std::thread worker([run] { run->run(); });
        while (!run->wait_for(kSignalPoll)) {
            if (PyErr_CheckSignals() == 0) continue;
            // A signal handler raised (KeyboardInterrupt for Ctrl-C): stop the command.
            run->stop.request_stop();
            const bool ended = run->wait_for(kStopGrace);
            if (ended) {
                worker.join();
            } else {
                worker.detach();
            }
            if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return nullptr;
            PyErr_Clear();
            // A command left behind still owns its sinks: nothing of it is read.
            return outcome(cli::ExitStatus::interrupted, ended && capture ? run.get() : nullptr);
        }
        worker.join();
        return outcome(run->status, capture ? run.get() : nullptr);
    });
}

}  // namespace

PyMethodDef run_shell_method() {
    return {"run_shell", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run_shell)),
            METH_FASTCALL | METH_KEYWORDS,
            "run_shell(args, capture)\n--\n\n"
            "Runs the ostrel shell command (args[0] is the program name); returns\n"
            "(status, out, err), the texts only when captured, else None. Ctrl-C\n"
            "stops the command: status 130."};
}

}  // namespace ostrel::python
