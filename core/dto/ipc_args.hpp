#pragma once
// The argument rules of the two IPC calls (`handle_command`, `handle_query`):
// the call's body holds a JSON object whose member under the argument key
// ("command", "query") is the record.

#include <cstddef>
#include <forward_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/value.hpp"

namespace orvane {

// The body of an IPC call as the shell received it: JSON text, or raw bytes
// (which these calls never take).
struct IpcBody {
  enum class Kind : bool { Json, Bytes };
  Kind kind = Kind::Json;
  std::string_view text;
};

// Parses the body and takes the member `key`, normalised as a parsed map
// (objects sorted by key, the last of repeated keys kept). The reasons, not
// yet wrapped: "command {} expected a value for key {} but the IPC call used a
// bytes payload", "command {} missing required key {}", or the JSON syntax
// error with its position.
Result<json::BufferedValue> take_ipc_argument(const IpcBody& body, std::string_view command, std::string_view key);

// The argument `key` found in the body's text, the whole body checked: the
// same text take_ipc_argument reads, without building it. When the argument
// is an object, its members are listed as the normalised map holds them
// (sorted by key, the last of repeated keys kept), each with where its value
// starts; values are read on demand, the buffered ones normalised likewise.
// Borrows the body's text, which must outlive it.
class IpcArgumentText {
 public:
  struct MemberAt {
    std::string_view key;
    std::size_t value;  // offset of the value's first byte in the body
  };

  bool is_object() const { return object_; }
  std::size_t value_offset() const { return value_; }
  std::span<const MemberAt> members() const { return members_; }

  // The value at `offset` (the argument's or a member's) as take_ipc_argument
  // would hold it.
  Result<json::BufferedValue> value_at(std::size_t offset) const;
  // The text of the JSON string at `offset` (a view into the body, or into
  // `scratch` when it holds escapes), or nullopt for any other value.
  std::optional<std::string_view> string_at(std::size_t offset, std::string& scratch) const;

 private:
  friend Result<IpcArgumentText> locate_ipc_argument(const IpcBody&, std::string_view, std::string_view);

  std::string_view body_;
  std::size_t value_ = 0;
  bool object_ = false;
  std::vector<MemberAt> members_;
  // Keys decoded from escapes; a list, so views into it stay put.
  std::forward_list<std::string> owned_keys_;
};

// Finds the argument `key` with the reasons of take_ipc_argument, in the same
// order (JSON syntax errors anywhere in the body first).
Result<IpcArgumentText> locate_ipc_argument(const IpcBody& body, std::string_view command, std::string_view key);

// "invalid args `{key}` for command `{command}`: {reason}"
Error invalid_ipc_args(std::string_view key, std::string_view command, const Error& reason);

}  // namespace orvane
