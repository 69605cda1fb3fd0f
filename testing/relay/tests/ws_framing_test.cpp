#include "testing/relay/ws_framing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::testing::relay {
namespace {

// A client frame: masked with a fixed key.
std::string client_frame(WsOpcode opcode, std::string_view payload, bool fin = true) {
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | static_cast<std::uint8_t>(opcode)));
  const std::size_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xffff) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff));
  }
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(mask, 4);
  for (std::size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return f;
}

TEST(WsFraming, MessagesArePutTogetherHoweverTheBytesArrive) {
  const std::string big(70000, 'b');
  const std::string medium(300, 'm');
  std::string stream = client_frame(WsOpcode::Text, R"({"type":"join"})") + client_frame(WsOpcode::Text, "par", false) +
                       client_frame(WsOpcode::Ping, "hi") + client_frame(WsOpcode::Continuation, "t", false) +
                       client_frame(WsOpcode::Continuation, "s") + client_frame(WsOpcode::Binary, medium) +
                       client_frame(WsOpcode::Text, big) + client_frame(WsOpcode::Close, std::string("\x03\xe8", 2));
  const std::vector<std::pair<WsOpcode, std::string>> expected = {
      {WsOpcode::Text, R"({"type":"join"})"}, {WsOpcode::Ping, "hi"}, {WsOpcode::Text, "parts"},
      {WsOpcode::Binary, medium},             {WsOpcode::Text, big},  {WsOpcode::Close, std::string("\x03\xe8", 2)}};

  for (std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    WsFrameParser parser(1 << 20);
    std::vector<WsMessage> out;
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
      ASSERT_FALSE(parser.feed(std::string_view(stream).substr(i, chunk), out)) << "chunk " << chunk;
    }
    ASSERT_EQ(out.size(), expected.size()) << "chunk " << chunk;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].opcode, expected[i].first);
      EXPECT_EQ(out[i].data, expected[i].second);
    }
  }
  EXPECT_EQ(ws_close_code(std::string("\x03\xe8", 2)), 1000);
  EXPECT_EQ(ws_close_code(""), 1005);
}

TEST(WsFraming, BrokenFramesCloseTheConnectionWithTheirCode) {
  std::string unmasked = client_frame(WsOpcode::Text, "x");
  unmasked[1] = static_cast<char>(unmasked[1] & 0x7f);
  std::string reserved = client_frame(WsOpcode::Text, "x");
  reserved[0] = static_cast<char>(reserved[0] | 0x40);
  struct Case {
    const char* what;
    std::string bytes;
    std::uint16_t code;
  };
  const Case cases[] = {
      {"unmasked", unmasked, 1002},
      {"reserved bits", reserved, 1002},
      {"long ping", client_frame(WsOpcode::Ping, std::string(126, 'p')), 1002},
      {"fragmented ping", client_frame(WsOpcode::Ping, "p", false), 1002},
      {"lone continuation", client_frame(WsOpcode::Continuation, "c"), 1002},
      {"message in a message", client_frame(WsOpcode::Text, "a", false) + client_frame(WsOpcode::Text, "b"), 1002},
      {"unknown opcode", client_frame(static_cast<WsOpcode>(3), "x"), 1002},
      {"too big", client_frame(WsOpcode::Text, std::string(1001, 'x')), 1009},
      {"too big in parts", client_frame(WsOpcode::Text, std::string(600, 'x'), false) +
                               client_frame(WsOpcode::Continuation, std::string(600, 'x')), 1009},
  };
  for (const auto& c : cases) {
    WsFrameParser parser(1000);
    std::vector<WsMessage> out;
    auto error = parser.feed(c.bytes, out);
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->code, c.code) << c.what;
    EXPECT_TRUE(parser.feed(client_frame(WsOpcode::Text, "after"), out)) << c.what;
  }
}

TEST(WsFraming, ServerHeadersUseTheShortestLengthForm) {
  struct Case {
    std::size_t length;
    std::string header;
  };
  const Case cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7d"},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, "\x81\x7e\xff\xff"},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) EXPECT_EQ(ws_frame_header(WsOpcode::Text, c.length), c.header) << c.length;
  EXPECT_EQ(ws_frame_header(WsOpcode::Close, 2), "\x88\x02");
  EXPECT_EQ(ws_close_payload(1001), "\x03\xe9");
}

}  // namespace
}  // namespace orvane::testing::relay
