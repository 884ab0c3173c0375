/*
 * Keeps a batch of definitions and their rows in members, then digests each on a second thread
 * through run_beside, adding every digest to the manifest under its row in order. wait returns the
 * first digest failure.
 */
#include "core/background_digests.hpp"

#include <utility>

#include "core/beside.hpp"

namespace ostrel {

void BackgroundDigests::start(std::vector<std::string_view> definitions,
                              std::vector<std::uint64_t> rows) {
    definitions_ = std::move(definitions);
    rows_ = std::move(rows);
    auto work = [this]() -> Status {
        for (std::size_t i = 0; i < definitions_.size(); ++i) {
            Result<ObjectDigest> digest = object_digest(definitions_[i]);
            // Stops at the first failure; entries added before it stay in the manifest.
            if (!digest) return std::move(digest).error();
            manifest_.add(rows_[i], *digest);
        }
        return {};
    };
    done_ = run_beside(work);
}

Status BackgroundDigests::wait() {
    // No batch started means success.
    if (!done_.valid()) return {};
    return done_.get();
}

}  // namespace ostrel
