// Times the revision scan of one file: scan_bench FILE [REPEAT]
//
// Runs scan_document REPEAT times (default 5) and prints, one fact per line:
//   seconds <best elapsed time of one scan>
//   peak_rss_bytes <peak resident memory of the process>
//   revisions <count>
//   objects <count>
// On a failed scan it prints "error <message>" to standard error and exits 1.
// bench/run.py reads these lines.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/scan/scanner.hpp"

namespace {

std::uint64_t peak_rss_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // Linux counts kilobytes
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: scan_bench FILE [REPEAT]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int repeat = argc == 3 ? std::atoi(argv[2]) : 5;
    if (repeat < 1) {
        std::fprintf(stderr, "REPEAT must be a positive number\n");
        return 2;
    }

    double best = 0;
    std::size_t revisions = 0;
    std::size_t objects = 0;
    for (int run = 0; run < repeat; ++run) {
        const auto started = std::chrono::steady_clock::now();
        auto document = ostrel::scan_document(path);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        if (!document) {
            std::fprintf(stderr, "error %s\n", document.error().message().c_str());
            return 1;
        }
        if (run == 0 || elapsed.count() < best) best = elapsed.count();
        revisions = document->revisions.size();
        objects = document->objects.size();
    }
    std::printf("seconds %.6f\npeak_rss_bytes %llu\nrevisions %zu\nobjects %zu\n", best,
                static_cast<unsigned long long>(peak_rss_bytes()), revisions, objects);
    return 0;
}
