// Times the rewriting operations on one file: save_bench FILE OUT [REPEAT [OPERATION]]
//
// Scans FILE once (untimed), keeping the view a surgical save writes from (as
// ostrel.open(path, prepare_save=True) does), then runs each operation REPEAT times (default 5)
// and prints, one fact per line, the best elapsed time of one run:
//   surgical_save_seconds <surgical save of the whole document to OUT>
//   truncation_save_seconds <truncation save to OUT>
//   samsung_strategy_seconds <apply_strategy with the single name "samsung">
//   objects <objects in the document>
//   selected <objects the samsung strategy selected>
//   peak_rss_bytes <peak resident memory of the process>
// With OPERATION ("surgical_save", "truncation_save" or "samsung_strategy"), only that one runs, so
// that a profiler sees it alone. Each save writes OUT afresh (the previous OUT is removed,
// untimed). An operation that fails prints "error <message>" to standard error instead of its
// lines, the others still run, and the exit status is 1.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/rewrite/indexed_structure.hpp"
#include "core/rewrite/strategy.hpp"
#include "core/rewrite/writer.hpp"
#include "core/scan/scanner.hpp"

namespace {

std::uint64_t peak_rss_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // Linux counts kilobytes
}

int fail(const ostrel::Error& error) {
    std::fprintf(stderr, "error %s\n", error.message().c_str());
    return 1;
}

// Best elapsed seconds of `repeat` runs of `operation`, or false after a failure
// (reported). Before each run `before` is called, untimed.
template <class Operation, class Before>
bool best_of(int repeat, double& best, Operation operation, Before before) {
    for (int run = 0; run < repeat; ++run) {
        before();
        const auto started = std::chrono::steady_clock::now();
        auto outcome = operation();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        if (!outcome) {
            fail(outcome.error());
            return false;
        }
        if (run == 0 || elapsed.count() < best) best = elapsed.count();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: save_bench FILE OUT [REPEAT [OPERATION]]\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string out = argv[2];
    const int repeat = argc >= 4 ? std::atoi(argv[3]) : 5;
    const std::string only = argc == 5 ? argv[4] : "";
    const auto runs = [&](const char* operation) { return only.empty() || only == operation; };
    if (repeat < 1) {
        std::fprintf(stderr, "REPEAT must be a positive number\n");
        return 2;
    }

    auto document = ostrel::scan_for_save(path);
    if (!document) return fail(document.error());

    // Every save writes a new file, as a copy with cp would: the one before is removed untimed.
    const auto remove_out = [&] { std::remove(out.c_str()); };
    bool all_ran = true;
    double seconds = 0;
    // Times `operation` if it was asked for, and prints its line.
    const auto measure = [&](const char* name, auto operation, auto before) {
        if (!runs(name)) return;
        if (best_of(repeat, seconds, operation, before)) {
            std::printf("%s_seconds %.6f\n", name, seconds);
        } else {
            all_ran = false;
        }
    };
    measure(
        "surgical_save", [&] { return ostrel::save(*document, out, true); }, remove_out);
    measure(
        "truncation_save", [&] { return ostrel::save(*document, out, false); }, remove_out);
    std::size_t selected = 0;
    const auto samsung = [&] {
        auto refs = ostrel::apply_strategy(*document, {"samsung"});
        if (refs) selected = refs->size();
        return refs;
    };
    measure("samsung_strategy", samsung, [] {});
    if (runs("samsung_strategy")) std::printf("selected %zu\n", selected);
    std::printf("objects %zu\npeak_rss_bytes %llu\n", document->objects.size(),
                static_cast<unsigned long long>(peak_rss_bytes()));
    return all_ran ? 0 : 1;
}
