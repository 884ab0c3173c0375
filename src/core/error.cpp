/*
 * Builds operating-system errors from errno values and the cancellation error, and walks an
 * error's cause chain, starting with itself, to find the first operating-system error or the first
 * specific kind.
 */
#include "core/error.hpp"

#include <cstring>

namespace ostrel {

Error Error::from_errno(int code, std::string path, std::string operation) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    // The text is copied into the Error here, before `buffer` goes out of scope.
    Error error(text);
    error.os_code_ = code;
    error.path_ = std::move(path);
    error.operation_ = std::move(operation);
    return error;
}

const Error* Error::os_error() const {
    for (const Error* error = this; error != nullptr; error = error->cause()) {
        if (error->os_code_ != 0) return error;
    }
    return nullptr;
}

ErrorKind Error::kind() const {
    for (const Error* error = this; error != nullptr; error = error->cause()) {
        if (error->kind_ != ErrorKind::other) return error->kind_;
    }
    return ErrorKind::other;
}

Error Error::cancelled() {
    Error error("operation cancelled");
    // is_cancelled reads only this flag, not the causes, so wrapping this error under another
    // message hides it.
    error.cancelled_ = true;
    return error;
}

}  // namespace ostrel
