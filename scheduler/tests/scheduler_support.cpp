#include "scheduler_support.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace orvane::scheduler::testing {

DateTime dt(std::string_view text) {
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
  const std::string t(text);
  const int n = std::sscanf(t.c_str(), "%d-%u-%uT%u:%u:%u", &y, &mo, &d, &h, &mi, &s);
  if (n < 5) throw std::invalid_argument("bad date-time in test: " + t);
  return make_date_time(y, mo, d, h, mi, s);
}

std::string render(const Output& out) {
  std::string r;
  for (const auto& day : out.tasks) {
    r += fmt::format("{:04}-{:02}-{:02}\n", static_cast<int>(day.day.year()), static_cast<unsigned>(day.day.month()),
                     static_cast<unsigned>(day.day.day()));
    for (const auto& t : day.tasks) {
      const auto hm = [](DateTime x) { return format_date_time(x).substr(11, 5); };
      r += fmt::format("  #{} {}-{} {} {} '{}'\n", t.number, hm(t.start), hm(t.end), t.duration, t.goal_id, t.title);
    }
  }
  for (const auto& i : out.impossible) {
    r += fmt::format("impossible {} {} {} {}\n", i.id, i.minutes_missing, format_date_time(i.period_start),
                     i.period_end ? format_date_time(*i.period_end) : "-");
  }
  return r;
}

std::string render(const std::expected<Output, SchedulerError>& result) {
  return result ? render(*result) : "error: " + result.error().message();
}

BudgetPeriod period(std::string id, std::vector<Weekday> days, Amount after, Amount before, Amount min, Amount max) {
  BudgetPeriod p;
  p.id = std::move(id);
  p.on_days = std::move(days);
  p.window = {after, before};
  p.min_for_period = min;
  p.max_for_period = max;
  return p;
}

}  // namespace orvane::scheduler::testing
