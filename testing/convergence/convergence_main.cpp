// The convergence suite: runs seeded schedules (schedule.hpp) through three
// composed cores against the test relay (convergence.hpp), one after the
// other, and prints one line per seed with its time. A seed that fails
// prints its schedule, what did not hold and the end of the run's standard
// error (the devices' logs), and the suite exits with 1.
//
// usage: convergence_suite [--seeds N] [--first S] [--seed S] [--steps N] [--settle S] [--verbose]
//   --seeds N   run seeds S..S+N-1 (10 by default), S from --first (1 by default)
//   --seed S    run seed S alone
//   --steps N   steps per schedule (60 by default)
//   --settle S  seconds the devices may take to settle after the heal (180 by default)
//   --verbose   leave the devices' standard error as it is

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "testing/convergence/convergence.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace orvane::testing::convergence;

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (err != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

int usage(const char* why) {
  std::fprintf(stdout, "convergence_suite: %s\n", why);
  return 2;
}

// Standard error goes to a file while a seed runs (the device log writes
// every line there); its end is shown when the seed fails.
class CapturedStderr {
 public:
  explicit CapturedStderr(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
  }
  ~CapturedStderr() { restore(); }
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::string tail(std::size_t lines) const {
    std::ifstream in(path_);
    std::deque<std::string> last;
    for (std::string line; std::getline(in, line);) {
      last.push_back(std::move(line));
      if (last.size() > lines) last.pop_front();
    }
    std::string out;
    for (const auto& l : last) out += l + "\n";
    return out;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t first = 1, count = 10;
  ScheduleOptions schedule_options;
  bool verbose = false;
  std::uint64_t settle_limit = 180;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&]() -> std::optional<std::uint64_t> {
      if (i + 1 >= argc) return std::nullopt;
      return number(argv[++i]);
    };
    if (a == "--seeds") {
      auto n = value();
      if (!n || *n == 0) return usage("--seeds needs a count");
      count = *n;
    } else if (a == "--first") {
      auto n = value();
      if (!n) return usage("--first needs a seed");
      first = *n;
    } else if (a == "--seed") {
      auto n = value();
      if (!n) return usage("--seed needs a seed");
      first = *n;
      count = 1;
    } else if (a == "--steps") {
      auto n = value();
      if (!n || *n == 0) return usage("--steps needs a count");
      schedule_options.steps = static_cast<int>(*n);
    } else if (a == "--settle") {
      auto n = value();
      if (!n || *n == 0) return usage("--settle needs a number of seconds");
      settle_limit = *n;
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      return usage("unknown option");
    }
  }

  // Each run's seeds come from the same table: the registry is not needed.
  ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1);
  int failures = 0;
  double slowest = 0;
  std::uint64_t slowest_seed = first;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    const Schedule schedule = draw_schedule(seed, schedule_options);
    orvane::testing::TempDir dir;
    RunOptions options;
    options.work_dir = dir.path();
    options.settle_limit = std::chrono::seconds(settle_limit);
    std::optional<CapturedStderr> captured;
    if (!verbose) captured.emplace(dir.file("stderr.log"));
    const RunResult r = run_schedule(schedule, options);
    std::string tail;
    if (captured) {
      captured->restore();
      if (!r.ok) tail = captured->tail(400);
    }
    if (r.seconds > slowest) {
      slowest = r.seconds;
      slowest_seed = seed;
    }
    std::fprintf(stdout, "seed %llu %s in %.2f s (settled %.2f s after the heal, %zu events, %d steps not applied)\n",
                 static_cast<unsigned long long>(seed), r.ok ? "ok" : "FAILED", r.seconds, r.settle_seconds, r.events,
                 r.steps_not_applied);
    if (!r.ok) {
      ++failures;
      std::fprintf(stdout, "%s\nfailure: %s\n--- standard error (last lines) ---\n%s--- end of seed %llu ---\n",
                   schedule.describe().c_str(), r.failure.c_str(), tail.c_str(),
                   static_cast<unsigned long long>(seed));
    }
    std::fflush(stdout);
  }
  std::fprintf(stdout, "%llu seeds, %d failed; slowest seed %llu took %.2f s\n", static_cast<unsigned long long>(count),
               failures, static_cast<unsigned long long>(slowest_seed), slowest);
  return failures == 0 ? 0 : 1;
}
