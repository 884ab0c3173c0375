#include "core/rewrite/manifest.hpp"

// Kept by OpenSSL 3 though deprecated; see Sha256 below.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/platform/substring_search.hpp"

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

    void restart() { ok_ = SHA256_Init(&context_) == 1; }

    void update(std::string_view bytes) {
        ok_ = ok_ && SHA256_Update(&context_, bytes.data(), bytes.size()) == 1;
    }

    Result<DigestText> finish() {
        std::array<unsigned char, DigestText::kBytes> digest;
        static_assert(SHA256_DIGEST_LENGTH == DigestText::kBytes);
        if (!ok_ || SHA256_Final(digest.data(), &context_) != 1) {
            return Error("SHA-256 computation failed");
        }
        return DigestText(digest);
    }

  private:
    SHA256_CTX context_;
    bool ok_ = false;
};

Result<DigestText> sha256_digest(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

}  // namespace

std::size_t DigestText::write(char* out) const {
    if (!digested_) {
        std::copy(kSkippedDigest.begin(), kSkippedDigest.end(), out);
        return kSkippedDigest.size();
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned char byte : bytes_) {
        *out++ = kDigits[byte >> 4];
        *out++ = kDigits[byte & 0x0F];
    }
    return kLongestText;
}

std::string DigestText::text() const {
    std::array<char, kLongestText> chars;
    return std::string(chars.data(), write(chars.data()));
}

ObjectHashes::ObjectHashes(LargeVector<value_type> entries) : entries_(std::move(entries)) {
    // A save adds rows in ascending order already, each once: then nothing is to be done.
    const auto not_before = [](const value_type& a, const value_type& b) {
        return a.first >= b.first;
    };
    if (std::adjacent_find(entries_.begin(), entries_.end(), not_before) == entries_.end()) return;
    const auto by_row = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    if (!std::is_sorted(entries_.begin(), entries_.end(), by_row)) {
        std::stable_sort(entries_.begin(), entries_.end(), by_row);
    }
    const auto same_row = [](const value_type& a, const value_type& b) {
        return a.first == b.first;
    };
    entries_.erase(std::unique(entries_.begin(), entries_.end(), same_row), entries_.end());
}

const DigestText* ObjectHashes::find(std::uint64_t row) const {
    const auto at = std::lower_bound(
        entries_.begin(), entries_.end(), row,
        [](const value_type& entry, std::uint64_t wanted) { return entry.first < wanted; });
    return at != entries_.end() && at->first == row ? &at->second : nullptr;
}

Result<std::string> sha256_hex(std::string_view bytes) {
    Result<DigestText> digest = sha256_digest(bytes);
    if (!digest) return std::move(digest).error();
    return digest->text();
}

Result<ObjectDigest> object_digest(std::string_view definition) {
    return object_digest(definition,
                         find_substring(definition, kStreamKeyword) != std::string_view::npos);
}

Result<ObjectDigest> object_digest(std::string_view definition, bool has_stream) {
    if (!has_stream) return ObjectDigest{DigestText(), false};
    Result<DigestText> digest = sha256_digest(definition);
    if (!digest) return std::move(digest).error();
    return ObjectDigest{*digest, true};
}

bool StreamKeywordScan::contains(std::size_t position, std::size_t length) {
    if (next_ == SIZE_MAX || next_ < position) {
        const std::size_t found = find_substring(laid_out_.substr(position), kStreamKeyword);
        next_ = found == std::string_view::npos ? laid_out_.size() : position + found;
    }
    // No occurrence runs from one definition into the next: the line feed
    // between them is not part of the keyword.
    return next_ + kStreamKeyword.size() <= position + length;
}

// The global signature, fed one real digest's text at a time.
class ManifestBuilder::Signature {
  public:
    void add(const DigestText& digest) {
        std::array<char, DigestText::kLongestText> text;
        hash_.update({text.data(), digest.write(text.data())});
    }
    Result<std::string> finish() {
        Result<DigestText> signed_digests = hash_.finish();
        if (!signed_digests) return std::move(signed_digests).error();
        return signed_digests->text();
    }

  private:
    Sha256 hash_;
};

ManifestBuilder::ManifestBuilder() : signature_(std::make_unique<Signature>()) {}
ManifestBuilder::~ManifestBuilder() = default;
ManifestBuilder::ManifestBuilder(ManifestBuilder&&) noexcept = default;
ManifestBuilder& ManifestBuilder::operator=(ManifestBuilder&&) noexcept = default;

void ManifestBuilder::add(std::uint64_t row, ObjectDigest digest) {
    if (digest.has_stream) signature_->add(digest.text);
    entries_.emplace_back(row, digest.text);
}

Result<IntegrityManifest> ManifestBuilder::finish() && {
    Result<std::string> signature = signature_->finish();
    if (!signature) return std::move(signature).error();
    IntegrityManifest manifest;
    manifest.global_signature = std::move(signature).value();
    manifest.object_hashes = ObjectHashes(std::move(entries_));
    entries_.clear();
    return manifest;
}

IntegrityManifest truncation_manifest() {
    return IntegrityManifest{std::string(kTruncationSignature), {}};
}

}  // namespace ostrel
