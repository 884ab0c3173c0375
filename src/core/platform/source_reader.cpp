/*
 * Serves a source either from the file through the system or, for anything that is not a regular
 * file, from bytes read whole at open. open chooses between the two by fstat, and sets exactly one
 * of identity_ and kept_. read_at and check_unchanged then branch on which of them is present.
 */
#include "core/platform/source_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostrel {

Result<SourceReader> SourceReader::open(FileHandle file, std::stop_token stop) {
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) return Error::from_errno(errno, file.path(), "read");
    if (!S_ISREG(info.st_mode)) {
        // A pipe, or a folder, whose read gives the system's error.
        Result<FileBytes> bytes = read_all(file, std::move(stop));
        if (!bytes) return std::move(bytes).error();
        return SourceReader(std::move(file), std::nullopt, std::move(bytes).value());
    }
    // The identity taken here is what check_unchanged compares against later.
    Result<FileIdentity> identity = identify(file);
    if (!identity) return std::move(identity).error();
    return SourceReader(std::move(file), std::move(identity).value(), std::nullopt);
}

Result<std::size_t> SourceReader::read_at(std::uint64_t offset, char* buffer,
                                          std::size_t size) const {
    if (!kept_) return ostrel::read_at(file_, offset, buffer, size);
    const std::string_view bytes = kept_->view();
    // Reading past the end gives zero bytes, not an error. For example, with 100 kept bytes,
    // offset 90 and size 32 copies 10.
    if (offset >= bytes.size()) return std::size_t{0};
    const std::size_t got = std::min<std::uint64_t>(size, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, got);
    return got;
}

Status SourceReader::check_unchanged() const {
    if (!identity_) return {};
    Result<FileIdentity> now = identify(file_);
    if (!now) return std::move(now).error();
    if (*now != *identity_)
        return Error(ErrorKind::source_changed, std::string(kSourceChangedWhileReadMessage));
    return {};
}

}  // namespace ostrel
