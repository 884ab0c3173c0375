#include "core/manifest.hpp"

#include <openssl/evp.h>
#include <string.h>

#include <memory>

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

    Result<std::string> finish_hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
            return Error("SHA-256 computation failed");
        }
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string text(std::size_t{length} * 2, '0');
        for (unsigned int i = 0; i < length; ++i) {
            text[2 * i] = kDigits[digest[i] >> 4];
            text[2 * i + 1] = kDigits[digest[i] & 0x0F];
        }
        return text;
    }

  private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
    bool ok_ = false;
};

}  // namespace

Result<std::string> sha256_hex(std::string_view bytes) {
    // One context per thread, started afresh for every digest.
    thread_local Sha256 hash;
    hash.restart();
    hash.update(bytes);
    return hash.finish_hex();
}

Result<ObjectDigest> object_digest(std::string_view definition) {
    const bool has_stream = definition.size() >= kStreamKeyword.size() &&
                            ::memmem(definition.data(), definition.size(), kStreamKeyword.data(),
                                     kStreamKeyword.size()) != nullptr;
    if (!has_stream) return ObjectDigest{std::string(kSkippedDigest), false};
    Result<std::string> text = sha256_hex(definition);
    if (!text) return std::move(text).error();
    return ObjectDigest{std::move(text).value(), true};
}

void ManifestBuilder::add(std::uint64_t row, ObjectDigest digest) {
    entries_.push_back({row, std::move(digest)});
}

Result<IntegrityManifest> ManifestBuilder::finish() && {
    Sha256 signature;
    IntegrityManifest manifest;
    manifest.object_hashes.reserve(entries_.size());
    for (Entry& entry : entries_) {
        if (entry.digest.has_stream) signature.update(entry.digest.text);
        manifest.object_hashes.emplace(entry.row, std::move(entry.digest.text));
    }
    Result<std::string> text = signature.finish_hex();
    if (!text) return std::move(text).error();
    manifest.global_signature = std::move(text).value();
    entries_.clear();
    return manifest;
}

IntegrityManifest truncation_manifest() {
    return IntegrityManifest{std::string(kTruncationSignature), {}};
}

}  // namespace ostrel
