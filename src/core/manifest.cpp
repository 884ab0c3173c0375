/*
 * Computes the SHA-256 digests of the integrity manifest. Each written definition that contains
 * the bytes "stream" is hashed and the rest are marked skipped, and ManifestBuilder gathers them
 * by row in write order. finish hashes the concatenated hexadecimal texts of the real digests into
 * the global signature, then hands the entries to ObjectHashes, which sorts them by row for binary
 * search.
 */
#include "core/manifest.hpp"

// Kept by OpenSSL 3 though deprecated; see Sha256 below.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/substring_search.hpp"

namespace ostrel {
namespace {

constexpr std::string_view kStreamKeyword = "stream";

// SHA-256 fed piece by piece. OpenSSL's direct SHA-256 functions, not its
// EVP interface: a save digests tens of thousands of small definitions, and
// EVP's per-digest dispatch costs more than hashing one of them. (OpenSSL 3
// marks them deprecated but keeps them; they use the same SHA extensions.)
class Sha256 {
  public:
    Sha256() { restart(); }

    // ok_ holds whether SHA256_Init succeeded; each later failing step clears it for good.
    void restart() { ok_ = SHA256_Init(&context_) == 1; }

    void update(std::string_view bytes) {
        // Once a call has failed, later updates are skipped and finish_hex reports the error.
        ok_ = ok_ && SHA256_Update(&context_, bytes.data(), bytes.size()) == 1;
    }

    Result<DigestText> finish_hex() {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        static_assert(2 * SHA256_DIGEST_LENGTH == DigestText::kCapacity);
        if (!ok_ || SHA256_Final(digest, &context_) != 1) {
            return Error("SHA-256 computation failed");
        }
        static constexpr char kDigits[] = "0123456789abcdef";
        std::array<char, DigestText::kCapacity> text;
        // Each byte becomes two lower-case digits, high nibble first, for 64 characters in all.
        // For example, 0xA7 gives "a7".
        for (std::size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
            text[2 * i] = kDigits[digest[i] >> 4];
            text[2 * i + 1] = kDigits[digest[i] & 0x0F];
        }
        return DigestText({text.data(), text.size()});
    }

  private:
    SHA256_CTX context_;
    bool ok_ = false;
};

Result<DigestText> sha256_text(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish_hex();
}

}  // namespace

// Texts longer than kCapacity are cut to it; size_ holds the kept length.
DigestText::DigestText(std::string_view text)
    : size_(static_cast<std::uint8_t>(std::min(text.size(), kCapacity))) {
    std::copy_n(text.data(), size_, chars_.data());
}

ObjectHashes::ObjectHashes(LargeVector<value_type> entries) : entries_(std::move(entries)) {
    // A stable sort keeps entries with the same row in the order they were added, so the unique
    // below keeps the first digest added for each row.
    const auto by_row = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    // A save adds rows in ascending order already.
    if (!std::is_sorted(entries_.begin(), entries_.end(), by_row)) {
        std::stable_sort(entries_.begin(), entries_.end(), by_row);
    }
    const auto same_row = [](const value_type& a, const value_type& b) {
        return a.first == b.first;
    };
    entries_.erase(std::unique(entries_.begin(), entries_.end(), same_row), entries_.end());
}

// Binary search over the sorted rows; returns null when the row is not listed.
const DigestText* ObjectHashes::find(std::uint64_t row) const {
    const auto at = std::lower_bound(
        entries_.begin(), entries_.end(), row,
        [](const value_type& entry, std::uint64_t wanted) { return entry.first < wanted; });
    return at != entries_.end() && at->first == row ? &at->second : nullptr;
}

Result<std::string> sha256_hex(std::string_view bytes) {
    Result<DigestText> text = sha256_text(bytes);
    if (!text) return std::move(text).error();
    return std::string(text->view());
}

Result<ObjectDigest> object_digest(std::string_view definition) {
    // Any occurrence counts, "endstream" included.
    const bool has_stream = find_substring(definition, kStreamKeyword) != std::string_view::npos;
    if (!has_stream) return ObjectDigest{DigestText(kSkippedDigest), false};
    Result<DigestText> text = sha256_text(definition);
    if (!text) return std::move(text).error();
    return ObjectDigest{*text, true};
}

void ManifestBuilder::add(std::uint64_t row, ObjectDigest digest) {
    entries_.emplace_back(row, digest.text);
}

Result<IntegrityManifest> ManifestBuilder::finish() && {
    Sha256 signature;
    // Skipped entries add nothing. The rest feed their hexadecimal texts in add order, with no
    // separator.
    for (const auto& [row, text] : entries_) {
        if (text != kSkippedDigest) signature.update(text.view());
    }
    Result<DigestText> text = signature.finish_hex();
    if (!text) return std::move(text).error();
    IntegrityManifest manifest;
    manifest.global_signature = std::string(text->view());
    // entries_ is cleared after the move so the builder is left empty.
    manifest.object_hashes = ObjectHashes(std::move(entries_));
    entries_.clear();
    return manifest;
}

IntegrityManifest truncation_manifest() {
    return IntegrityManifest{std::string(kTruncationSignature), {}};
}

}  // namespace ostrel
