// Error values: a message with a chain of causes, and Result<T>.
//
// Every fallible operation returns Result<T>; nothing throws across a module
// boundary. An error's outermost message comes first; `chain()` renders the
// whole chain as "message: cause: cause".
#pragma once

#include <cassert>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace dax {

// What kind of failure an error is, for callers that must tell I/O outcomes
// apart (a peer read that timed out versus one that hit the end of the stream).
enum class ErrorKind {
  Other,
  NotFound,
  EndOfStream,
  InvalidData,
  TimedOut,
  WouldBlock,
  Io,
  // The other side reset or aborted the connection, or its pipe broke.
  ConnectionLost,
  // A text whose first byte can begin no JSON value (a line of another
  // protocol, say); a kind of invalid data.
  NotJson,
};

// Whose fault a failure is, for code that works on data handed in from
// elsewhere (a peer's message): Input when that data or its exchange failed
// (a rule the data broke, a connection that failed), Own when this process
// failed at its own part (a file it could not read or write, a full disk).
// The one who sent the data answers only for Input faults.
enum class Fault {
  Input,
  Own,
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other, Fault fault = Fault::Input);

  // Wraps this error as the cause of a new outer message.
  [[nodiscard]] Error context(std::string outer) const&;
  [[nodiscard]] Error context(std::string outer) &&;

  // The outermost message.
  [[nodiscard]] const std::string& message() const { return messages_.front(); }
  // Outermost first.
  [[nodiscard]] const std::vector<std::string>& messages() const { return messages_; }
  // "message: cause: cause".
  [[nodiscard]] std::string chain() const;
  [[nodiscard]] ErrorKind kind() const { return kind_; }
  // Kept through context(): a step that adds meaning does not change whose
  // fault the failure is.
  [[nodiscard]] Fault fault() const { return fault_; }
  [[nodiscard]] bool is_own_fault() const { return fault_ == Fault::Own; }

  // The same error, as this process's own failure.
  [[nodiscard]] Error as_own_fault() &&;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> messages_;
  ErrorKind kind_;
  Fault fault_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  template <typename U = T>
  requires(std::is_convertible_v<U&&, T> && !std::is_same_v<std::remove_cvref_t<U>, Error>) Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}            // NOLINT
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    check_ok();
    return std::get<0>(state_);
  }
  const T& value() const& {
    check_ok();
    return std::get<0>(state_);
  }
  // By value, so `f().value()` never refers into a destroyed temporary.
  T value() && {
    check_ok();
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& {
    check_err();
    return std::get<1>(state_);
  }
  Error error() && {
    check_err();
    return std::get<1>(std::move(state_));
  }

  // Adds a context line to an error; a success passes through.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return std::move(*this).error().context(std::move(outer));
  }

  // Marks an error as this process's own failure; a success passes through.
  Result as_own_fault() && {
    if (ok()) return std::move(*this);
    return std::move(*this).error().as_own_fault();
  }

 private:
  void check_ok() const {
    if (!ok()) std::abort();
  }
  void check_err() const {
    if (ok()) std::abort();
  }
  std::variant<T, Error> state_;
};

// A success holds no Error: building one (its message list) on every
// success would cost an allocation per step of a parse.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {
    if (!ok()) std::abort();
  }

  const Error& error() const& {
    if (ok()) std::abort();
    return *error_;
  }
  Error error() && {
    if (ok()) std::abort();
    return std::move(*error_);
  }

  Result context(std::string outer) && {
    if (ok()) return {};
    return std::move(*error_).context(std::move(outer));
  }

  Result as_own_fault() && {
    if (ok()) return {};
    return std::move(*error_).as_own_fault();
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status success() { return {}; }

// A read or write that failed only because its time limit expired (or, on a
// non-blocking socket, because nothing was ready).
inline bool is_time_out(const Error& e) { return e.kind() == ErrorKind::WouldBlock || e.kind() == ErrorKind::TimedOut; }

}  // namespace dax

// Evaluates a Result-returning expression; on error returns the error from the
// enclosing function, otherwise yields the value. (A GNU statement expression,
// supported by the compilers this project builds with.)
#define DAX_TRY(expr)                                                     \
  ({                                                                      \
    auto dax_try_result_ = (expr);                                        \
    if (!dax_try_result_.ok()) return std::move(dax_try_result_).error(); \
    std::move(dax_try_result_).value();                                   \
  })

#define DAX_TRY_STATUS(expr)                                              \
  do {                                                                    \
    auto dax_try_status_ = (expr);                                        \
    if (!dax_try_status_.ok()) return std::move(dax_try_status_).error(); \
  } while (false)
