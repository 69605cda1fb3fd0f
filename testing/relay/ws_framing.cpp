#include "testing/relay/ws_framing.hpp"

namespace orvane::testing::relay {

std::optional<WsProtocolError> WsFrameParser::feed(std::string_view bytes, std::vector<WsMessage>& out) {
  if (failed_) return WsProtocolError{1002, "connection already failed"};
  pending_.append(bytes);
  std::size_t pos = 0;
  auto fail = [&](std::uint16_t code, std::string reason) {
    failed_ = true;
    pending_.clear();
    return WsProtocolError{code, std::move(reason)};
  };
  while (true) {
    const std::size_t avail = pending_.size() - pos;
    if (avail < 2) break;
    const auto b0 = static_cast<unsigned char>(pending_[pos]);
    const auto b1 = static_cast<unsigned char>(pending_[pos + 1]);
    const bool fin = b0 & 0x80;
    const auto opcode = static_cast<WsOpcode>(b0 & 0x0f);
    if (b0 & 0x70) return fail(1002, "reserved bits set");
    if (!(b1 & 0x80)) return fail(1002, "client frame not masked");
    std::uint64_t len = b1 & 0x7f;
    std::size_t head = 2;
    if (len == 126) {
      if (avail < 4) break;
      len = (static_cast<std::uint64_t>(static_cast<unsigned char>(pending_[pos + 2])) << 8) |
            static_cast<unsigned char>(pending_[pos + 3]);
      head = 4;
    } else if (len == 127) {
      if (avail < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(pending_[pos + 2 + i]);
      head = 10;
    }
    const bool control = static_cast<std::uint8_t>(opcode) & 0x08;
    if (control && (!fin || len > 125)) return fail(1002, "bad control frame");
    switch (opcode) {
      case WsOpcode::Continuation:
      case WsOpcode::Text:
      case WsOpcode::Binary:
      case WsOpcode::Close:
      case WsOpcode::Ping:
      case WsOpcode::Pong:
        break;
      default:
        return fail(1002, "unknown opcode");
    }
    if (!control && message_.size() + len > max_message_) return fail(1009, "message too big");
    if (avail < head + 4 + len) break;

    const char* mask = pending_.data() + pos + head;
    std::string payload(pending_.data() + pos + head + 4, static_cast<std::size_t>(len));
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    pos += head + 4 + static_cast<std::size_t>(len);

    if (control) {
      out.push_back(WsMessage{opcode, std::move(payload)});
      continue;
    }
    if (opcode == WsOpcode::Continuation) {
      if (!message_opcode_) return fail(1002, "continuation without a message");
    } else {
      if (message_opcode_) return fail(1002, "new message inside a fragmented one");
      message_opcode_ = opcode;
    }
    message_ += payload;
    if (fin) {
      out.push_back(WsMessage{*message_opcode_, std::move(message_)});
      message_.clear();
      message_opcode_.reset();
    }
  }
  pending_.erase(0, pos);
  return std::nullopt;
}

std::string ws_frame_header(WsOpcode opcode, std::size_t length) {
  std::string h;
  h.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  if (length < 126) {
    h.push_back(static_cast<char>(length));
  } else if (length <= 0xffff) {
    h.push_back(static_cast<char>(126));
    h.push_back(static_cast<char>((length >> 8) & 0xff));
    h.push_back(static_cast<char>(length & 0xff));
  } else {
    h.push_back(static_cast<char>(127));
    for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>((static_cast<std::uint64_t>(length) >> (8 * i)) & 0xff));
  }
  return h;
}

std::string ws_close_payload(std::uint16_t code) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

std::uint16_t ws_close_code(std::string_view payload) {
  if (payload.size() < 2) return 1005;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]));
}

}  // namespace orvane::testing::relay
