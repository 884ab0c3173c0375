// The trailer facts of a revision, read from the matches a file index holds.
#pragma once

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/scan/file_index.hpp"

namespace ostrel {

// Sets /Root (the first reference lying entirely inside `region`), /Size and
// /Prev (the first number of each), and /Encrypt (true when the key occurs) in
// `trailer`. Failure: a number that does not fit ("number too large to fit in
// target type").
Status read_trailer_facts(const FileIndex& index, ByteRange region, TrailerInfo& trailer);

}  // namespace ostrel
