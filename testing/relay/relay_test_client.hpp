#pragma once
// A plain WebSocket client of the test relay, for the relay's own tests and
// benchmarks: it writes the frames a test gives it and collects every frame
// the relay sends, in order, with the time each arrived. It is not the
// application's relay client: no pacing, no reconnects, no checks.
//
// Thread-safe: sends and reads may come from any thread; the client runs one
// network thread of its own. The destructor cuts the connection without a
// Close frame.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::testing::relay {

// The default bound of every wait below: a limit, never a delay, wide enough
// for a sanitizer build on a loaded machine.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);

// Polls `done` until it holds or `timeout` has passed; whether it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience);

struct ReceivedFrame {
  std::string text;
  std::string type;  // its "type", empty when it has none
  std::chrono::steady_clock::time_point at;
};

// How the relay ended the connection.
struct CloseInfo {
  bool close_frame = false;  // a Close frame came (with `code`)
  int code = 0;
  std::string error;  // the read error otherwise
};

class RelayTestClient {
 public:
  // Connects to ws://127.0.0.1:{port}{target}; throws std::runtime_error
  // when the connection or the handshake fails.
  explicit RelayTestClient(int port, std::string target = "/ws");
  ~RelayTestClient();
  RelayTestClient(const RelayTestClient&) = delete;
  RelayTestClient& operator=(const RelayTestClient&) = delete;

  // Queues one text frame; frames go out in the order sent.
  void send(std::string text);
  void send_binary(std::string bytes);
  void join(std::string_view things_collection_id, std::string_view install_id);
  void subscribe(std::string_view things_collection_id);
  void unsubscribe(std::string_view things_collection_id);
  void push(std::string_view things_collection_id, std::string_view envelope_id, std::string_view thing_id,
            std::string_view payload, const std::vector<std::string>& recipient_install_ids = {});
  void ping(std::string payload = {});

  // The oldest frame not taken yet, waiting up to `timeout`.
  std::optional<ReceivedFrame> next(std::chrono::milliseconds timeout = kPatience);
  // The oldest frame of `type` not taken yet; frames of other types stay.
  std::optional<ReceivedFrame> next_of_type(std::string_view type,
                                            std::chrono::milliseconds timeout = kPatience);
  // Waits until `count` frames of `type` have arrived (taken or not).
  bool wait_for_count(std::string_view type, std::size_t count,
                      std::chrono::milliseconds timeout = kPatience);
  // Every frame received so far (from the `from`th on), taken or not.
  std::vector<ReceivedFrame> received(std::size_t from = 0) const;
  std::size_t received_total() const;
  // Forgets every frame received so far, counts included.
  void clear_received();
  std::size_t received_count(std::string_view type) const;
  std::size_t pongs() const;

  // Sends a Close frame and waits for the relay's.
  void close();
  // Waits until the connection has ended; its end, or none on time-out.
  std::optional<CloseInfo> wait_closed(std::chrono::milliseconds timeout = kPatience);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// One HTTP/1.1 request on a fresh connection to 127.0.0.1:{port}.
struct HttpResult {
  int status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds head_after{0};  // until the status line and headers were read
  std::chrono::milliseconds elapsed{0};     // until the whole body was read
  std::string error;                        // set when no whole answer came
};
HttpResult http_request(int port, std::string_view method, std::string_view target, std::string body = {},
                        std::chrono::milliseconds timeout = kPatience);

}  // namespace orvane::testing::relay
