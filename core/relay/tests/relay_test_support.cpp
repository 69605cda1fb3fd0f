/*
 * Implements the recorders that relay tests use as UI sink, sync engine and catch-up runner,
 * together with helpers for reading the device log and for waiting. Each recorder appends to its
 * list under a mutex and then notifies a condition variable, so a test can copy what has arrived
 * so far or block until an expected entry appears. The accessors return copies, which lets runtime
 * threads go on recording while a test examines its snapshot.
 */
#include "core/relay/tests/relay_test_support.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/base/device_log.hpp"
#include "testing/wait.hpp"

namespace orvane::relay::testkit {

void RecordingSink::emit_json(std::string_view event_name, const json::Tree& payload) {
  {
    std::lock_guard lock(mu_);
    events_.push_back(UiEvent{std::string(event_name), payload});
  }
  // Notifying after the lock is released lets a woken waiter take the mutex at once.
  cv_.notify_all();
}

std::vector<UiEvent> RecordingSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<UiEvent> RecordingSink::events_of(std::string_view prefix) const {
  std::vector<UiEvent> out;
  // events() hands over a copy, so the mutex is not held while the names are compared.
  for (auto& e : events()) {
    if (std::string_view(e.name).substr(0, prefix.size()) == prefix) out.push_back(e);
  }
  return out;
}

bool RecordingSink::wait_for(const std::function<bool(const std::vector<UiEvent>&)>& done,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate runs with mu_ held and has to work on the list it is given; calling events()
  // from inside it would lock the mutex a second time. On a timeout the result is what the
  // predicate says at that moment.
  return cv_.wait_for(lock, timeout, [&] { return done(events_); });
}

bool RecordingSink::wait_for_count(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
  return wait_for(
      [&](const std::vector<UiEvent>& events) {
        std::size_t n = 0;
        for (const auto& e : events) n += e.name == name;
        // More events than asked for also satisfy the wait, so a late caller does not miss the
        // exact count. The name must match in full, unlike the prefix in events_of.
        return n >= count;
      },
      timeout);
}

void RecordingSink::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

Result<std::filesystem::path> TestPaths::app_data_dir() const {
  // Without a folder the lookup fails with an error, which lets a test take the path where no data
  // can be stored.
  if (!dir_) return fail("no data folder");
  return *dir_;
}

// The engine's methods record through here, so the list shows their order relative to each other.
// Tests compare these lines literally, so a changed format string breaks them.
void RecordingSyncEngine::note(std::string line) {
  {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(line));
  }
  cv_.notify_all();
}

async::Task<void> RecordingSyncEngine::set_things_collection_subscribed(std::string id, bool subscribed) {
  // The flag is written as a word, for example "subscribed c1 true".
  note(fmt::format("subscribed {} {}", id, subscribed));
  co_return;
}
async::Task<void> RecordingSyncEngine::clear_subscribed_things_collections() {
  note("clear_subscribed");
  co_return;
}
async::Task<void> RecordingSyncEngine::on_push_error(std::string envelope_id, std::string message) {
  note(fmt::format("push_error {} {}", envelope_id, message));
  co_return;
}
// The message is not recorded, so tests see only that the limit was reported.
async::Task<void> RecordingSyncEngine::on_relay_rate_limited(std::string) {
  note("rate_limited");
  co_return;
}
async::Task<void> RecordingSyncEngine::on_transport_disconnected() {
  note("transport_disconnected");
  co_return;
}
void RecordingSyncEngine::wake() { note("wake"); }
async::Task<void> RecordingSyncEngine::forget_awaiting_ack(std::string id) {
  note("forget " + id);
  co_return;
}
async::Task<Result<void>> RecordingSyncEngine::mark_relay_acked(std::string envelope_id, std::string relay_ts) {
  // note() locks mu_ itself and therefore has to come before the lock taken below.
  note(fmt::format("mark {} {}", envelope_id, relay_ts));
  std::lock_guard lock(mu_);
  // Success depends only on the row being there. Marking does not change it, so the same id can be
  // acknowledged again with the same result.
  if (!rows_.contains(envelope_id)) co_return fail(fmt::format("no export row for envelope {}", envelope_id));
  co_return Result<void>{};
}
async::Task<Result<std::optional<AckedExportRow>>> RecordingSyncEngine::get_by_envelope_id(std::string envelope_id) {
  note("get " + envelope_id);
  std::lock_guard lock(mu_);
  auto it = rows_.find(envelope_id);
  // A missing row is a successful lookup with an empty value, whereas mark_relay_acked reports it
  // as an error.
  if (it == rows_.end()) co_return std::optional<AckedExportRow>();
  co_return std::optional<AckedExportRow>(it->second);
}
void RecordingSyncEngine::maybe_emit_chat_ack(const AckedExportRow& row, std::string_view relay_ts) {
  note(fmt::format("chat_ack {} {}", row.thing_id, relay_ts));
}
void RecordingSyncEngine::maybe_spawn_photo_blob_upload(const AckedExportRow& row) { note("photo " + row.thing_id); }
void RecordingSyncEngine::emit_for_export_ack(std::string_view thing_id) {
  note(fmt::format("delivery {}", thing_id));
}
void RecordingSyncEngine::add_row(std::string envelope_id, AckedExportRow row) {
  std::lock_guard lock(mu_);
  // A row added under an id already in use replaces the earlier one.
  rows_[std::move(envelope_id)] = std::move(row);
}
std::vector<std::string> RecordingSyncEngine::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
std::size_t RecordingSyncEngine::count(std::string_view prefix) const {
  std::size_t n = 0;
  // A prefix counts whatever arguments follow, but it can also take in more than meant: "mark e1"
  // matches "mark e12 r" too.
  for (const auto& c : calls()) n += std::string_view(c).substr(0, prefix.size()) == prefix;
  return n;
}
bool RecordingSyncEngine::wait_for_call(std::string_view prefix, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    for (const auto& c : calls_) {
      if (std::string_view(c).substr(0, prefix.size()) == prefix) return true;
    }
    return false;
  });
}
void RecordingSyncEngine::clear() {
  std::lock_guard lock(mu_);
  // Only the calls are dropped. The rows stay, so acknowledgements keep working after a clear.
  calls_.clear();
}

void RecordingCatchUp::spawn_device_inbox_catch_up(RelaySessionRef session, CatchUpShared) {
  {
    std::lock_guard lock(mu_);
    calls_.push_back("device-inbox " + session.install_id);
  }
  cv_.notify_all();
}
void RecordingCatchUp::spawn_things_collection_catch_up(std::string id, RelaySessionRef, CatchUpShared shared) {
  {
    std::lock_guard lock(mu_);
    calls_.push_back("collection " + id);
    // Only the address is kept, without a share in the lock's ownership. It serves to compare
    // whether two catch-ups were given the same lock and must not be dereferenced. Device inbox
    // catch-ups add no entry, so indexes here need not agree with those of calls_.
    locks_.push_back(shared.lock.get());
  }
  cv_.notify_all();
}
std::vector<const void*> RecordingCatchUp::locks() const {
  std::lock_guard lock(mu_);
  return locks_;
}
std::vector<std::string> RecordingCatchUp::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
bool RecordingCatchUp::wait_for_call(std::string_view call, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The whole line has to be equal here, unlike the prefix match of the engine's wait_for_call.
  return cv_.wait_for(lock, timeout, [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
}

DeviceLogMark::DeviceLogMark() {
  // The counter is shared by the whole process, so no two marks have the same text and an earlier
  // test's mark is not mistaken for this one.
  static std::atomic<int> n{0};
  mark_ = fmt::format("mark {}", ++n);
  device_log::push("test", mark_);
}

std::vector<std::string> DeviceLogMark::lines() const {
  auto all = device_log::recent(device_log::kCapacity);
  const std::string needle = "[test] " + mark_;
  std::vector<std::string> out;
  bool after = false;
  for (auto& line : all) {
    // Checked before the search for the mark, so the mark's own line is not part of the result.
    if (after) out.push_back(line);
    // The mark has to stand at the end of the line, so "mark 1" is not found in "mark 11". If the
    // log no longer holds the mark, the result is empty.
    if (!after && line.size() >= needle.size() && line.compare(line.size() - needle.size(), needle.size(), needle) == 0) {
      after = true;
    }
  }
  return out;
}

std::vector<std::string> DeviceLogMark::matching(std::string_view text) const {
  std::vector<std::string> out;
  for (auto& line : lines()) {
    if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}

bool DeviceLogMark::wait_for(std::string_view text, std::chrono::milliseconds timeout) const {
  // Each poll reads the log afresh, so lines written by other threads in the meantime are found.
  return wait_until([&] { return !matching(text).empty(); }, timeout);
}

void wait_before_teardown(const std::function<bool()>& done, std::string_view what,
                          std::chrono::milliseconds timeout) {
  // A normal return means that done() was true. On a timeout the process ends, since the caller is
  // about to destroy objects that the unfinished work still uses.
  if (wait_until(done, timeout)) return;
  // A string_view need not end in a null byte, so its length is passed along as the precision.
  std::fprintf(stderr, "teardown: %.*s still running after %lld ms; aborting rather than freeing what it uses\n",
               static_cast<int>(what.size()), what.data(), static_cast<long long>(timeout.count()));
  std::fflush(stderr);
  std::abort();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return orvane::testing::wait_until(done, timeout);
}

}  // namespace orvane::relay::testkit
