#include "core/history/history.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/history/false_boundaries.hpp"
#include "core/history/light_view.hpp"
#include "core/history/prefix_document.hpp"
#include "core/history/prefix_hashes.hpp"
#include "core/history/quiet_library.hpp"
#include "core/history/recovery_cost.hpp"
#include "core/history/signatures.hpp"
#include "core/history/version_changes.hpp"
#include "core/history/version_view.hpp"
#include "core/history/xref_chain.hpp"
#include "core/platform/source_file.hpp"
#include "core/platform/whole_source.hpp"
#include "core/scan/byte_ops.hpp"

namespace ostrel::history {
namespace {

constexpr const char* kLockedEvidence =
    "encrypted with a user password that is not empty: classified by dictionary keys alone, "
    "strings and streams not decrypted";
constexpr const char* kNotRebuilt =
    "objects not read: without a cross-reference chain, rebuilding this version from its bytes "
    "would cost too much";

}  // namespace

const char* name_of(XrefKind kind) {
    switch (kind) {
        case XrefKind::table:
            return "table";
        case XrefKind::stream:
            return "stream";
        case XrefKind::hybrid:
            return "hybrid";
        case XrefKind::none:
            return "none";
        case XrefKind::broken:
            return "broken";
    }
    return "broken";
}

const char* name_of(Category category) {
    switch (category) {
        case Category::content:
            return "content";
        case Category::pages:
            return "pages";
        case Category::form_fill:
            return "form_fill";
        case Category::signature:
            return "signature";
        case Category::annotations:
            return "annotations";
        case Category::metadata:
            return "metadata";
        case Category::structure:
            return "structure";
    }
    return "structure";
}

const char* name_of(Action action) {
    switch (action) {
        case Action::added:
            return "added";
        case Action::redefined:
            return "redefined";
        case Action::repeated:
            return "repeated";
        case Action::freed:
            return "freed";
    }
    return "added";
}

Result<History> read_history(const std::string& path, std::stop_token stop) {
    Result<WholeSource> source = WholeSource::open(path, stop);
    if (!source) return std::move(source).error();
    return read_history(*source, path, stop);
}

Result<History> read_history(const WholeSource& source, const std::string& path,
                             std::stop_token stop) {
    Result<History> history = history_of(source.bytes(), path, stop);
    // A file cut while it was read may also have failed for the zeros read past the cut.
    if (history || !history.error().is_cancelled()) {
        if (Status same = source.check_unchanged(); !same) return std::move(same).error();
    }
    return history;
}

namespace {

// A version's facts from its bounds, before its objects are read.
Version version_frame(const VersionLayout& layout, std::size_t i) {
    const VersionBounds& bounds = layout.versions[i];
    Version version;
    version.index = i + 1;
    version.revisions = bounds.revisions;
    version.start_offset = bounds.start;
    version.end_offset = bounds.end;
    version.xref = bounds.xref;
    if (layout.broken && i == 0) {
        version.evidence.push_back(
            "the cross-reference chain could not be followed: versions are the raw revisions");
    }
    return version;
}

void take_changes(VersionChanges changes, Version& version) {
    version.objects = std::move(changes.objects);
    version.changes = std::move(changes.changes);
    version.evidence.insert(version.evidence.end(), changes.evidence.begin(),
                            changes.evidence.end());
}

void close_version(Version& version, History& history) {
    if (version.base()) {
        version.evidence.insert(
            version.evidence.begin(),
            "base document: " + std::to_string(version.objects.size()) + " objects");
    }
    history.versions.push_back(std::move(version));
}

// Every version read into one document, each from its own sections and the
// objects it wrote. Failure: a file this reader does not take as it is, or
// cancellation; `history` is then to be read again.
Status read_in_one_pass(std::string_view bytes, const VersionLayout& layout, History& history,
                        std::stop_token stop, bool locked = false) {
    VersionView view(bytes, locked);
    for (std::size_t i = 0; i < layout.versions.size(); ++i) {
        if (stop.stop_requested()) return Error::cancelled();
        const VersionBounds& bounds = layout.versions[i];
        if (Status moved = view.advance(bounds); !moved) return moved;
        Version version = version_frame(layout, i);
        place_false_boundaries(bytes, view, bounds.start, bounds.end, history.false_boundaries);
        Result<VersionChanges> changes = version_changes(view, stop);
        if (!changes) return std::move(changes).error();
        if (locked) version.evidence.push_back(kLockedEvidence);
        take_changes(std::move(*changes), version);
        close_version(version, history);
    }
    // The form's pages are those of the final version.
    try {
        view.document().updateAllPagesCache();
    } catch (const std::exception&) {
        // Without a page tree the form has no widgets on pages to find.
    }
    history.signatures = find_signatures(bytes, &view.document(), history.versions);
    return {};
}

// OSTREL_HISTORY_READER=library leaves the light reader out of the automatic
// reading: tests compare the two readings through the shell and the module.
bool library_reading_forced() {
    const char* reader = std::getenv("OSTREL_HISTORY_READER");
    return reader && std::string_view(reader) == "library";
}

// Every version read as read_in_one_pass reads it, with the light reader.
// Failure: a file that reader does not take, or cancellation.
Status read_light(std::string_view bytes, const VersionLayout& layout, History& history,
                  std::stop_token stop) {
    // Markers inside objects are told apart by the library's reading.
    for (const FalseBoundary& boundary : history.false_boundaries) {
        if (boundary.reason != "linearization") return Error("a marker inside an object");
    }
    LightView view(bytes);
    for (std::size_t i = 0; i < layout.versions.size(); ++i) {
        if (stop.stop_requested()) return Error::cancelled();
        const VersionBounds* next =
            i + 1 < layout.versions.size() ? &layout.versions[i + 1] : nullptr;
        if (Status moved = view.advance(layout.versions[i], next); !moved) return moved;
        Version version = version_frame(layout, i);
        Result<VersionChanges> changes = version_changes(view, stop);
        if (!changes) return std::move(changes).error();
        if (view.declined()) return Error(*view.declined());
        take_changes(std::move(*changes), version);
        close_version(version, history);
    }
    // The signatures are the form's: the library reads the final version's, if it has one.
    bool form = false;
    try {
        form = view.trailer().getKey("/Root").getKey("/AcroForm").isDictionary();
    } catch (const std::exception& error) {
        return Error(error.what());
    }
    if (view.declined()) return Error(*view.declined());
    if (form) {
        PrefixDocument final_version = open_prefix(bytes, layout.versions.back().end);
        if (!final_version.pdf) return Error("the final version could not be opened");
        history.signatures = find_signatures(bytes, final_version.pdf.get(), history.versions);
    }
    return {};
}

// Every version opened by the library as the prefix of the file it ends, each
// compared with the one before: slower, and for any file. `locked` tells
// whether a version could not be opened for want of the user password.
//
// Without a chain, each prefix is rebuilt from its bytes: versions are opened
// while what that costs in all stays within twice the file plus a fixed
// allowance, and the rest are told as not read.
Status read_prefix_by_prefix(std::string_view bytes, const VersionLayout& layout, History& history,
                             std::stop_token stop, bool& locked) {
    constexpr std::uint64_t kRebuildAllowance = 32ull << 20;
    RecoveryCost rebuild_cost(bytes);
    std::uint64_t rebuild_left = 2 * static_cast<std::uint64_t>(bytes.size()) + kRebuildAllowance;
    std::unique_ptr<PrefixDocument> before;
    for (std::size_t i = 0; i < layout.versions.size(); ++i) {
        if (stop.stop_requested()) return Error::cancelled();
        const VersionBounds& bounds = layout.versions[i];
        Version version = version_frame(layout, i);
        // Each prefix costs more than the one before: once one is past the
        // bound, so are the rest.
        const std::uint64_t cost = layout.broken ? rebuild_cost.of_prefix(bounds.end) : 0;
        if (cost > rebuild_left) {
            version.evidence.push_back(kNotRebuilt);
            close_version(version, history);
            before.reset();
            continue;
        }
        rebuild_left -= cost;
        auto now = std::make_unique<PrefixDocument>(open_prefix(bytes, bounds.end));
        if (now->pdf) {
            PrefixVersion objects(*now, before && before->pdf ? before.get() : nullptr,
                                  bounds.start, bounds.end);
            place_false_boundaries(bytes, objects, bounds.start, bounds.end,
                                   history.false_boundaries);
            Result<VersionChanges> changes = version_changes(objects, stop);
            if (!changes) {
                if (changes.error().is_cancelled()) return std::move(changes).error();
                version.evidence.push_back(changes.error().message());
            } else {
                take_changes(std::move(*changes), version);
            }
        } else if (now->needs_password) {
            locked = true;
            version.evidence.push_back(
                "encrypted with a user password that is not empty: objects not read");
        } else {
            version.evidence.push_back("objects could not be read: " + now->failure);
        }
        close_version(version, history);
        before = std::move(now);
    }
    // The signatures are read from the final version, when it could be opened.
    if (before) history.signatures = find_signatures(bytes, before->pdf.get(), history.versions);
    return {};
}

}  // namespace

Result<History> history_of(std::string_view bytes, const std::string& path, std::stop_token stop,
                           Reading reading) {
    quiet_library();
    // The hash starts before anything is known of the versions and runs
    // beside their reading; leaving early stops it.
    PrefixHashes hashes(bytes, stop);
    std::vector<std::uint64_t> markers = find_eof_markers(bytes);
    if (markers.empty()) return Error(kNoMarkersMessage);
    Result<VersionLayout> layout = find_versions(bytes, markers, stop);
    if (!layout) return std::move(layout).error();

    auto fresh = [&] {
        History history;
        history.path = path;
        history.size = bytes.size();
        history.false_boundaries = layout->false_boundaries;
        return history;
    };
    History history = fresh();
    Status read = Error("read by prefixes");
    if (layout->broken) {
        read = Error("not read in one pass: no chain");
    } else if ((reading == Reading::automatic && !library_reading_forced()) ||
               reading == Reading::light) {
        read = read_light(bytes, *layout, history, stop);
    }
    if (!read && !read.error().is_cancelled() &&
        (reading == Reading::automatic || reading == Reading::one_pass) && !layout->broken) {
        history = fresh();
        read = read_in_one_pass(bytes, *layout, history, stop);
    }
    if (!read) {
        if (read.error().is_cancelled() || reading == Reading::one_pass ||
            reading == Reading::light)
            return std::move(read).error();
        history = fresh();
        bool locked = false;
        if (Status again = read_prefix_by_prefix(bytes, *layout, history, stop, locked); !again)
            return std::move(again).error();
        // Without the password the dictionaries can still be read, as they are.
        if (locked && reading == Reading::automatic && !layout->broken) {
            History keyed = fresh();
            Status by_keys = read_in_one_pass(bytes, *layout, keyed, stop, true);
            if (by_keys) history = std::move(keyed);
            if (!by_keys && by_keys.error().is_cancelled()) return std::move(by_keys).error();
        }
    }
    std::vector<std::uint64_t> ends;
    for (const VersionBounds& bounds : layout->versions) ends.push_back(bounds.end);
    Result<PrefixDigests> digests = hashes.digests(ends);
    if (!digests) return std::move(digests).error();
    history.sha256 = std::move(digests->whole);
    for (std::size_t i = 0; i < history.versions.size(); ++i) {
        history.versions[i].sha256 = std::move(digests->prefixes[i]);
    }
    history.trailing_bytes = bytes.size() - history.versions.back().end_offset;
    return history;
}

}  // namespace ostrel::history
