// Failures as values: an outermost message plus, optionally, the causes under it.
//
// Only the outermost message is ever shown to users; the causes are kept for
// whoever wants the whole story (tests, debugging).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace ostrel {

// What a failure means to a caller that handles some failures apart from the
// rest; `other` for every failure that has no kind of its own.
enum class ErrorKind : std::uint8_t {
    other,
    not_a_pdf,         // the bytes hold no revision at all
    source_changed,    // the source is no longer the file that was scanned
    unknown_strategy,  // a selection strategy named that does not exist
};

class Error {
  public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(ErrorKind kind, std::string message) : message_(std::move(message)), kind_(kind) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

    // The operating system's text for errno value `code`, unprefixed. The
    // code, the path the failed call named and what it tried to do with it
    // ("open", "read", "create", "write") are kept beside the text, so that
    // callers can report the system's error in kind.
    static Error from_errno(int code, std::string path = {}, std::string operation = {});
    // The failure of an operation stopped through its stop token.
    static Error cancelled();

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }
    bool is_cancelled() const { return cancelled_; }
    // The errno value of an operating-system error, 0 for any other.
    int os_code() const { return os_code_; }
    // The path that the failed system call named, if known.
    const std::string& path() const { return path_; }
    // What the failed system call tried to do with path(), if known.
    const std::string& operation() const { return operation_; }
    // The first operating-system error in this error's chain (itself first), or null.
    const Error* os_error() const;
    // The first kind other than `other` in this error's chain (itself first).
    ErrorKind kind() const;

  private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    bool cancelled_ = false;
    int os_code_ = 0;
    std::string path_;
    std::string operation_;
    ErrorKind kind_ = ErrorKind::other;
};

// A value of type T, or the Error that prevented it.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(state_); }
    Error&& error() && { return std::get<1>(std::move(state_)); }

  private:
    std::variant<T, Error> state_;
};

// Success with no value, or an Error.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::in_place, std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return *error_; }
    Error&& error() && { return std::move(*error_); }

  private:
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace ostrel
