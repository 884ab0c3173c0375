/*
 * Records where an open file lives, its size and modification time through fstat, then compares
 * that, with a reread byte sample, against an earlier record to tell whether the file is still the
 * one scanned.
 */
#include "core/platform/file_identity.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace ostrel {

Result<FileIdentity> identify(const FileHandle& file) {
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) return Error::from_errno(errno);
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modified_seconds = info.st_mtim.tv_sec;
    identity.modified_nanoseconds = info.st_mtim.tv_nsec;
    return identity;
}

Result<bool> has_identity(const FileHandle& file, const FileIdentity& recorded) {
    Result<FileIdentity> now = identify(file);
    if (!now) return std::move(now).error();
    // The sample is reread at the recorded offset and length, so only a changed file differs.
    now->sample_offset = recorded.sample_offset;
    now->sample.resize(recorded.sample.size());
    Result<std::size_t> got =
        read_at(file, recorded.sample_offset, now->sample.data(), now->sample.size());
    if (!got) return std::move(got).error();
    // A file now shorter gives a shorter sample, so the comparison fails.
    now->sample.resize(*got);
    return *now == recorded;
}

}  // namespace ostrel
