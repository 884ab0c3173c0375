// Scans arbitrary bytes written to a file, then runs the strategies and both
// save modes: each must succeed or fail with a message, and a successful
// surgical save must scan again as one revision holding what it wrote.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/scanner.hpp"
#include "core/strategy.hpp"
#include "core/writer.hpp"

namespace {

const std::string kInput = "/tmp/ostrel-fuzz-rewrite-" + std::to_string(::getpid()) + ".pdf";
const std::string kOutput = "/tmp/ostrel-fuzz-rewrite-" + std::to_string(::getpid()) + "-out.pdf";

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken expectation: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ofstream(kInput, std::ios::binary | std::ios::trunc)
        << std::string(reinterpret_cast<const char*>(data), size);
    auto document = ostrel::scan_document(kInput);
    if (!document) return 0;
    auto selected = ostrel::apply_strategy(*document, {"acrobat", "samsung"});
    require(selected.ok(), "known strategies never fail");
    document->removed_objects = *selected;
    auto manifest = ostrel::save(*document, kOutput, true);
    if (manifest) {
        auto rewritten = ostrel::scan_document(kOutput);
        require(rewritten.ok() && rewritten->revisions.size() == 1, "a surgical save is one revision");
        require(manifest->object_hashes.size() + 1 == rewritten->objects.size(),
                "every written object and the cross-reference stream scan again");
    }
    auto truncated = ostrel::save(*document, kOutput, false);
    require(truncated.ok(), "a truncation save of an unchanged source succeeds");
    return 0;
}
