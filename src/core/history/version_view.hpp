// The versions of a file read one after another into one document: each
// version's own cross-reference sections are parsed once, and the objects it
// wrote are read at their offsets and take the place of their previous
// definitions, which are kept until the next version. So the document holds
// the objects of one version at a time, and reading every version costs about
// one pass over the file's definitions.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <set>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/history/version_objects.hpp"
#include "core/history/version_table.hpp"
#include "core/history/xref_chain.hpp"

namespace ostrel::history {

class VersionView : public VersionObjects {
  public:
    // `bytes` must outlive the view. An encrypted file is taken only when
    // `encrypted` says so: its strings and streams are then read as they are,
    // not decrypted, and only the dictionaries' keys tell changes apart.
    explicit VersionView(std::string_view bytes, bool encrypted = false);
    VersionView(const VersionView&) = delete;
    VersionView& operator=(const VersionView&) = delete;

    // Moves on to `bounds`, the version after the last one. Failure: a file
    // this reader does not take as it is (encrypted, or with sections or
    // objects that are not plainly well formed); the view is then unusable and
    // the caller lets the library open each version itself.
    Status advance(const VersionBounds& bounds);

    QPDF& document() override { return pdf_; }
    QPDFObjectHandle current(QPDFObjGen og) override { return pdf_.getObject(og); }
    QPDFObjectHandle previous(QPDFObjGen og) override;
    bool has_previous() const override { return table_.has_previous(); }
    bool same_stream_data(QPDFObjGen og) override;
    const std::vector<WrittenObject>& written() const override { return written_; }
    std::map<std::uint64_t, QPDFObjGen> written_at() override;

  private:
    Status read_moved(const TableStep& step);
    Status install_loose(QPDFObjGen og, std::uint64_t offset);
    Status install_packed(int stream, const std::vector<QPDFObjGen>& objects);
    void install(QPDFObjGen og, QPDFObjectHandle object, std::optional<std::uint64_t> data);
    void release_previous();
    void set_trailer(QPDFObjectHandle trailer);
    std::uint64_t stream_length(QPDFObjectHandle stream, bool before);

    std::string_view bytes_;
    bool encrypted_;
    Buffer buffer_;
    std::shared_ptr<InputSource> input_;
    QPDF pdf_;
    VersionTable table_;
    std::vector<QPDFObjGen>
        existed_;  // what this version redefined, ascending: its old definitions are kept
    std::set<QPDFObjGen> freed_;                       // and what it freed
    std::map<QPDFObjGen, std::uint64_t> stream_data_;  // where each stream's data starts
    // Holders of the previous definitions of the objects this version replaced.
    std::map<QPDFObjGen, QPDFObjGen> previous_;
    std::map<QPDFObjGen, std::uint64_t> previous_stream_data_;
    std::vector<QPDFObjGen> spare_;  // holders free for reuse
    std::vector<WrittenObject> written_;
};

}  // namespace ostrel::history
