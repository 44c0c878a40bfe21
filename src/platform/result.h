// What an operation answers when it can fail for a reason shown to a
// person: its value, or the reason it failed (a text for stderr or the
// status line). Faults of DOS's own (doserr codes, CriticalError) are not
// results: they keep their codes.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace pc {

// The reason of a failed Result, as Fail makes it.
struct Failure {
  std::string reason;
};

// A failure for the reason given; converts to any Result.
inline Failure Fail(std::string reason) {
  return Failure{std::move(reason)};
}

// A value, or the reason there is none. ok() tells which; value() is only
// for an ok result, reason() only for a failed one.
template <typename T>
class [[nodiscard]] Result {
 public:
  // Implicit: a function answers its value, or Fail(reason).
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : reason_(std::move(failure.reason)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  const std::string& reason() const { return reason_; }

 private:
  std::optional<T> value_;
  std::string reason_;
};

// Done, or the reason it was not.
template <>
class [[nodiscard]] Result<void> {
 public:
  // Done; implicit from Fail(reason): not done.
  Result() = default;
  Result(Failure failure) : ok_(false), reason_(std::move(failure.reason)) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& reason() const { return reason_; }

 private:
  bool ok_ = true;
  std::string reason_;
};

}  // namespace pc
