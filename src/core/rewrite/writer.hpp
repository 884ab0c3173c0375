// Writing a scanned document out as a new file, in one of two modes.
//
// Truncation mode copies the source from its start up to the end of its last
// revision and returns truncation_manifest().
//
// Surgical mode writes a single-section file: the 15-byte header "%PDF-1.7",
// LF, "%", E2 E3 CF D3, LF; then, in ascending object number, the definition
// of every object of the document that is not on its removal list, copied
// byte for byte from the source (header through "endobj") and followed by one
// LF; then a cross-reference stream and "startxref", its offset, "%%EOF".
//   - Only the highest generation of an object number is written; when that
//     one is on the removal list the number is left out whole. Object 0 is
//     left out (row 0 is the head of the free list).
//   - The stream is object (highest object number of the document, removed
//     objects included) + 1, generation 0; its dictionary holds /Type /XRef,
//     /Size (its number + 1), /W, /Length and, when the last revision's
//     trailer named one, /Root. Row n describes object n; numbers with no
//     written object get free rows. Rows are not compressed; offsets take 4
//     bytes while they fit and more (as /W says) once they do not.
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
//   "The source is encrypted: a surgical save cannot carry its encryption over"
//   "Object {N} {G} is an object stream: a surgical save cannot carry the
//    objects packed in it"
//   "Object {N} {G} has no endobj" (the scan found none in its revision)
//   "Object {N} {G} runs into object {M} {H}: it has no endobj of its own"
//   "Object {N} has generation {G}, above the 65535 a cross-reference row can hold"
//   "Object number {N} is too large to rewrite"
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
