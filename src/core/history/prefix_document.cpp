/*
 * Opens a prefix of the file's bytes with the object library and keeps its cross-reference table,
 * then describes one version by comparing two such prefixes. PrefixVersion's constructor sorts
 * every entry of the later table: entries written inside [start, end) are added or redefined,
 * depending on whether the earlier table holds the same number and generation. Entries the earlier
 * table holds but the later one lacks are freed. The buffer is kept beside the QPDF object, which
 * reads from it.
 */
#include "core/history/prefix_document.hpp"

#include <algorithm>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFExc.hh>

namespace ostrel::history {

PrefixDocument open_prefix(std::string_view bytes, std::uint64_t end) {
    PrefixDocument document;
    document.buffer = std::make_unique<Buffer>(
        reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), end);
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    try {
        pdf->processInputSource(
            std::make_shared<BufferInputSource>("version", document.buffer.get()));
        // The table is taken before the QPDF object is moved in. On failure `pdf` stays null and
        // `table` stays empty.
        document.table = pdf->getXRefTable();
        document.pdf = std::move(pdf);
    } catch (const QPDFExc& error) {
        // A wrong or missing password is told apart from other failures, so callers can report it
        // as such.
        document.needs_password = error.getErrorCode() == qpdf_e_password;
        document.failure = error.getMessageDetail();
    } catch (const std::exception& error) {
        document.failure = error.what();
    }
    return document;
}

PrefixVersion::PrefixVersion(PrefixDocument& now, PrefixDocument* before, std::uint64_t start,
                             std::uint64_t end)
    : now_(now), before_(before), start_(start), end_(end) {
    auto in_version = [&](qpdf_offset_t offset) {
        return static_cast<std::uint64_t>(offset) >= start &&
               static_cast<std::uint64_t>(offset) < end;
    };
    for (const auto& [og, entry] : now_.table) {
        // Object 0 is the head of the free list, not an object the version defines.
        if (og.getObj() == 0) continue;
        std::optional<int> packed_in;
        if (entry.getType() == 1) {
            if (!in_version(entry.getOffset())) continue;
        } else if (entry.getType() == 2) {
            // A packed object counts only if its object stream itself sits at an offset inside
            // this version. Example: object 12 in stream 40, with stream 40 at offset 5000 and the
            // version spanning [4000, 9000), is kept with packed_in 40.
            auto container = now_.table.find(QPDFObjGen(entry.getObjStreamNumber(), 0));
            if (container == now_.table.end() || container->second.getType() != 1 ||
                !in_version(container->second.getOffset()))
                continue;
            packed_in = entry.getObjStreamNumber();
        } else {
            continue;
        }
        Action action = before_ && before_->table.count(og) ? Action::redefined : Action::added;
        written_.push_back({og, packed_in, action});
    }
    if (!before_) return;
    // Freed here means the earlier table has the number and generation and the later one does not.
    for (const auto& [og, entry] : before_->table) {
        if (og.getObj() == 0 || now_.table.count(og)) continue;
        written_.push_back({og, std::nullopt, Action::freed});
    }
}

std::map<std::uint64_t, QPDFObjGen> PrefixVersion::written_at() {
    std::map<std::uint64_t, QPDFObjGen> objects;
    for (const auto& [og, entry] : now_.table) {
        if (entry.getType() != 1) continue;
        auto offset = static_cast<std::uint64_t>(entry.getOffset());
        // Keyed by offset, so the version's offset-written objects come out in file order.
        if (offset >= start_ && offset < end_) objects.emplace(offset, og);
    }
    return objects;
}

bool PrefixVersion::same_stream_data(QPDFObjGen og) {
    // `previous` dereferences `before_`, so this holds only where has_previous() is true. Raw data
    // is compared, so identical bytes under different filters still count as equal.
    std::shared_ptr<Buffer> a = previous(og).getRawStreamData();
    std::shared_ptr<Buffer> b = current(og).getRawStreamData();
    return a->getSize() == b->getSize() &&
           std::equal(a->getBuffer(), a->getBuffer() + a->getSize(), b->getBuffer());
}

}  // namespace ostrel::history
