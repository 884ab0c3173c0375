/*
 * Builds the named removal strategies and runs them over a document's objects. apply_strategy
 * first makes every strategy, failing on the first unknown name. It then opens one ObjectReader on
 * the snapshot's path and sorts the object places by offset. Each definition is read in that
 * order, and the strategies are asked in the given order until one selects it.
 */
#include "core/rewrite/strategy.hpp"

#include "core/rewrite/object_reader.hpp"
#include "core/rewrite/radix_sort.hpp"

namespace ostrel {
namespace {

class AcrobatStrategy final : public RemovalStrategy {
  public:
    bool should_remove(std::uint64_t, std::string_view) override { return false; }
};

class SamsungStrategy final : public RemovalStrategy {
  public:
    bool should_remove(std::uint64_t offset, std::string_view definition) override {
        // Selects when the finder, kept as a member for the whole run, reports a match of
        // "/InkList" in the definition.
        return ink_list_.find(offset, definition).has_value();
    }

  private:
    ForwardFinder ink_list_{"/InkList"};
};

}  // namespace

std::unique_ptr<RemovalStrategy> make_strategy(std::string_view name) {
    if (name == "acrobat") return std::make_unique<AcrobatStrategy>();
    if (name == "samsung") return std::make_unique<SamsungStrategy>();
    // Matching is exact and case-sensitive.
    return nullptr;
}

Result<std::vector<ObjectRef>> apply_strategy(const PdfDocument& snapshot,
                                              const std::vector<std::string>& names,
                                              std::stop_token stop) {
    std::vector<std::unique_ptr<RemovalStrategy>> run;
    for (const std::string& name : names) {
        std::unique_ptr<RemovalStrategy> strategy = make_strategy(name);
        if (!strategy) return Error(ErrorKind::unknown_strategy, "Unknown strategy: " + name);
        run.push_back(std::move(strategy));
    }
    std::vector<ObjectRef> selected;
    // With no names, the source is never opened.
    if (run.empty()) return selected;
    if (stop.stop_requested()) return Error::cancelled();

    // A source that cannot be opened makes every read fail, and a failed read selects nothing.
    Result<ObjectReader> reader = ObjectReader::open(snapshot.path);
    if (!reader) return selected;
    // Objects are visited in file order, so that the source is read in one pass.
    std::vector<ObjectPlace> places = object_places(snapshot);
    sort_by_key(places, [](const ObjectPlace& place) { return place.offset; });
    for (const ObjectPlace& place : places) {
        if (stop.stop_requested()) return Error::cancelled();
        Result<std::string_view> definition = reader->read_at(place.offset);
        // An unreadable definition is skipped, not reported.
        if (!definition) continue;
        for (const auto& strategy : run) {
            if (strategy->should_remove(place.offset, *definition)) {
                selected.push_back(place.ref);
                // Stopping at the first selecting strategy keeps each reference in the result
                // once.
                break;
            }
        }
    }
    return selected;
}

}  // namespace ostrel
