#pragma once
// The server's side of WebSocket framing (RFC 6455): reading the masked
// frames a client sends, with fragmented messages put together, and the
// headers of the unmasked frames a server writes. The relay frames its own
// writes so that every frame queued for a connection goes out in one write,
// and so that answering pings is its own choice (a fault knob).
//
// Not thread-safe; one parser per connection.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::testing::relay {

enum class WsOpcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// One whole message (text or binary) or one control frame.
struct WsMessage {
  WsOpcode opcode = WsOpcode::Text;
  std::string data;  // for Close: the payload as sent (code and reason)
};

// A broken frame: the connection is to be closed with `code`.
struct WsProtocolError {
  std::uint16_t code = 1002;  // 1002 protocol error, 1009 message too big
  std::string reason;
};

class WsFrameParser {
 public:
  explicit WsFrameParser(std::size_t max_message_bytes) : max_message_(max_message_bytes) {}

  // Takes the next bytes from the socket and appends every message they
  // complete to `out`. After an error nothing more is read.
  std::optional<WsProtocolError> feed(std::string_view bytes, std::vector<WsMessage>& out);

 private:
  std::size_t max_message_;
  std::string pending_;  // bytes of a frame not complete yet
  std::string message_;  // data frames of a fragmented message so far
  std::optional<WsOpcode> message_opcode_;
  bool failed_ = false;
};

// The header of one unmasked, final frame of `length` payload bytes.
std::string ws_frame_header(WsOpcode opcode, std::size_t length);
// The payload of a Close frame with `code`.
std::string ws_close_payload(std::uint16_t code);
// The close code of a Close frame's payload (1005, none, when it has none).
std::uint16_t ws_close_code(std::string_view payload);

}  // namespace orvane::testing::relay
