#pragma once
// SharedString: an optional string one pointer wide, null when unset. Its
// value is never changed in place and is held by one allocation however many
// copies exist, so a record with many optional texts costs a pointer for
// each unset one, and copying an index copies pointers, not texts. Reads like
// std::optional<std::string> (has_value, *, ->, value_or, ==); a change
// assigns a new value.
//
// Copies may be made and dropped on any thread (the count is atomic); the
// value itself is immutable.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

class SharedString {
 public:
  SharedString() = default;
  SharedString(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): reads as std::optional
  SharedString(std::string value) : p_(make(std::move(value))) {}        // NOLINT
  SharedString(std::string_view value) : p_(make(std::string(value))) {}  // NOLINT
  SharedString(const char* value) : p_(make(std::string(value))) {}       // NOLINT
  SharedString(std::optional<std::string> value)                          // NOLINT
      : p_(value ? make(std::move(*value)) : nullptr) {}
  SharedString(const std::optional<std::string_view>& value)  // NOLINT
      : p_(value ? make(std::string(*value)) : nullptr) {}

  SharedString(const SharedString& o) noexcept : p_(o.p_) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedString(SharedString&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  SharedString& operator=(const SharedString& o) noexcept {
    SharedString(o).swap(*this);
    return *this;
  }
  SharedString& operator=(SharedString&& o) noexcept {
    SharedString(std::move(o)).swap(*this);
    return *this;
  }
  ~SharedString() { release(); }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  const std::string& operator*() const { return p_->value; }
  const std::string* operator->() const { return &p_->value; }
  // Like std::optional::value, without the exception: only on a held value.
  const std::string& value() const { return p_->value; }
  std::string value_or(std::string_view fallback) const { return p_ ? p_->value : std::string(fallback); }
  void reset() { SharedString().swap(*this); }
  template <class... A>
  const std::string& emplace(A&&... args) {
    SharedString(std::string(std::forward<A>(args)...)).swap(*this);
    return p_->value;
  }
  void swap(SharedString& o) noexcept { std::swap(p_, o.p_); }

  // Whether both hold the same allocation (or neither holds a value): equal
  // without comparing texts.
  bool same_as(const SharedString& o) const { return p_ == o.p_; }

  // Explicit: a copy of the text, never made unawares.
  explicit operator std::optional<std::string>() const {
    return p_ ? std::optional<std::string>(p_->value) : std::nullopt;
  }
  explicit operator std::optional<std::string_view>() const {
    return p_ ? std::optional<std::string_view>(p_->value) : std::nullopt;
  }

  // Values compare, not allocations; unset equals only unset, never "".
  friend bool operator==(const SharedString& a, const SharedString& b) {
    return a.p_ == b.p_ || (a.p_ && b.p_ && a.p_->value == b.p_->value);
  }
  friend bool operator==(const SharedString& a, std::nullopt_t) { return !a.p_; }
  friend bool operator==(const SharedString& a, const std::optional<std::string>& b) {
    return a.p_ ? b && a.p_->value == *b : !b;
  }
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  friend bool operator==(const SharedString& a, const S& b) {
    return a.p_ && a.p_->value == std::string_view(b);
  }

 private:
  struct Block {
    std::atomic<std::uint32_t> refs;
    std::string value;
  };
  static Block* make(std::string value) { return new Block{{1}, std::move(value)}; }  // owned by the count
  void release() {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
    p_ = nullptr;
  }

  Block* p_ = nullptr;
};

}  // namespace orvane
