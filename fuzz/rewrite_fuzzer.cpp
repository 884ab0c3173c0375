// Scans arbitrary bytes written to a file, then runs the strategies and both
// save modes: each must succeed or fail with a message, and a successful
// surgical save must scan again holding every object it wrote (and maybe
// more: a definition copied byte for byte may hold header lines), as one
// revision unless a copied definition holds a marker of its own.
// Copied bytes may also put a number too large for the scan within reach of
// the output's end, where the scan reads trailer facts; that failure alone is
// allowed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/rewrite/strategy.hpp"
#include "core/rewrite/writer.hpp"
#include "core/scan/scanner.hpp"
#include "fuzz_support.hpp"

using ostrel::fuzzing::require;

namespace {

const std::string kInput = "/tmp/ostrel-fuzz-rewrite-" + std::to_string(::getpid()) + ".pdf";
const std::string kOutput = "/tmp/ostrel-fuzz-rewrite-" + std::to_string(::getpid()) + "-out.pdf";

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
        if (!rewritten) {
            require(rewritten.error().message() == "number too large to fit in target type",
                    "a surgical save scans again");
        } else {
            std::ifstream written(kOutput, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(written),
                                    std::istreambuf_iterator<char>()};
            const bool copied_marker = bytes.find("%%EOF") < bytes.rfind("startxref");
            require(copied_marker || rewritten->revisions.size() == 1,
                    "a surgical save is one revision");
            for (const auto& [number, digest] : manifest->object_hashes) {
                bool any_generation = false;
                for (const auto& [ref, occurrence] : rewritten->objects)
                    any_generation |= ref.obj_num == number;
                require(any_generation, "every written object scans again");
            }
        }
    }
    auto truncated = ostrel::save(*document, kOutput, false);
    require(truncated.ok(), "a truncation save of an unchanged source succeeds");
    return 0;
}
