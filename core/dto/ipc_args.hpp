#pragma once
// The argument rules of the two IPC calls (`handle_command`, `handle_query`):
// the call's body holds a JSON object whose member under the argument key
// ("command", "query") is the record.

#include <string_view>

#include "core/error.hpp"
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

// "invalid args `{key}` for command `{command}`: {reason}"
Error invalid_ipc_args(std::string_view key, std::string_view command, const Error& reason);

}  // namespace orvane
