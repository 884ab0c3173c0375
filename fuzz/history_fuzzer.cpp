// Tells the history of arbitrary bytes, as `ostrel history --json` does: it
// must end in a history or a failure, never in an escaping exception, and hold
// together: versions in file order inside the file, each with a digest, and a
// JSON document that can always be written. Where the light reader takes the
// bytes, the object library's one-pass reading must tell the same history.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/history/history.hpp"
#include "core/history/history_json.hpp"
#include "fuzz_support.hpp"

using ostrel::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto history = ostrel::history::history_of(bytes, "fuzz.pdf");
    if (!history) return 0;
    require(!history->versions.empty(), "a history has a version");
    std::uint64_t start = 0;
    for (const ostrel::history::Version& version : history->versions) {
        require(version.start_offset >= start && version.start_offset < version.end_offset,
                "versions in file order");
        require(version.end_offset <= size, "a version ends inside the file");
        require(version.sha256.size() == 64, "a version has a digest");
        start = version.end_offset;
    }
    require(history->trailing_bytes == size - start, "trailing bytes follow the last version");
    for (const ostrel::history::FalseBoundary& marker : history->false_boundaries)
        require(marker.offset < size, "a false boundary lies inside the file");
    const std::string text = ostrel::history::to_json(*history).dump(
        2, ' ', false, nlohmann::json::error_handler_t::replace);
    require(!text.empty(), "the document is written");

    using ostrel::history::Reading;
    auto light = ostrel::history::history_of(bytes, "fuzz.pdf", {}, Reading::light);
    if (!light) return 0;
    auto library = ostrel::history::history_of(bytes, "fuzz.pdf", {}, Reading::one_pass);
    require(library.ok(), "what the light reader takes the library reads in one pass");
    auto dump = [](const ostrel::history::History& read) {
        return ostrel::history::to_json(read).dump(1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace);
    };
    require(dump(*light) == dump(*library), "the light reader tells what the library tells");
    return 0;
}
