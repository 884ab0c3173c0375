/*
 * Decides for each walked entry whether it is a PDF and, if so, fills a TriageRecord with its
 * size, SHA-256, scanned revisions and, when asked, its history. triage_entry opens the path
 * without blocking, reads a header window, and reads the whole file only when looks_like_pdf finds
 * the header there. It then scans, optionally tells the history, digests the bytes, and checks
 * that the file did not change before calling the record triaged. Every error path goes through
 * failure, which turns a cancellation into Outcome::cancelled and otherwise joins the error and
 * its causes into the record's error.
 */
#include "core/triage/file_triage.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <utility>

#include "core/platform/file_io.hpp"
#include "core/platform/whole_source.hpp"
#include "core/rewrite/manifest.hpp"
#include "core/scan/scanner.hpp"

namespace ostrel::triage {
namespace {

constexpr std::string_view kPdfHeader = "%PDF-";

// `context`, when given, is put before the error's own message.
TriageRecord failure(TriageRecord record, const Error& error, const std::string& context = {}) {
    // A cancelled record takes no message, since no record is written for it.
    if (error.is_cancelled()) {
        record.outcome = Outcome::cancelled;
        return record;
    }
    record.outcome = Outcome::failed;
    const std::string message = message_with_causes(error);
    record.error = context.empty() ? message : context + ": " + message;
    return record;
}

// Opens without following the path into a FIFO's or a device's wait.
Result<FileHandle> open_regular(const std::string& path, bool& regular) {
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; the fstat below then decides whether to read at
    // all.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Error::from_errno(errno, path);
    FileHandle file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Error::from_errno(errno, path);
    regular = S_ISREG(info.st_mode);
    return file;
}

}  // namespace

bool looks_like_pdf(std::string_view head) {
    const std::size_t at = head.find(kPdfHeader);
    // With kHeaderWindow at 1024, a header starting at offset 1023 counts and one starting at 1024
    // does not.
    return at != std::string_view::npos && at < kHeaderWindow;
}

std::string message_with_causes(const Error& error) {
    std::string text = error.message();
    for (const Error* cause = error.cause(); cause; cause = cause->cause()) {
        text += ": " + cause->message();
    }
    return text;
}

TriageRecord triage_entry(const WalkEntry& entry, std::stop_token stop, TriageOptions options) {
    TriageRecord record;
    record.path = entry.path;
    if (entry.kind == EntryKind::problem) return failure(std::move(record), *entry.error);
    if (entry.kind == EntryKind::other_file) return record;  // skipped
    if (stop.stop_requested()) return failure(std::move(record), Error::cancelled());

    const std::string& path = entry.path;
    bool regular = false;
    Result<FileHandle> file = open_regular(path, regular);
    if (!file) return failure(std::move(record), file.error(), "Failed to open " + path);
    // A FIFO, device or other non-regular file is returned unread, with the default skipped
    // outcome.
    if (!regular) return record;

    // The buffer holds kHeaderWindow + 4 bytes, 1028, so that a five-byte "%PDF-" starting at
    // offset 1023 ends inside it, at offset 1027.
    std::array<char, kHeaderWindow + kPdfHeader.size() - 1> head;
    Result<std::size_t> head_size = read_at(*file, 0, head.data(), head.size());
    if (!head_size) return failure(std::move(record), head_size.error(), "Failed to read " + path);
    if (!looks_like_pdf({head.data(), *head_size})) return record;

    Result<WholeSource> source = WholeSource::of(std::move(file).value(), stop);
    if (!source) return failure(std::move(record), source.error(), "Failed to read " + path);
    const std::string_view bytes = source->bytes();
    record.size = bytes.size();

    Result<PdfDocument> document = scan_bytes(bytes, path, stop);
    // Only a cancellation ends the triage here; any other scan failure is reported further on,
    // once the size and digest are known.
    if (!document && document.error().is_cancelled())
        return failure(std::move(record), document.error());
    std::optional<history::History> history;
    if (document && options.history) {
        Result<history::History> told = history::history_of(bytes, path, stop);
        if (told) {
            history = std::move(*told);
        } else if (told.error().is_cancelled()) {
            return failure(std::move(record), told.error());
        } else {
            record.history_error = message_with_causes(told.error());
        }
    }
    // The history has digested the same bytes already.
    Result<std::string> digest = history ? Result<std::string>(history->sha256) : sha256_hex(bytes);
    if (!digest) {
        // A failed record reports only its error, so a history error noted earlier is dropped.
        record.history_error.reset();
        return failure(std::move(record), digest.error());
    }
    // What was read of a file cut or written meanwhile tells nothing of it.
    if (Status same = source->check_unchanged(); !same) {
        record.history_error.reset();
        return failure(std::move(record), same.error(), "Failed to read " + path);
    }
    record.sha256 = std::move(*digest);
    // The scan failure is recorded only now, so the failed record still carries the size and
    // digest of the bytes it failed on.
    if (!document) return failure(std::move(record), document.error());
    record.document = std::move(*document);
    record.history = std::move(history);
    record.outcome = Outcome::triaged;
    return record;
}

}  // namespace ostrel::triage
