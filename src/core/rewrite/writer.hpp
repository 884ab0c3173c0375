// Writing a scanned document out as a new file, in one of two modes.
//
// Truncation mode copies the source from its start up to the end of its last
// revision and returns truncation_manifest().
//
// Surgical mode writes a single-section file: the 15-byte header "%PDF-1.7"
// (or the source's version where that is higher), LF, "%", E2 E3 CF D3, LF;
// then, in ascending object number, the latest definition of every object of
// the source file that is not on the removal list, followed by one LF; then a
// cross-reference stream and "startxref", its offset, "%%EOF".
//   - Definitions are those of the file's structural view (file_structure.hpp),
//     not the raw scan's headers: a header inside another definition's stream
//     data is no definition. A definition from the file is copied byte for
//     byte; an object packed in an object stream is written as a plain
//     definition "N 0 obj", LF, its bytes, LF, "endobj". Object streams and
//     cross-reference streams of the source are not copied.
//   - The latest definition of a number is the one of its highest generation
//     that comes last in the file (a packed object counts where its stream
//     is, and only the latest definition of a stream's own number unpacks);
//     when that one is on the removal list the number is left out whole.
//     Object 0 is left out (row 0 is the head of the free list).
//   - The stream's number is one past every number the source uses (the raw
//     scan's included) and past every trailer's /Size less one; its
//     dictionary holds /Type /XRef, /Size (its number + 1), /W, /Length and,
//     from the file's last trailers that have them, /Root, /Info and /Encrypt
//     (each when its object is written) and /ID as written. Row n describes
//     object n; numbers with no written object get free rows. Rows are not
//     compressed; offsets take 4 bytes while they fit and more (as /W says)
//     once they do not.
//   - The manifest lists every written object under its number.
//
// Both modes write through OutputFile: a file at the target is replaced only
// when the new one is complete, so a failed or cancelled save leaves it as it
// was, and a save may name its own source. Both refuse a source that is no
// longer the file that was scanned.
#pragma once

#include <stop_token>
#include <string>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/rewrite/manifest.hpp"

namespace ostrel {

// Writes `snapshot` to `path`. Failures: the operating system's message when
// the source cannot be read or the output cannot be written. A surgical save
// also refuses what it cannot write as a valid file:
//   "Object {N} {G} has no endobj" (none before the end or a trailer)
//   "Object {N} {G} runs into object {M} {H}: it has no endobj of its own"
//   "Object stream {N} {G} ..." when it cannot be unpacked: another filter, data
//    that does not decode, an index that does not fit, an encrypted source
//   "Object {N} has generation {G}, above the 65535 a cross-reference row can hold"
//   "Object number {N} is too large to rewrite"
//   "Object {N} {G} is the document's /Root: a surgical save cannot remove it"
//   "Object {N} {G}, the document's /Root, is not in the file: ..." or "names no
//    page tree", and "Object {N} {G}, the page tree the document's /Root names,
//    is not in the output"
// and "Object {N} {G} is not where the scan found it: the source changed since
// it was scanned". A truncation save fails with "The source is shorter than its
// last revision: it changed since it was scanned". Both fail with
// kSourceChangedMessage when the source is no longer the file that was
// scanned (source_check.hpp), checked before writing and again before the
// output is put in place. Both stop with
// Error::cancelled() between file operations once `stop` is requested.
Result<IntegrityManifest> save(const PdfDocument& snapshot, const std::string& path, bool surgical,
                               std::stop_token stop = {});

}  // namespace ostrel
