#include "cli/output_file/output_writing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "core/platform/output_file.hpp"

namespace ostrel::cli {
namespace {

// A system error of the output: the same error, naming the output as written
// when it names no file, and what failed with it. The text stays the system's own.
Error naming_output(Error error, const std::string& output, const char* operation) {
    if (error.os_code() == 0 || !error.operation().empty()) return error;
    return Error::from_errno(error.os_code(), error.path().empty() ? output : error.path(),
                             operation);
}

// Writes the pieces that `next` gives until it gives an empty one, then puts
// the output in place once `ready` allows. Stop requests are seen between pieces.
template <class Next, class Ready>
Status write_pieces(const std::string& output, std::stop_token stop, Next next, Ready ready) {
    Result<OutputFile> file = OutputFile::create(output);
    if (!file) return naming_output(std::move(file).error(), output, "create");
    for (;;) {
        if (stop.stop_requested()) return Error::cancelled();
        Result<std::string_view> piece = next();
        if (!piece) return std::move(piece).error();
        if (piece->empty()) break;
        if (Status written = file->write(*piece); !written) {
            return naming_output(std::move(written).error(), output, "write");
        }
    }
    if (stop.stop_requested()) return Error::cancelled();
    if (Status checked = ready(); !checked) return checked;
    if (Status committed = file->commit(); !committed) {
        return naming_output(std::move(committed).error(), output, "write");
    }
    return {};
}

// Where a source's bytes could not be read whole and as they were.
Error failed_read(const std::string& source_path, Error cause) {
    std::string message = "Failed to read " + source_path;
    if (cause.kind() == ErrorKind::source_changed) message += ": it changed while it was read";
    return Error(std::move(message), std::move(cause));
}

// Pieces of at most `size` bytes of `bytes`, then an empty one.
auto pieces_of(std::string_view bytes, std::size_t size) {
    return [bytes, size]() mutable -> Result<std::string_view> {
        std::string_view piece = bytes.substr(0, size);
        bytes.remove_prefix(piece.size());
        return piece;
    };
}

// In pieces, so that a stop request is seen soon even in a large output.
constexpr std::size_t kPiece = std::size_t{64} << 20;

}  // namespace

bool output_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Status write_whole(const std::string& output, std::string_view bytes, std::stop_token stop) {
    return write_pieces(output, std::move(stop), pieces_of(bytes, kPiece),
                        []() -> Status { return {}; });
}

Status write_prefix(const std::string& output, const SourceReader& source,
                    const std::string& source_path, std::uint64_t length, std::stop_token stop) {
    constexpr std::size_t kBuffer = std::size_t{1} << 20;
    auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
    std::uint64_t done = 0;
    return write_pieces(
        output, std::move(stop),
        [&]() -> Result<std::string_view> {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, length - done));
            if (want == 0) return std::string_view();
            Result<std::size_t> got = source.read_at(done, buffer.get(), want);
            if (!got) return failed_read(source_path, std::move(got).error());
            if (*got < want) {
                return failed_read(source_path, Error(ErrorKind::source_changed,
                                                      std::string(kSourceChangedWhileReadMessage)));
            }
            done += want;
            return std::string_view(buffer.get(), want);
        },
        [&]() -> Status {
            if (Status same = source.check_unchanged(); !same) {
                return failed_read(source_path, std::move(same).error());
            }
            return {};
        });
}

Status write_prefix(const std::string& output, const WholeSource& source,
                    const std::string& source_path, std::uint64_t length, std::stop_token stop) {
    const std::string_view bytes = source.bytes();
    if (length > bytes.size()) {
        return failed_read(source_path, Error(ErrorKind::source_changed,
                                              std::string(kSourceChangedWhileReadMessage)));
    }
    return write_pieces(output, std::move(stop), pieces_of(bytes.substr(0, length), kPiece),
                        [&]() -> Status {
                            if (Status same = source.check_unchanged(); !same) {
                                return failed_read(source_path, std::move(same).error());
                            }
                            return {};
                        });
}

}  // namespace ostrel::cli
