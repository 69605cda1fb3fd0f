#pragma once
// QueryAnswer: a query's answer as an immutable shared value, with its
// compact text written on first ask and kept. A reply kept with a snapshot
// (a thing list) is then written once however often it is handed out.
//
// Thread-safe: any number of threads may read one answer and ask its text.

#include <memory>
#include <mutex>
#include <string>

#include "core/json/tree.hpp"

namespace orvane {

class QueryAnswer {
 public:
  explicit QueryAnswer(json::Tree value) : value_(std::make_shared<const json::Tree>(std::move(value))) {}
  // Shares a value an engine keeps, without copying it.
  explicit QueryAnswer(std::shared_ptr<const json::Tree> value) : value_(std::move(value)) {}

  const json::Tree& value() const { return *value_; }
  const std::shared_ptr<const json::Tree>& shared_value() const { return value_; }
  // json::write_tree of the value.
  const std::string& text() const {
    std::call_once(written_, [this] { text_ = json::write_tree(*value_); });
    return text_;
  }

 private:
  std::shared_ptr<const json::Tree> value_;
  mutable std::once_flag written_;
  mutable std::string text_;
};

}  // namespace orvane
