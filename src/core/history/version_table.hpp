// Where each object of a version is defined, kept from one version to the
// next: each version's own cross-reference sections are read once, and the
// rows they add tell which objects it wrote, redefined or freed, and which
// must be read again because their place changed.
#pragma once

#include <cstdint>
#include <map>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/history/object_table.hpp"
#include "core/history/version_objects.hpp"
#include "core/history/xref_chain.hpp"
#include "core/history/xref_entries.hpp"

namespace ostrel::history {

// Holders of replaced definitions are numbered from here on, above any object
// number taken from a file.
inline constexpr int kHolderBase = 1 << 30;

Error not_in_one_pass(const std::string& what);

// What one version changes in the table.
struct TableStep {
    std::vector<std::pair<QPDFObjGen, Location>> moved;  // to read again, in this order
    std::vector<QPDFObjGen> freed;
    std::vector<QPDFObjGen> existed;  // defined before this version, ascending
    // Where the moved and freed objects that were defined before were defined.
    std::map<QPDFObjGen, Location> before;
    std::vector<WrittenObject> written;  // in the order read, the freed last
    SectionTrailer trailer;              // the version's newest section's
};

class VersionTable {
  public:
    // Moves on to `bounds`, the version after the last one; the library reads
    // its sections with references into `context`. Failure: sections
    // that are not plainly well formed, a chain that does not join the
    // previous version's, an object past the version's end, or an encrypted
    // file unless `encrypted` allows it.
    Result<TableStep> advance(std::string_view bytes, const VersionBounds& bounds,
                              SectionContext& context, bool encrypted);

    const ObjectTable& locations() const { return table_; }
    bool has_previous() const { return has_previous_; }

  private:
    Result<std::vector<XrefEntry>> own_entries(std::string_view bytes, const VersionBounds& bounds,
                                               SectionContext& context, bool encrypted,
                                               SectionTrailer& trailer);
    Result<TableStep> apply(const std::vector<XrefEntry>& entries, std::uint64_t start,
                            std::uint64_t end);

    std::uint64_t head_ = 0;     // the previous version's first section
    bool advanced_ = false;      // whether a version was read before
    bool has_previous_ = false;  // whether the current version has one before it
    ObjectTable table_;          // the version's objects
    std::set<int> containers_;   // every object stream named so far
};

}  // namespace ostrel::history
