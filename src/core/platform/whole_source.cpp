/*
 * Gives a reader all of a source's bytes at once. A non-empty regular file whose size fits size_t
 * is mapped, with its identity recorded. Anything else, or a file the mapping refuses, is read
 * whole. Only the mapped form has anything for check_unchanged to test.
 */
#include "core/platform/whole_source.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "core/platform/source_reader.hpp"

namespace ostrel {

Result<WholeSource> WholeSource::open(const std::string& path, std::stop_token stop) {
    Result<FileHandle> file = open_for_reading(path);
    if (!file) return Error("Failed to read " + path, std::move(file).error());
    Result<WholeSource> source = of(std::move(file).value(), std::move(stop));
    // Cancellation returns unwrapped, as in read_source.
    if (!source && !source.error().is_cancelled())
        return Error("Failed to read " + path, std::move(source).error());
    return source;
}

Result<WholeSource> WholeSource::of(FileHandle file, std::stop_token stop) {
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) return Error::from_errno(errno, file.path(), "read");
    if (S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::uint64_t>(info.st_size) <= std::numeric_limits<std::size_t>::max()) {
        Result<FileIdentity> identity = identify(file);
        if (!identity) return std::move(identity).error();
        std::optional<MappedRegion> region =
            MappedRegion::map(file, 0, static_cast<std::size_t>(identity->size));
        if (region)
            return WholeSource(std::move(file), std::move(region), std::move(*identity), {});
    }
    // Reached for a pipe, an empty or too large file, or a refused mapping.
    Result<FileBytes> read = read_all(file, std::move(stop));
    if (!read) return std::move(read).error();
    return WholeSource(std::move(file), std::nullopt, std::nullopt, std::move(read).value());
}

Status WholeSource::check_unchanged() const {
    if (!region_) return {};
    // A cut seen while reading fails at once; otherwise the file's current identity decides.
    if (!region_->cut()) {
        Result<FileIdentity> now = identify(file_);
        if (!now) return std::move(now).error();
        if (*now == *identity_) return {};
    }
    return Error(ErrorKind::source_changed, std::string(kSourceChangedWhileReadMessage));
}

}  // namespace ostrel
