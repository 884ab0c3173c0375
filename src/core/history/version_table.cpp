#include "core/history/version_table.hpp"

namespace ostrel::history {

Error not_in_one_pass(const std::string& what) { return Error("not read in one pass: " + what); }

Result<TableStep> VersionTable::advance(std::string_view bytes, const VersionBounds& bounds,
                                        SectionContext& context, bool encrypted) {
    has_previous_ = advanced_;
    SectionTrailer trailer;
    Result<std::vector<XrefEntry>> entries =
        own_entries(bytes, bounds, context, encrypted, trailer);
    if (!entries) return std::move(entries).error();
    Result<TableStep> step = apply(*entries, bounds.start, bounds.end);
    if (!step) return step;
    step->trailer = std::move(trailer);
    head_ = bounds.head;
    advanced_ = true;
    return step;
}

// The rows of the version's own sections in the order the library takes them:
// newest section first, a table's used rows before its /XRefStm's and its free
// rows after them. `trailer` becomes the newest section's.
Result<std::vector<XrefEntry>> VersionTable::own_entries(std::string_view bytes,
                                                         const VersionBounds& bounds,
                                                         SectionContext& context, bool encrypted,
                                                         SectionTrailer& trailer) {
    std::vector<XrefEntry> rows;
    bool newest = true;
    std::set<std::uint64_t> seen;
    std::string_view prefix = bytes.substr(0, bounds.end);
    auto read = [&](std::uint64_t offset) -> Result<XrefEntries> {
        if (!bounds.own_sections.count(offset) || !seen.insert(offset).second)
            return not_in_one_pass("a chain that turns back");
        Result<XrefEntries> section = read_xref_entries(prefix, offset, context);
        // Named by reference, the dictionary may not be read yet: its name is enough.
        if (section && !encrypted && section->trailer.names_encryption())
            return not_in_one_pass("encrypted");
        return section;
    };
    std::optional<std::uint64_t> next = bounds.head;
    while (next && bounds.own_sections.count(*next)) {
        Result<XrefEntries> section = read(*next);
        if (!section) return std::move(section).error();
        if (newest) trailer = std::move(section->trailer);
        newest = false;
        rows.insert(rows.end(), section->used.begin(), section->used.end());
        if (section->xref_stm) {
            Result<XrefEntries> stream = read(*section->xref_stm);
            if (!stream) return std::move(stream).error();
            rows.insert(rows.end(), stream->used.begin(), stream->used.end());
        }
        rows.insert(rows.end(), section->free.begin(), section->free.end());
        next = section->prev;
    }
    // The chain must go on exactly where the previous version's began.
    const bool joins = has_previous_ ? next == head_ : !next.has_value();
    if (!joins || seen.size() != bounds.own_sections.size())
        return not_in_one_pass("a chain that does not join the previous version's");
    return rows;
}

Result<TableStep> VersionTable::apply(const std::vector<XrefEntry>& entries, std::uint64_t start,
                                      std::uint64_t end) {
    // The library keeps the first row of each object and generation, and a
    // free row hides every older row of its number.
    std::map<QPDFObjGen, Location> own;
    std::set<int> freed_numbers;
    for (const XrefEntry& entry : entries) {
        if (entry.obj <= 0) continue;
        if (entry.obj >= kHolderBase) return not_in_one_pass("object numbers too large");
        QPDFObjGen og(entry.obj, entry.type == 2 ? 0 : entry.second);
        if (own.count(og) || freed_numbers.count(entry.obj)) continue;
        if (entry.type == 0) {
            freed_numbers.insert(entry.obj);
        } else {
            own[og] = Location{entry.type, entry.field, entry.second};
        }
    }

    TableStep step;
    for (int obj : freed_numbers) {
        for (auto it = table_.lower_bound(QPDFObjGen(obj, 0));
             it != table_.end() && it->first.getObj() == obj; ++it) {
            if (own.count(it->first)) continue;
            step.freed.push_back(it->first);
            step.before.emplace(it->first, it->second);
        }
    }
    // What changed place must be read again; what the version wrote is reported.
    std::set<int> moved_containers;
    for (const auto& [og, location] : own) {
        auto old = table_.find(og);
        if (old != table_.end()) step.existed.insert(og);
        if (location.type == 1 && location.field >= end)
            return not_in_one_pass("an object past the version's end");
        if (old != table_.end() && old->second == location) continue;
        if (old != table_.end()) step.before.emplace(og, old->second);
        step.moved.emplace_back(og, location);
        if (location.type == 1 && og.getGen() == 0 && containers_.count(og.getObj()))
            moved_containers.insert(og.getObj());
        if (location.type == 2) containers_.insert(static_cast<int>(location.field));
    }
    // Objects packed in an object stream written again are read from the new one.
    if (!moved_containers.empty()) {
        for (const auto& [og, location] : table_) {
            if (location.type == 2 && moved_containers.count(static_cast<int>(location.field)) &&
                !own.count(og)) {
                step.moved.emplace_back(og, location);
                step.existed.insert(og);
                step.before.emplace(og, location);
            }
        }
    }
    for (QPDFObjGen og : step.freed) table_.erase(og);
    for (const auto& [og, location] : step.moved) table_[og] = location;

    auto in_version = [&](std::uint64_t offset) { return offset >= start && offset < end; };
    for (const auto& [og, location] : step.moved) {
        std::optional<int> packed_in;
        bool wrote = false;
        if (location.type == 1) {
            wrote = in_version(location.field);
        } else {
            auto container = table_.find(QPDFObjGen(static_cast<int>(location.field), 0));
            wrote = container != table_.end() && container->second.type == 1 &&
                    in_version(container->second.field);
            packed_in = static_cast<int>(location.field);
        }
        if (wrote) {
            step.written.push_back(
                {og, packed_in, step.existed.count(og) ? Action::redefined : Action::added});
        }
    }
    for (QPDFObjGen og : step.freed) step.written.push_back({og, std::nullopt, Action::freed});
    return step;
}

}  // namespace ostrel::history
