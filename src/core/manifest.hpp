// The integrity manifest a save returns: what was written, with SHA-256 digests.
//
// A surgical save lists every object it wrote under its cross-reference row
// (which is its object number): the SHA-256 of its definition when the
// definition carries stream data, else "skipped". The global signature is the
// SHA-256 of the real digests' hexadecimal texts, concatenated in write order.
// A truncation save copies bytes without looking at objects and says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"

namespace ostrel {

inline constexpr std::string_view kSkippedDigest = "skipped";
inline constexpr std::string_view kTruncationSignature = "truncation-only-no-audit";

struct IntegrityManifest {
    std::string global_signature;
    std::unordered_map<std::uint64_t, std::string> object_hashes;
};

struct ObjectDigest {
    std::string text;  // 64 lower-case hexadecimal digits, or "skipped"
    bool has_stream = false;
};

// The lower-case hexadecimal SHA-256 of `bytes`. Fails only if the library
// cannot compute it: "SHA-256 computation failed".
Result<std::string> sha256_hex(std::string_view bytes);

// Digests one definition exactly as written, without the line feed the writer
// puts after it: one that contains the bytes "stream" anywhere (so "endstream"
// counts too) gets the SHA-256 of all its bytes, any other "skipped".
Result<ObjectDigest> object_digest(std::string_view definition);

// Collects one entry per written object, in write order.
class ManifestBuilder {
  public:
    void add(std::uint64_t row, ObjectDigest digest);
    // Called once the whole output has been written.
    Result<IntegrityManifest> finish() &&;

  private:
    struct Entry {
        std::uint64_t row;
        ObjectDigest digest;
    };
    std::vector<Entry> entries_;
};

// What a truncation save returns: kTruncationSignature and no object hashes.
IntegrityManifest truncation_manifest();

}  // namespace ostrel
