#include "core/history/version_table.hpp"

#include <algorithm>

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

namespace {

// What the library keeps of a version's own rows: the first row of each object
// and generation, and the numbers whose free row hides every older row of
// theirs (a free row comes into force unless its own object and generation
// was defined before it; rows of its number after it are ignored). Both by
// number, then generation.
struct KeptRows {
    std::vector<std::pair<QPDFObjGen, Location>> own;
    std::vector<int> freed_numbers;

    const Location* find(QPDFObjGen og) const {
        auto it =
            std::lower_bound(own.begin(), own.end(), og,
                             [](const auto& row, QPDFObjGen wanted) { return row.first < wanted; });
        return it != own.end() && it->first == og ? &it->second : nullptr;
    }
};

Result<KeptRows> keep_rows(const std::vector<XrefEntry>& entries) {
    std::vector<const XrefEntry*> rows;
    rows.reserve(entries.size());
    for (const XrefEntry& entry : entries) {
        if (entry.obj >= kHolderBase) return not_in_one_pass("object numbers too large");
        if (entry.obj > 0) rows.push_back(&entry);
    }
    // Each number's rows together, in their order.
    auto by_number = [](const XrefEntry* a, const XrefEntry* b) { return a->obj < b->obj; };
    if (!std::is_sorted(rows.begin(), rows.end(), by_number))
        std::stable_sort(rows.begin(), rows.end(), by_number);
    KeptRows kept;
    kept.own.reserve(rows.size());
    for (std::size_t next = 0; next < rows.size();) {
        const int obj = rows[next]->obj;
        const std::size_t group_start = kept.own.size();
        const bool single = next + 1 == rows.size() || rows[next + 1]->obj != obj;
        std::set<int> generations;  // of the group's kept rows, where it has several
        bool freed = false;
        for (; next < rows.size() && rows[next]->obj == obj; ++next) {
            const XrefEntry& entry = *rows[next];
            const int gen = entry.type == 2 ? 0 : entry.second;
            if (freed || (!single && !generations.insert(gen).second)) continue;
            if (entry.type == 0) {
                freed = true;
            } else {
                kept.own.emplace_back(QPDFObjGen(obj, gen),
                                      Location{entry.type, entry.field, entry.second});
            }
        }
        if (freed) kept.freed_numbers.push_back(obj);
        std::sort(kept.own.begin() + static_cast<std::ptrdiff_t>(group_start), kept.own.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    return kept;
}

}  // namespace

Result<TableStep> VersionTable::apply(const std::vector<XrefEntry>& entries, std::uint64_t start,
                                      std::uint64_t end) {
    Result<KeptRows> kept = keep_rows(entries);
    if (!kept) return std::move(kept).error();
    const std::vector<std::pair<QPDFObjGen, Location>>& own = kept->own;

    TableStep step;
    for (int obj : kept->freed_numbers) {
        table_.for_number(obj, [&](QPDFObjGen og, const Location& location) {
            if (kept->find(og)) return;
            step.freed.push_back(og);
            step.before.emplace(og, location);
        });
    }
    // What changed place must be read again; what the version wrote is reported.
    std::set<int> moved_containers;
    for (const auto& [og, location] : own) {
        const Location* old = table_.find(og);
        if (old) step.existed.push_back(og);
        if (location.type == 1 && location.field >= end)
            return not_in_one_pass("an object past the version's end");
        if (old && *old == location) continue;
        if (old) step.before.emplace(og, *old);
        step.moved.emplace_back(og, location);
        if (location.type == 1 && og.getGen() == 0 && containers_.count(og.getObj()))
            moved_containers.insert(og.getObj());
        if (location.type == 2) containers_.insert(static_cast<int>(location.field));
    }
    // Objects packed in an object stream written again are read from the new one.
    const auto existed_before_containers = static_cast<std::ptrdiff_t>(step.existed.size());
    if (!moved_containers.empty()) {
        table_.for_each([&](QPDFObjGen og, const Location& location) {
            if (location.type == 2 && moved_containers.count(static_cast<int>(location.field)) &&
                !kept->find(og)) {
                step.moved.emplace_back(og, location);
                step.existed.push_back(og);
                step.before.emplace(og, location);
            }
        });
        // Two ascending runs, of different objects.
        std::inplace_merge(step.existed.begin(), step.existed.begin() + existed_before_containers,
                           step.existed.end());
    }
    table_.allow(entries.size());
    for (QPDFObjGen og : step.freed) table_.erase(og);
    for (const auto& [og, location] : step.moved) table_.set(og, location);

    auto in_version = [&](std::uint64_t offset) { return offset >= start && offset < end; };
    for (const auto& [og, location] : step.moved) {
        std::optional<int> packed_in;
        bool wrote = false;
        if (location.type == 1) {
            wrote = in_version(location.field);
        } else {
            const Location* container =
                table_.find(QPDFObjGen(static_cast<int>(location.field), 0));
            wrote = container && container->type == 1 && in_version(container->field);
            packed_in = static_cast<int>(location.field);
        }
        if (wrote) {
            step.written.push_back({og, packed_in,
                                    std::binary_search(step.existed.begin(), step.existed.end(), og)
                                        ? Action::redefined
                                        : Action::added});
        }
    }
    for (QPDFObjGen og : step.freed) step.written.push_back({og, std::nullopt, Action::freed});
    return step;
}

}  // namespace ostrel::history
