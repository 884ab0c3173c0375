// The signatures of the final version: what each signed, whether the bytes
// still match its CMS message digest, and what came after it.
#pragma once

#include <optional>
#include <qpdf/QPDF.hh>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/history.hpp"

namespace ostrel::history {

// Reads the signature fields of `final_version` (null when it could not be
// opened); `versions` are complete, with their changes, so that each
// signature can say what came after it.
std::vector<Signature> find_signatures(std::string_view bytes, QPDF* final_version,
                                       const std::vector<Version>& versions);

// Whether the signed `ranges` of `bytes` (pairs of offset and length) still
// match the signature whose DER bytes are `der`: the message digest of a
// detached CMS signature, the SHA-1 that adbe.pkcs7.sha1 signs inside it, or
// the message imprint of a document timestamp's token. Nothing where there is
// no digest to check (adbe.x509.rsa_sha1).
std::optional<bool> signed_bytes_intact(std::string_view bytes,
                                        const std::vector<std::int64_t>& ranges,
                                        std::string_view der,
                                        const std::optional<std::string>& subfilter);

}  // namespace ostrel::history
