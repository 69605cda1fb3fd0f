#pragma once
// BufferedValue: the reader's in-memory JSON value. Objects keep their members
// in input order with duplicates, which the record readers rely on for their
// "duplicate field" errors.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::json {

class BufferedValue;

struct Member;
using List = std::vector<BufferedValue>;
using Object = std::vector<Member>;

class BufferedValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, List, Object };

  // Defined below Member: constructing the variant needs the complete type
  // (clang instantiates the variant's constexpr members where they are used).
  BufferedValue();
  BufferedValue(std::nullptr_t);
  explicit BufferedValue(bool b);
  explicit BufferedValue(std::uint64_t u);
  // A negative integer; callers put non-negative integers in the u64 form.
  explicit BufferedValue(std::int64_t i);
  explicit BufferedValue(double d);
  explicit BufferedValue(std::string s);
  explicit BufferedValue(std::string_view s);
  explicit BufferedValue(const char* s);
  explicit BufferedValue(List l);
  explicit BufferedValue(Object o);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_u64() const { return kind() == Kind::U64; }
  bool is_i64() const { return kind() == Kind::I64; }
  bool is_f64() const { return kind() == Kind::F64; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_list() const { return kind() == Kind::List; }
  bool is_object() const { return kind() == Kind::Object; }

  // Unchecked accessors: the kind must match.
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  double as_f64() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const List& as_list() const { return std::get<List>(v_); }
  List& as_list() { return std::get<List>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  bool operator==(const BufferedValue& other) const;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, List, Object> v_;
};

struct Member {
  std::string key;
  BufferedValue value;

  bool operator==(const Member&) const = default;
};

inline BufferedValue::BufferedValue() = default;
inline BufferedValue::BufferedValue(std::nullptr_t) {}
inline BufferedValue::BufferedValue(bool b) : v_(b) {}
inline BufferedValue::BufferedValue(std::uint64_t u) : v_(u) {}
inline BufferedValue::BufferedValue(std::int64_t i) : v_(i) {}
inline BufferedValue::BufferedValue(double d) : v_(d) {}
inline BufferedValue::BufferedValue(std::string s) : v_(std::move(s)) {}
inline BufferedValue::BufferedValue(std::string_view s) : v_(std::string(s)) {}
inline BufferedValue::BufferedValue(const char* s) : v_(std::string(s)) {}
inline BufferedValue::BufferedValue(List l) : v_(std::move(l)) {}
inline BufferedValue::BufferedValue(Object o) : v_(std::move(o)) {}

inline bool BufferedValue::operator==(const BufferedValue& other) const { return v_ == other.v_; }

}  // namespace orvane::json
