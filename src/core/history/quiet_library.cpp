#include "core/history/quiet_library.hpp"

#include <qpdf/QPDFLogger.hh>

namespace ostrel::history {

void quiet_library() {
    static const bool quiet = [] {
        std::shared_ptr<QPDFLogger> logger = QPDFLogger::defaultLogger();
        // Some reach it as errors: a direct object's warning has no document to go to.
        logger->setWarn(logger->discard());
        logger->setError(logger->discard());
        return true;
    }();
    (void)quiet;
}

}  // namespace ostrel::history
