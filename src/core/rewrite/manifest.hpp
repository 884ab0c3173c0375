// The integrity manifest a save returns: what was written, with SHA-256 digests.
//
// A surgical save lists every object it wrote under its cross-reference row
// (which is its object number): the SHA-256 of its definition when the
// definition carries stream data, else "skipped". The global signature is the
// SHA-256 of the real digests' hexadecimal texts, concatenated in write order.
// A truncation save copies bytes without looking at objects and says so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/platform/large_allocator.hpp"

namespace ostrel {

inline constexpr std::string_view kSkippedDigest = "skipped";
inline constexpr std::string_view kTruncationSignature = "truncation-only-no-audit";

// A digest text kept compactly, without an allocation of its own: the 32
// bytes of a SHA-256, whose text is their 64 lower-case hexadecimal digits,
// or the mark of an object not digested, whose text is "skipped".
class DigestText {
  public:
    static constexpr std::size_t kBytes = 32;
    static constexpr std::size_t kLongestText = 2 * kBytes;

    DigestText() = default;  // "skipped"
    explicit DigestText(const std::array<unsigned char, kBytes>& sha256)
        : bytes_(sha256), digested_(true) {}

    bool skipped() const { return !digested_; }
    // Writes the text at `out`, which has room for kLongestText bytes; returns its length.
    std::size_t write(char* out) const;
    std::string text() const;

    friend bool operator==(const DigestText& a, std::string_view b) { return a.text() == b; }
    friend bool operator==(const DigestText&, const DigestText&) = default;

  private:
    std::array<unsigned char, kBytes> bytes_{};
    bool digested_ = false;
};

// Digest texts by row, ascending, each row once.
class ObjectHashes {
  public:
    using value_type = std::pair<std::uint64_t, DigestText>;

    ObjectHashes() = default;
    // From entries in any order; of two with the same row the first is kept.
    explicit ObjectHashes(LargeVector<value_type> entries);

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The digest text of `row`, or null when it has none.
    const DigestText* find(std::uint64_t row) const;
    bool contains(std::uint64_t row) const { return find(row) != nullptr; }

  private:
    LargeVector<value_type> entries_;
};

struct IntegrityManifest {
    std::string global_signature;
    ObjectHashes object_hashes;
};

struct ObjectDigest {
    DigestText text;  // 64 lower-case hexadecimal digits, or "skipped"
    bool has_stream = false;
};
static_assert(sizeof(ObjectHashes::value_type) <= 48, "a manifest entry per object written");

// The lower-case hexadecimal SHA-256 of `bytes`. Fails only if the library
// cannot compute it: "SHA-256 computation failed".
Result<std::string> sha256_hex(std::string_view bytes);

// Digests one definition exactly as written, without the line feed the writer
// puts after it: one that contains the bytes "stream" anywhere (so "endstream"
// counts too) gets the SHA-256 of all its bytes, any other "skipped".
Result<ObjectDigest> object_digest(std::string_view definition);
// The same, for a definition already known to contain "stream" or not.
Result<ObjectDigest> object_digest(std::string_view definition, bool has_stream);

// Tells, for definitions laid out one after another with a line feed after
// each, which of them contain "stream": the bytes are searched once, in order,
// not each definition afresh (most are small, and a search has a cost to start).
class StreamKeywordScan {
  public:
    explicit StreamKeywordScan(std::string_view laid_out) : laid_out_(laid_out) {}

    // Whether laid_out[position, position + length) contains "stream". Positions
    // ascend from call to call.
    bool contains(std::size_t position, std::size_t length);

  private:
    std::string_view laid_out_;
    // The next occurrence at or after the last position asked about, the size
    // when there is none; SIZE_MAX before the first search.
    std::size_t next_ = SIZE_MAX;
};

// Collects one entry per written object, in write order, and signs the real
// digests as they come.
class ManifestBuilder {
  public:
    ManifestBuilder();
    ~ManifestBuilder();
    ManifestBuilder(ManifestBuilder&&) noexcept;
    ManifestBuilder& operator=(ManifestBuilder&&) noexcept;

    // Room for `entries` entries, so that adding them never moves the ones before.
    void reserve(std::size_t entries) { entries_.reserve(entries); }
    void add(std::uint64_t row, ObjectDigest digest);
    // Called once the whole output has been written.
    Result<IntegrityManifest> finish() &&;

  private:
    class Signature;
    std::unique_ptr<Signature> signature_;
    LargeVector<ObjectHashes::value_type> entries_;  // in write order
};

// What a truncation save returns: kTruncationSignature and no object hashes.
IntegrityManifest truncation_manifest();

}  // namespace ostrel
