#include "core/async/env.hpp"

#include "core/async/wait.hpp"
#include "core/base/uuid.hpp"

namespace orvane {

namespace {

class SystemEnv final : public Env {
 public:
  Timestamp now() override { return utc_timestamp(std::chrono::system_clock::now()); }
  std::string new_uuid() override { return new_uuid_v4(); }
  async::Clock::time_point monotonic_now() override { return async::Clock::now(); }
  std::shared_ptr<async::TimerClock> timer_clock() override { return nullptr; }
};

}  // namespace

Result<std::string> Env::now_rfc3339() {
  Timestamp t = now();
  t.nanos = 0;
  return format_rfc3339(t);
}

Result<std::string> Env::now_rfc3339_precise() { return format_rfc3339(now()); }

async::Deadline Env::deadline_at(async::Clock::time_point at) { return async::Deadline(at, timer_clock()); }

async::Deadline Env::deadline_after(async::Clock::duration d) { return deadline_at(monotonic_now() + d); }

namespace {
async::Task<void> wait_for(async::Deadline until) { co_await async::take(until); }
}  // namespace

async::Task<void> Env::sleep_for(async::Clock::duration d) { return wait_for(deadline_after(d)); }

std::shared_ptr<Env> system_env() {
  // Never destroyed: threads still running at exit may read the clock.
  static const auto* env = new std::shared_ptr<Env>(std::make_shared<SystemEnv>());
  return *env;
}

}  // namespace orvane
