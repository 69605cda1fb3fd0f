#pragma once
// The catch-up code reads the relay's streams through CatchUpTransport and
// never sees the socket. WsCatchUpTransport answers it with the sync
// request protocol over the current relay session: each call is one
// request, one awaited result (SyncRpcState::call), and a conversion into
// the plain records below. It keeps no state; the values the caller gives
// are passed through untested, and so are the relay's answers.
//
// Errors are SyncRpcState's texts, unchanged ("websocket not ready for
// sync" while no session runs, time-outs, relay errors, ...).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/relay/sync_rpc.hpp"

namespace orvane::relay {

struct InboxStreamCursor {
  std::string install_id;
  std::uint64_t after_sequence = 0;
};
struct InboxStreamHead {
  std::string install_id;
  std::uint64_t last_sequence_id = 0;
};
// One stream event as the catch-up imports it (the relay's time stamp is
// not kept).
struct InboxStreamEventForImport {
  std::string event_id;
  std::string payload;
  std::uint64_t sequence_id = 0;
};
struct InboxStreamBatch {
  std::string install_id;
  std::vector<InboxStreamEventForImport> events;
  bool has_more = false;
};
struct StreamPage {
  std::vector<InboxStreamEventForImport> events;
  bool has_more = false;
};
struct DeviceInboxHead {
  std::string install_id;
  std::uint64_t last_sequence_id = 0;
};

class CatchUpTransport {
 public:
  virtual ~CatchUpTransport() = default;
  virtual async::Task<Result<std::vector<InboxStreamHead>>> inbox_stream_heads(
      std::string things_collection_id, std::vector<std::string> install_ids) = 0;
  virtual async::Task<Result<std::vector<InboxStreamBatch>>> get_inbox_stream_events(
      std::string things_collection_id, std::vector<InboxStreamCursor> cursors, std::optional<std::uint32_t> limit) = 0;
  // The last sequence id of the collection's room stream.
  virtual async::Task<Result<std::uint64_t>> things_collection_stream_head(std::string things_collection_id) = 0;
  virtual async::Task<Result<StreamPage>> get_things_collection_stream_events(std::string things_collection_id,
                                                                              std::uint64_t after_sequence,
                                                                              std::optional<std::uint32_t> limit) = 0;
};

class WsCatchUpTransport final : public CatchUpTransport {
 public:
  explicit WsCatchUpTransport(std::shared_ptr<SyncRpcState> rpc) : rpc_(std::move(rpc)) {}

  async::Task<Result<std::vector<InboxStreamHead>>> inbox_stream_heads(std::string things_collection_id,
                                                                       std::vector<std::string> install_ids) override;
  async::Task<Result<std::vector<InboxStreamBatch>>> get_inbox_stream_events(
      std::string things_collection_id, std::vector<InboxStreamCursor> cursors,
      std::optional<std::uint32_t> limit) override;
  async::Task<Result<std::uint64_t>> things_collection_stream_head(std::string things_collection_id) override;
  async::Task<Result<StreamPage>> get_things_collection_stream_events(std::string things_collection_id,
                                                                      std::uint64_t after_sequence,
                                                                      std::optional<std::uint32_t> limit) override;

  // This device's inbox, for the device-inbox catch-up.
  async::Task<Result<DeviceInboxHead>> device_inbox_head();
  async::Task<Result<StreamPage>> get_device_inbox_events(std::uint64_t after_sequence,
                                                          std::optional<std::uint32_t> limit);

 private:
  std::shared_ptr<SyncRpcState> rpc_;
};

}  // namespace orvane::relay
