#include "core/rewrite/background_digests.hpp"

#include <system_error>
#include <utility>

namespace ostrel {

void BackgroundDigests::start(std::string_view bytes, std::span<const PlannedObject> objects) {
    auto work = [this, bytes, objects]() -> Status {
        std::size_t position = 0;
        for (const PlannedObject& object : objects) {
            const auto length = static_cast<std::size_t>(object.length);
            Result<ObjectDigest> digest = object_digest(bytes.substr(position, length));
            if (!digest) return std::move(digest).error();
            manifest_.add(object.number, *digest);
            position += length + 1;
        }
        return {};
    };
    try {
        done_ = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        done_ = std::async(std::launch::deferred, work);
    }
}

Status BackgroundDigests::wait() {
    if (!done_.valid()) return {};
    return done_.get();
}

}  // namespace ostrel
