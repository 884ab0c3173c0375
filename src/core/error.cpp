#include "core/error.hpp"

#include <cstring>

namespace ostrel {

Error Error::from_errno(int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return Error(text);
}

Error Error::cancelled() {
    Error error("operation cancelled");
    error.cancelled_ = true;
    return error;
}

}  // namespace ostrel
