#pragma once
// What the relay transport's tests share: a sink that records UI events, a
// sync engine that records what the transport asked of it, folders for the
// host, and reading the device log from a mark on.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host/host.hpp"
#include "core/json/tree.hpp"
#include "core/relay/relay_services.hpp"

namespace orvane::relay::testkit {

using namespace std::chrono_literals;

struct UiEvent {
  std::string name;
  json::Tree payload;
};

class RecordingSink final : public host::EventSink {
 public:
  void emit_json(std::string_view event_name, const json::Tree& payload) override;
  std::vector<UiEvent> events() const;
  // The events whose name starts with `prefix` ("ws:"), in order.
  std::vector<UiEvent> events_of(std::string_view prefix) const;
  // Waits until `done` holds over the events recorded so far.
  bool wait_for(const std::function<bool(const std::vector<UiEvent>&)>& done,
                std::chrono::milliseconds timeout = 10s) const;
  // Waits until `count` events named `name` were recorded.
  bool wait_for_count(std::string_view name, std::size_t count, std::chrono::milliseconds timeout = 10s) const;
  void clear();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<UiEvent> events_;
};

class TestPaths final : public host::RuntimePaths {
 public:
  explicit TestPaths(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}
  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> download_dir() const override { return app_data_dir(); }
  Result<std::filesystem::path> picture_dir() const override { return app_data_dir(); }

 private:
  std::optional<std::filesystem::path> dir_;
};

// Records every call as one line ("subscribed c1 true", "wake", ...) and
// answers acknowledgements from a table of outbox rows.
class RecordingSyncEngine final : public RelaySyncEngine {
 public:
  async::Task<void> set_things_collection_subscribed(std::string id, bool subscribed) override;
  async::Task<void> clear_subscribed_things_collections() override;
  async::Task<void> on_push_error(std::string envelope_id, std::string message) override;
  async::Task<void> on_relay_rate_limited(std::string message) override;
  async::Task<void> on_transport_disconnected() override;
  void wake() override;
  async::Task<void> forget_awaiting_ack(std::string normalized_envelope_id) override;
  async::Task<Result<void>> mark_relay_acked(std::string envelope_id, std::string relay_ts) override;
  async::Task<Result<std::optional<AckedExportRow>>> get_by_envelope_id(std::string envelope_id) override;
  void maybe_emit_chat_ack(const AckedExportRow& row, std::string_view relay_ts) override;
  void maybe_spawn_photo_blob_upload(const AckedExportRow& row) override;
  void emit_for_export_ack(std::string_view thing_id) override;

  void add_row(std::string envelope_id, AckedExportRow row);
  std::vector<std::string> calls() const;
  std::size_t count(std::string_view call_prefix) const;
  bool wait_for_call(std::string_view call_prefix, std::chrono::milliseconds timeout = 10s) const;
  void clear();

 private:
  void note(std::string line);
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> calls_;
  std::map<std::string, AckedExportRow> rows_;
};

// Records every catch-up the session starts.
class RecordingCatchUp final : public CatchUpSpawner {
 public:
  void spawn_device_inbox_catch_up(RelaySessionRef session, CatchUpShared shared) override;
  void spawn_things_collection_catch_up(std::string things_collection_id, RelaySessionRef session,
                                        CatchUpShared shared) override;
  std::vector<std::string> calls() const;
  bool wait_for_call(std::string_view call, std::chrono::milliseconds timeout = 10s) const;
  // The run lock each collection catch-up was handed, in call order.
  std::vector<const void*> locks() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> calls_;
  std::vector<const void*> locks_;
};

// A point in the device log; lines() gives what was written after it.
class DeviceLogMark {
 public:
  DeviceLogMark();
  std::vector<std::string> lines() const;
  // The lines after the mark that contain `tag_and_text` ("[ws] joined").
  std::vector<std::string> matching(std::string_view tag_and_text) const;
  bool wait_for(std::string_view tag_and_text, std::chrono::milliseconds timeout = 10s) const;

 private:
  std::string mark_;
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);

// For a fixture's teardown: waits for `done` (the tasks that use the
// fixture's runtime and services have ended), patiently, since a starved
// machine can hold a probe for long. Past `timeout` it aborts the test
// binary with `what`: tearing down under a task still running would free
// what it uses.
void wait_before_teardown(const std::function<bool()>& done, std::string_view what,
                          std::chrono::milliseconds timeout = 120s);

}  // namespace orvane::relay::testkit
