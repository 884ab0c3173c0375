// The native side of ostrel.triage: a triage run in the background whose JSON
// lines the package takes in batches.
//
//   run = triage_start(paths, jobs)     # jobs 0: one worker per core
//   while (lines := triage_take(run)) is not None: ...   # blocks without the GIL
//   triage_stop(run)
//   files, lines = triage_walk(paths)   # the walk alone, for spreading files out
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/shell/triage/triage_line.hpp"
#include "core/triage/run.hpp"
#include "core/triage/walk.hpp"
#include "python/arguments.hpp"
#include "python/boundary.hpp"
#include "python/extension_parts.hpp"

namespace ostrel::python {
namespace {

constexpr const char* kCapsuleName = "ostrel._ext.triage_run";
// How long a waiting take sleeps before it looks whether the run has ended.
constexpr std::chrono::milliseconds kPoll{50};

// A run and the lines it has written that nobody has taken yet.
class Session {
  public:
    Session(std::vector<std::string> paths, unsigned jobs, triage::TriageOptions options)
        : run_(
              std::move(paths), jobs,
              [this](triage::TriageRecord&& record) { return keep(std::move(record)); }, options) {}

    // The lines written since the last take; empty once the run has ended and
    // every line was taken. Failure: the run's own, unless it was stopped.
    Result<std::vector<std::string>> take() {
        std::unique_lock lock(mutex_);
        while (lines_.empty()) {
            lock.unlock();
            // Every record reaches keep() before the run reports its end.
            const bool ended = run_.wait_for(std::chrono::milliseconds(0));
            lock.lock();
            if (ended && lines_.empty()) {
                Status result = run_.result();
                if (!result && !result.error().is_cancelled()) return std::move(result).error();
                return std::vector<std::string>{};
            }
            if (lines_.empty()) added_.wait_for(lock, kPoll);
        }
        std::vector<std::string> taken(std::make_move_iterator(lines_.begin()),
                                       std::make_move_iterator(lines_.end()));
        lines_.clear();
        return taken;
    }

    void stop() { run_.request_stop(); }

  private:
    Status keep(triage::TriageRecord&& record) {
        if (!record.written()) return {};
        Result<std::string> line = cli::render_triage_line(record);
        if (!line) return std::move(line).error();
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(*line));
        added_.notify_one();
        return {};
    }

    std::mutex mutex_;
    std::condition_variable added_;
    std::deque<std::string> lines_;
    triage::Run run_;  // last: stopped and joined before the queue goes away
};

void destroy_session(PyObject* capsule) {
    auto* session = static_cast<Session*>(PyCapsule_GetPointer(capsule, kCapsuleName));
    if (!session) {
        PyErr_Clear();
        return;
    }
    // Stops the run; its workers finish their current file without the GIL.
    Py_BEGIN_ALLOW_THREADS delete session;
    Py_END_ALLOW_THREADS
}

Session* session_of(PyObject* object) {
    return static_cast<Session*>(PyCapsule_GetPointer(object, kCapsuleName));
}

bool convert_paths(PyObject* object, std::vector<std::string>& paths) {
    auto as_text = [](PyObject* item, std::string& text) { return convert(item, text); };
    return convert_sequence(object, paths, as_text) || name_argument("paths");
}

PyObject* list_of_lines(const std::vector<std::string>& lines) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(lines.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        PyObject* text = PyUnicode_DecodeUTF8(lines[i].data(),
                                              static_cast<Py_ssize_t>(lines[i].size()), "replace");
        if (!text) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), text);
    }
    return list.release();
}

constexpr std::array<const char*, 3> kStartNames = {"paths", "jobs", "history"};
constexpr Parameters kStartParameters{"triage_start()", kStartNames};

PyObject* triage_start(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* bound[3];
        if (!bind_arguments(kStartParameters, args, nargs, kwnames, bound)) return nullptr;
        std::vector<std::string> paths;
        std::uint64_t jobs = 0;
        bool history = true;
        if (!convert_paths(bound[0], paths)) return nullptr;
        if (!convert_argument(bound[1], "jobs", jobs)) return nullptr;
        if (!convert_argument(bound[2], "history", history)) return nullptr;
        if (jobs > 4096) {
            PyErr_SetString(PyExc_ValueError, "jobs must be at most 4096");
            return nullptr;
        }
        auto session = std::make_unique<Session>(std::move(paths), static_cast<unsigned>(jobs),
                                                 triage::TriageOptions{.history = history});
        PyObject* capsule = PyCapsule_New(session.get(), kCapsuleName, destroy_session);
        if (capsule) session.release();
        return capsule;
    });
}

PyObject* triage_take(PyObject*, PyObject* run) {
    return guarded([&]() -> PyObject* {
        Session* session = session_of(run);
        if (!session) return nullptr;
        std::optional<Result<std::vector<std::string>>> taken;
        Py_BEGIN_ALLOW_THREADS taken.emplace(session->take());
        Py_END_ALLOW_THREADS if (!*taken) {
            raise_failure(taken->error());
            return nullptr;
        }
        if (taken->value().empty()) Py_RETURN_NONE;
        return list_of_lines(taken->value());
    });
}

PyObject* triage_stop(PyObject*, PyObject* run) {
    return guarded([&]() -> PyObject* {
        Session* session = session_of(run);
        if (!session) return nullptr;
        session->stop();
        Py_RETURN_NONE;
    });
}

// The regular files found, and the records of paths the walk could not look
// at (so a file spread to another machine is triaged as it would be here).
PyObject* triage_walk(PyObject*, PyObject* paths_object) {
    return guarded([&]() -> PyObject* {
        std::vector<std::string> paths;
        if (!convert_paths(paths_object, paths)) return nullptr;
        std::optional<Result<std::vector<triage::WalkEntry>>> walked;
        Py_BEGIN_ALLOW_THREADS walked.emplace(triage::walk_paths(paths));
        Py_END_ALLOW_THREADS if (!*walked) {
            raise_failure(walked->error());
            return nullptr;
        }
        std::vector<std::string> files, lines;
        for (const triage::WalkEntry& entry : walked->value()) {
            if (entry.kind == triage::EntryKind::regular_file) files.push_back(entry.path);
            if (entry.kind != triage::EntryKind::problem) continue;
            Result<std::string> line = cli::render_triage_line(triage::triage_entry(entry));
            if (!line) {
                raise_failure(line.error());
                return nullptr;
            }
            lines.push_back(std::move(*line));
        }
        PyRef file_list = PyRef::steal(list_of_lines(files));
        PyRef line_list = PyRef::steal(list_of_lines(lines));
        if (!file_list || !line_list) return nullptr;
        return PyTuple_Pack(2, file_list.get(), line_list.get());
    });
}

}  // namespace

PyMethodDef triage_start_method() {
    return {"triage_start",
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(triage_start)),
            METH_FASTCALL | METH_KEYWORDS,
            "triage_start(paths, jobs, history)\n--\n\n"
            "Starts triaging every PDF under `paths` on `jobs` workers (0: one per core),\n"
            "with each file's history when `history` is true."};
}

PyMethodDef triage_take_method() {
    return {"triage_take", triage_take, METH_O,
            "triage_take(run)\n--\n\n"
            "Waits for records and returns their JSON lines; None once the run is over."};
}

PyMethodDef triage_stop_method() {
    return {"triage_stop", triage_stop, METH_O,
            "triage_stop(run)\n--\n\nAsks the run to stop; takes then end soon."};
}

PyMethodDef triage_walk_method() {
    return {"triage_walk", triage_walk, METH_O,
            "triage_walk(paths)\n--\n\n"
            "Returns (regular files found, JSON lines of the paths that could not be walked)."};
}

}  // namespace ostrel::python
