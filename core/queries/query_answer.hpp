#pragma once
// QueryAnswer: a query's answer as an immutable shared value, with its
// compact text written on first ask and kept. A reply kept with a snapshot
// (a thing list) is then written once however often it is handed out.
//
// An answer may also be made from its text (a reply written without a
// tree, as the IPC boundary sends it); its value is then read from that
// text on first ask and kept.
//
// Thread-safe: any number of threads may read one answer and ask its text.

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/json/reader.hpp"
#include "core/json/tree.hpp"

namespace orvane {

class QueryAnswer {
 public:
  explicit QueryAnswer(json::Tree value) : value_(std::make_shared<const json::Tree>(std::move(value))) {}
  // Shares a value an engine keeps, without copying it.
  explicit QueryAnswer(std::shared_ptr<const json::Tree> value) : value_(std::move(value)) {}

  // An answer given as compact JSON text, as json::write_tree writes it.
  struct Text {
    std::string text;
  };
  explicit QueryAnswer(Text text) : text_first_(true), text_(std::move(text.text)) {}

  const json::Tree& value() const { return *shared_value(); }
  const std::shared_ptr<const json::Tree>& shared_value() const {
    if (text_first_) std::call_once(derived_, [this] { value_ = read(text_); });
    return value_;
  }
  // json::write_tree of the value.
  const std::string& text() const {
    if (!text_first_) std::call_once(derived_, [this] { text_ = json::write_tree(*value_); });
    return text_;
  }

 private:
  // The text is this process's own writing; one that does not read stands
  // as null rather than as an exception in a reader.
  static std::shared_ptr<const json::Tree> read(const std::string& text) {
    auto parsed = json::parse_buffered(text);
    return std::make_shared<const json::Tree>(parsed ? json::to_tree(std::move(*parsed)) : json::Tree(nullptr));
  }

  const bool text_first_ = false;
  mutable std::shared_ptr<const json::Tree> value_;
  mutable std::once_flag derived_;
  mutable std::string text_;
};

}  // namespace orvane
