#include "core/history/prefix_document.hpp"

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
        document.table = pdf->getXRefTable();
        document.pdf = std::move(pdf);
    } catch (const QPDFExc& error) {
        document.needs_password = error.getErrorCode() == qpdf_e_password;
        document.failure = error.getMessageDetail();
    } catch (const std::exception& error) {
        document.failure = error.what();
    }
    return document;
}

}  // namespace ostrel::history
