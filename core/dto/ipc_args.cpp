#include "core/dto/ipc_args.hpp"

#include <fmt/format.h>

#include "core/dto/tagged.hpp"
#include "core/json/reader.hpp"

namespace orvane {

Result<json::BufferedValue> take_ipc_argument(const IpcBody& body, std::string_view command, std::string_view key) {
  if (body.kind == IpcBody::Kind::Bytes) {
    return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                            key));
  }
  auto args = json::parse_buffered(body.text);
  if (!args) return fail(std::move(args.error()));
  json::BufferedValue* found = nullptr;
  if (args->is_object()) {
    // The last of repeated keys wins, as in a parsed map.
    for (auto& m : args->as_object()) {
      if (m.key == key) found = &m.value;
    }
  }
  if (found == nullptr) return fail(fmt::format("command {} missing required key {}", command, key));
  json::BufferedValue value = std::move(*found);
  dto::normalise_as_map(value);
  return value;
}

Error invalid_ipc_args(std::string_view key, std::string_view command, const Error& reason) {
  return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason.message)};
}

}  // namespace orvane
