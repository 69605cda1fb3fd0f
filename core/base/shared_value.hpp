#pragma once
// SharedValue<T>: an optional value that is never changed in place, held by
// one shared allocation however many copies exist. A record and the fold
// state it was built from, and every snapshot copy of an index, then hold a
// large value (a photo with its thumbnail, a location) once instead of once
// per copy. Reads like std::optional<const T>; a change assigns a new value.
//
// Copies may be made and dropped on any thread (the count is atomic); the
// value itself is immutable.

#include <memory>
#include <optional>
#include <utility>

namespace orvane {

template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  SharedValue(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): reads as std::optional
  SharedValue(T value) : p_(std::make_shared<const T>(std::move(value))) {}  // NOLINT
  SharedValue(std::optional<T> value)                                         // NOLINT
      : p_(value ? std::make_shared<const T>(std::move(*value)) : nullptr) {}

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  // Like std::optional::value, without the exception: only on a held value.
  const T& value() const { return *p_; }
  void reset() { p_.reset(); }
  template <class... A>
  const T& emplace(A&&... args) {
    p_ = std::make_shared<const T>(std::forward<A>(args)...);
    return *p_;
  }

  operator std::optional<T>() const {  // NOLINT(google-explicit-constructor)
    return p_ ? std::optional<T>(*p_) : std::nullopt;
  }

  // Values compare, not allocations.
  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    return a.p_ == b.p_ || (a.p_ && b.p_ && *a.p_ == *b.p_);
  }
  friend bool operator==(const SharedValue& a, std::nullopt_t) { return !a.p_; }
  friend bool operator==(const SharedValue& a, const T& b) { return a.p_ && *a.p_ == b; }

 private:
  std::shared_ptr<const T> p_;
};

}  // namespace orvane
