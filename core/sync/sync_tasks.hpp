#pragma once
// SyncTasks: the replication tasks of one process's engines (the drain
// loop, the export and delivery tasks, the catch-up runs) and their end.
// stop() asks every member to end; each watches stop_source() where it
// waits and stopping() between steps, so the group ends on its own rather
// than when the event store lets go of its broadcasts. A host (or a test)
// waits for that end with wait_ended before it lets go of the runtime:
// a task still suspended when the runtime ends is abandoned there.
//
// Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "core/async/wait.hpp"

namespace orvane::sync {

class SyncTasks {
  struct State;

 public:
  SyncTasks();

  // Ready once stop() was called; a wait source for async::select.
  class StopSource {
   public:
    explicit StopSource(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::optional<std::monostate> try_take();
    void arm(async::WaitStatePtr w);
    void disarm(const async::WaitState* w);

   private:
    std::shared_ptr<State> s_;
  };

  // One task of the group while it lives (counted from where it is made,
  // so a task still queued in the runtime counts).
  class Member {
   public:
    explicit Member(std::shared_ptr<State> s);
    ~Member();
    Member(Member&& o) noexcept : s_(std::move(o.s_)) {}
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;
    Member& operator=(Member&&) = delete;

   private:
    std::shared_ptr<State> s_;
  };

  Member enter() const { return Member(s_); }
  StopSource stop_source() const { return StopSource(s_); }
  bool stopping() const;
  void stop();
  std::size_t running() const;
  // On a thread that is not the runtime's: waits until stop() was called and
  // every member has ended; false when `limit` passed first.
  bool wait_ended(std::chrono::milliseconds limit) const;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace orvane::sync
