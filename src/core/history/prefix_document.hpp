// One genuine version opened with the object syntax library: the file's
// bytes up to the version's end, read in place.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFXRefEntry.hh>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/version_objects.hpp"

namespace ostrel::history {

struct PrefixDocument {
    std::unique_ptr<Buffer> buffer;
    std::unique_ptr<QPDF> pdf;  // null when it could not be opened
    std::map<QPDFObjGen, QPDFXRefEntry> table;
    std::string failure;          // why it could not be opened
    bool needs_password = false;  // encrypted with a user password other than the empty one
};

// Opens [0, end) of `bytes`; the bytes must outlive the result. Strings and
// streams of a file encrypted with an empty user password are decrypted.
PrefixDocument open_prefix(std::string_view bytes, std::uint64_t end);

// One version as two opened prefixes: `now`, whose objects written in
// [start, end) are the version's, and `before` (null for the first version).
class PrefixVersion : public VersionObjects {
  public:
    PrefixVersion(PrefixDocument& now, PrefixDocument* before, std::uint64_t start,
                  std::uint64_t end);
    QPDF& document() override { return *now_.pdf; }
    QPDFObjectHandle current(QPDFObjGen og) override { return now_.pdf->getObject(og); }
    QPDFObjectHandle previous(QPDFObjGen og) override { return before_->pdf->getObject(og); }
    bool has_previous() const override { return before_ != nullptr; }
    bool same_stream_data(QPDFObjGen og) override;
    const std::vector<WrittenObject>& written() const override { return written_; }
    std::map<std::uint64_t, QPDFObjGen> written_at() override;

  private:
    PrefixDocument& now_;
    PrefixDocument* before_;
    std::uint64_t start_;
    std::uint64_t end_;
    std::vector<WrittenObject> written_;
};

}  // namespace ostrel::history
