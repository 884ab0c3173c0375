#include "core/manifest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/substring_search.hpp"

namespace ostrel {
namespace {

constexpr std::string_view kStreamKeyword = "stream";

// SHA-256 fed piece by piece. The algorithm is fetched once per process.
class Sha256 {
  public:
    Sha256() : context_(EVP_MD_CTX_new()) { restart(); }

    void restart() {
        static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        ok_ = context_ && algorithm && EVP_DigestInit_ex2(context_.get(), algorithm, nullptr) == 1;
    }

    void update(std::string_view bytes) {
        ok_ = ok_ && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1;
    }

    Result<DigestText> finish_hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1 ||
            std::size_t{length} * 2 > DigestText::kCapacity) {
            return Error("SHA-256 computation failed");
        }
        static constexpr char kDigits[] = "0123456789abcdef";
        std::array<char, DigestText::kCapacity> text;
        for (unsigned int i = 0; i < length; ++i) {
            text[2 * i] = kDigits[digest[i] >> 4];
            text[2 * i + 1] = kDigits[digest[i] & 0x0F];
        }
        return DigestText({text.data(), std::size_t{length} * 2});
    }

  private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
    bool ok_ = false;
};

Result<DigestText> sha256_text(std::string_view bytes) {
    // One context per thread, started afresh for every digest.
    thread_local Sha256 hash;
    hash.restart();
    hash.update(bytes);
    return hash.finish_hex();
}

}  // namespace

DigestText::DigestText(std::string_view text)
    : size_(static_cast<std::uint8_t>(std::min(text.size(), kCapacity))) {
    std::copy_n(text.data(), size_, chars_.data());
}

ObjectHashes::ObjectHashes(LargeVector<value_type> entries) : entries_(std::move(entries)) {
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
    for (const auto& [row, text] : entries_) {
        if (text != kSkippedDigest) signature.update(text.view());
    }
    Result<DigestText> text = signature.finish_hex();
    if (!text) return std::move(text).error();
    IntegrityManifest manifest;
    manifest.global_signature = std::string(text->view());
    manifest.object_hashes = ObjectHashes(std::move(entries_));
    entries_.clear();
    return manifest;
}

IntegrityManifest truncation_manifest() {
    return IntegrityManifest{std::string(kTruncationSignature), {}};
}

}  // namespace ostrel
