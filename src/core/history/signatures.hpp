// The signatures of the final version: what each signed, whether the bytes
// still match its CMS message digest, and what came after it.
#pragma once

#include <qpdf/QPDF.hh>
#include <string_view>
#include <vector>

#include "core/history/history.hpp"

namespace ostrel::history {

// Reads the signature fields of `final_version` (null when it could not be
// opened); `versions` are complete,
// with their changes, so that each signature can say what came after it.
std::vector<Signature> find_signatures(std::string_view bytes, QPDF* final_version,
                                       const std::vector<Version>& versions);

// Whether the CMS SignedData in `der` carries a message digest equal to the
// digest of the concatenated `ranges` of `bytes` (pairs of offset and length).
bool message_digest_matches(std::string_view bytes, const std::vector<std::int64_t>& ranges,
                            std::string_view der);

}  // namespace ostrel::history
