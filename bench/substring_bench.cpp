// Times the hand-written substring search against glibc's memmem on the
// searches the save makes: substring_bench FILE [REPEAT]
//
// Reads FILE whole (untimed), then REPEAT times (default 5) per workload runs
// it once with find_substring and once with memmem, side by side, and prints
// the best elapsed time of each, one fact per line:
//   <needle>_walk_own_seconds / <needle>_walk_memmem_seconds
//       every occurrence of "endobj", "stream" and "endstream" in turn, each
//       search resuming one byte past the last hit (the save's forward search)
//   definitions_own_seconds / definitions_memmem_seconds
//       "stream" in each span that ends with "endobj" (the manifest's test of
//       each definition)
//   <needle>_occurrences, definitions_with_stream
// The two searches must agree on every count; when they do not, the program
// says so on standard error and exits with status 1.
#include <string.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/platform/source_file.hpp"
#include "core/platform/substring_search.hpp"

namespace {

using Search = std::size_t (*)(std::string_view, std::string_view);

std::size_t with_memmem(std::string_view haystack, std::string_view needle) {
    const void* hit = memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
    if (hit == nullptr) return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

std::uint64_t walk(std::string_view bytes, std::string_view needle, Search search) {
    std::uint64_t count = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t hit = search(bytes.substr(at), needle);
        if (hit == std::string_view::npos) return count;
        ++count;
        at += hit + 1;
    }
}

std::uint64_t definitions_with_stream(std::string_view bytes, Search search) {
    std::uint64_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = search(bytes.substr(start), "endobj");
        if (end == std::string_view::npos) return count;
        if (search(bytes.substr(start, end), "stream") != std::string_view::npos) ++count;
        start += end + 6;
    }
}

template <class Work>
double best_seconds(int repeat, std::uint64_t& result, Work work) {
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        result = work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        if (took.count() < best) best = took.count();
    }
    return best;
}

// Times `work` with each search and prints both; false when they disagree.
template <class Work>
bool compare(const char* name, const char* count_name, int repeat, Work work) {
    std::uint64_t own = 0, theirs = 0;
    const double own_seconds =
        best_seconds(repeat, own, [&] { return work(ostrel::find_substring); });
    const double memmem_seconds = best_seconds(repeat, theirs, [&] { return work(with_memmem); });
    std::printf("%s_own_seconds %.6f\n%s_memmem_seconds %.6f\n%s %llu\n", name, own_seconds, name,
                memmem_seconds, count_name, static_cast<unsigned long long>(own));
    if (own == theirs) return true;
    std::fprintf(stderr, "error %s: find_substring counts %llu, memmem %llu\n", name,
                 static_cast<unsigned long long>(own), static_cast<unsigned long long>(theirs));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: substring_bench FILE [REPEAT]\n");
        return 2;
    }
    const int repeat = argc == 3 ? std::atoi(argv[2]) : 5;
    ostrel::Result<ostrel::FileBytes> file = ostrel::read_source(argv[1]);
    if (!file) {
        std::fprintf(stderr, "error %s\n", file.error().message().c_str());
        return 1;
    }
    const std::string_view bytes = file->view();
    bool agree = true;
    agree &= compare("endobj_walk", "endobj_occurrences", repeat,
                     [&](Search search) { return walk(bytes, "endobj", search); });
    agree &= compare("stream_walk", "stream_occurrences", repeat,
                     [&](Search search) { return walk(bytes, "stream", search); });
    agree &= compare("endstream_walk", "endstream_occurrences", repeat,
                     [&](Search search) { return walk(bytes, "endstream", search); });
    agree &= compare("definitions", "definitions_with_stream", repeat,
                     [&](Search search) { return definitions_with_stream(bytes, search); });
    return agree ? 0 : 1;
}
