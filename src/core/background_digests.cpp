#include "core/background_digests.hpp"

#include <system_error>
#include <utility>

namespace ostrel {
namespace {

Status digest_all(const std::vector<std::string_view>& definitions,
                  std::vector<ObjectDigest>& digests) {
    digests.clear();
    digests.reserve(definitions.size());
    for (std::string_view definition : definitions) {
        Result<ObjectDigest> digest = object_digest(definition);
        if (!digest) return std::move(digest).error();
        digests.push_back(*digest);
    }
    return {};
}

}  // namespace

void BackgroundDigests::start(std::vector<std::string_view> definitions) {
    definitions_ = std::move(definitions);
    auto work = [this] { return digest_all(definitions_, digests_); };
    try {
        done_ = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        done_ = std::async(std::launch::deferred, work);
    }
}

Result<std::span<const ObjectDigest>> BackgroundDigests::collect() {
    if (!done_.valid()) return std::span<const ObjectDigest>();
    if (Status status = done_.get(); !status) return std::move(status).error();
    return std::span<const ObjectDigest>(digests_);
}

}  // namespace ostrel
