#include "core/background_digests.hpp"

#include <system_error>
#include <utility>

namespace ostrel {
namespace {

Result<std::vector<ObjectDigest>> digest_all(const std::vector<std::string_view>& definitions) {
    std::vector<ObjectDigest> digests;
    digests.reserve(definitions.size());
    for (std::string_view definition : definitions) {
        Result<ObjectDigest> digest = object_digest(definition);
        if (!digest) return std::move(digest).error();
        digests.push_back(*digest);
    }
    return digests;
}

}  // namespace

void BackgroundDigests::start(std::vector<std::string_view> definitions) {
    auto work = [definitions = std::move(definitions)] { return digest_all(definitions); };
    try {
        digests_ = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        digests_ = std::async(std::launch::deferred, std::move(work));
    }
}

Result<std::vector<ObjectDigest>> BackgroundDigests::collect() {
    if (!digests_.valid()) return std::vector<ObjectDigest>{};
    return digests_.get();
}

}  // namespace ostrel
