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

}  // namespace ostrel::history
