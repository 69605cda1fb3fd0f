// The scheduler told as plainly as it can be, kept as the oracle the library
// is checked against. The calendar is one record per 5-minute slot (who holds
// it, who claims it, whether a range of the calendar starts there); every
// count, cost and search walks the slots again, and nothing is cached or kept
// up to date incrementally. Only the records, the input checks and the unit
// conversion are the library's own.
//
// Four cases are settled as the library settles them, each where it happens:
// an empty range taken out of an activity cuts nothing, a notOn range whose
// end is not after its start forbids nothing, a goal's last block is only as
// long as what remains of it, and budget activities end with the window.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "reference_scheduler.hpp"
#include "scheduler/technical/normalize.hpp"

namespace orvane::scheduler::reference {
namespace {

constexpr std::uint64_t kDay = 288;        // slots a day
constexpr std::uint64_t kWeek = 7 * kDay;  // slots a week
constexpr std::uint64_t kLongGoal = 96;    // a goal longer than 8 hours goes slot by slot

// The slots [lo, hi).
struct Span {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  std::uint64_t size() const { return hi > lo ? hi - lo : 0; }
};

enum class Kind { Goal, MinDay, MinWeek, TopUp };
enum class Status { Unprocessed, Postponed, BestEffort, Scheduled, Impossible };

// What one goal, completed task or budget entry wants placed.
struct Act {
  std::string id;  // goal id, or budget id
  std::string title;
  Kind kind = Kind::Goal;
  Status status = Status::Unprocessed;
  std::uint64_t block = 1;
  std::uint64_t left = 0;
  DateTime from;
  std::optional<DateTime> until;
  // Where a block may go, ascending and apart.
  std::vector<Span> ok;
  // Taken out of `ok`, still claimed on the calendar until the next time a
  // block lands on a range this activity claims.
  std::vector<Span> lost;

  bool candidate() const { return status == Status::Unprocessed || status == Status::BestEffort; }
  bool open() const { return candidate() || status == Status::Postponed; }

  std::uint64_t positions() const {
    std::uint64_t n = 0;
    for (const Span& r : ok) n += r.size() >= block ? r.size() - block + 1 : 0;
    return n;
  }

  // Takes x out of `ok`. What of a cut range is left beside x and is shorter
  // than a block goes too. An empty x cuts nothing.
  void take(Span x) {
    if (x.size() == 0) return;
    std::vector<Span> keep;
    for (const Span& r : ok) {
      if (r.hi <= x.lo || x.hi <= r.lo) {
        keep.push_back(r);
        continue;
      }
      lost.push_back({std::max(r.lo, x.lo), std::min(r.hi, x.hi)});
      for (const Span side : {Span{r.lo, std::min(r.hi, x.lo)}, Span{std::max(r.lo, x.hi), r.hi}}) {
        if (side.size() == 0) continue;
        if (side.size() < block) {
          lost.push_back(side);
        } else {
          keep.push_back(side);
        }
      }
    }
    ok = std::move(keep);
  }
};

// One week of a budget period, or of the whole budget.
struct Entry {
  std::optional<std::size_t> period;  // none: the week over all periods
  Span week;
  std::uint64_t done = 0;
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  std::uint64_t spare() const { return max > done ? max - done : 0; }
};

// A budget's weekly bookkeeping.
struct Book {
  std::string id;
  std::string title;
  std::set<std::string, std::less<>> goals;  // goals naming this budget
  std::vector<BudgetPeriod> periods;
  // Per period and slot: the slot's own weekday and time of day fall in the
  // period's days and daily window.
  std::vector<std::vector<bool>> inside;
  std::vector<Entry> entries;

  bool has(const std::string& goal_id) const { return goal_id == id || goals.contains(goal_id); }

  // Slots of [lo, hi) that entry e counts.
  std::uint64_t counted(const Entry& e, std::uint64_t lo, std::uint64_t hi) const {
    std::uint64_t n = 0;
    for (std::uint64_t j = std::max(lo, e.week.lo); j < std::min(hi, e.week.hi); ++j) {
      n += !e.period || inside[*e.period][j] ? 1 : 0;
    }
    return n;
  }
};

bool listed(const BudgetPeriod& p, unsigned weekday) {
  for (const Weekday d : p.on_days) {
    if (static_cast<unsigned>(d) == weekday) return true;
  }
  return false;
}

// Slot f of a day inside the daily window [after, before); a window whose end
// is not after its start runs over midnight.
bool in_window(const BudgetPeriod& p, std::uint64_t f) {
  const std::uint64_t a = p.window.after_time;
  const std::uint64_t z = p.window.before_time;
  return a < z ? a <= f && f < z : f >= a || f < z;
}

// One run: the calendar, the budgets and the activities, in the order the
// run builds them.
class Run {
 public:
  // Nothing is placed before `placement_start` when given (today's work from the present on).
  Run(DateTime first, DateTime last, std::optional<DateTime> placement_start = std::nullopt)
      : first_(first), last_(last), placement_start_(placement_start) {
    n_ = static_cast<std::uint64_t>(whole_seconds_between(first, last)) / 300 + 2 * kDay;
    holder_.resize(n_);
    claims_.resize(n_);
    edge_.assign(n_ + 1, false);
    edge_[0] = edge_[n_] = true;
  }

  std::expected<void, SchedulerError> add_budgets(const std::map<std::string, Goal>& goals,
                                                  const std::vector<Budget>& budgets);
  void add_completed(const std::map<std::string, Goal>& goals, const std::vector<TaskCompletedToday>& tasks);
  void add_goals(const std::map<std::string, Goal>& goals);
  void add_min_days();
  void add_min_weeks();
  void add_top_ups();
  void place();
  void place_best_effort();
  Output output();

 private:
  DateTime time_of(std::uint64_t i) const { return add_minutes(first_, static_cast<std::int64_t>(i) * 5 - 1440); }
  std::uint64_t index_of(DateTime t) const;
  // The calendar's ranges, in order.
  std::vector<Span> ranges() const;
  bool free(std::uint64_t i) const { return !holder_[i]; }
  const std::string* holder_id(std::uint64_t i) const { return holder_[i] ? &acts_[*holder_[i]].id : nullptr; }
  void claim(Span r, std::size_t a);
  std::vector<Span> compatible(const std::vector<BudgetPeriod>* periods, DateTime start, DateTime deadline,
                               const std::vector<Slot>* not_on) const;
  void add_budget_act(const Book& b, const Entry& e, std::uint64_t amount, Kind kind);
  void narrow(Act& u) const;
  std::optional<Span> choose(const Act& u) const;
  void occupy(Span block, std::size_t a);

  DateTime first_;
  DateTime last_;
  std::optional<DateTime> placement_start_;
  std::uint64_t n_ = 0;
  std::vector<std::optional<std::size_t>> holder_;
  std::vector<std::set<std::size_t>> claims_;
  std::vector<bool> edge_;
  std::vector<Book> books_;
  std::vector<Act> acts_;
  std::size_t registered_ = 0;
};

std::uint64_t Run::index_of(DateTime t) const {
  const DateTime lower = add_days(first_, -1);
  if (t < lower || t > add_days(last_, 1)) throw std::logic_error("a date-time outside the calendar");
  return static_cast<std::uint64_t>(whole_seconds_between(lower, t)) / 300;
}

std::vector<Span> Run::ranges() const {
  std::vector<Span> out;
  std::uint64_t lo = 0;
  for (std::uint64_t i = 1; i <= n_; ++i) {
    if (!edge_[i]) continue;
    out.push_back({lo, i});
    lo = i;
  }
  return out;
}

void Run::claim(Span r, std::size_t a) {
  if (r.size() == 0) return;
  edge_[r.lo] = edge_[r.hi] = true;
  for (std::uint64_t i = r.lo; i < r.hi; ++i) {
    if (free(i)) claims_[i].insert(a);
  }
}

std::vector<Span> Run::compatible(const std::vector<BudgetPeriod>* periods, DateTime start, DateTime deadline,
                                  const std::vector<Slot>* not_on) const {
  if (placement_start_ && start < *placement_start_) start = *placement_start_;
  std::vector<bool> allowed(n_, false);
  for (std::uint64_t i = index_of(start), end = index_of(deadline); i < end; ++i) allowed[i] = true;
  if (not_on) {
    // A range whose end is not after its start forbids nothing.
    for (const Slot& s : *not_on) {
      for (std::uint64_t i = index_of(s.start), end = index_of(s.end); i < end; ++i) allowed[i] = false;
    }
  }
  if (periods) {
    // Calendar days run from the window start's time of day: slot f of a day
    // is f slots after it, and the day's weekday is that of its first slot.
    std::uint64_t b = 0;
    for (DateTime d = add_days(first_, -1); d <= last_; d = add_days(d, 1), b += kDay) {
      for (std::uint64_t f = 0; f < kDay && b + f < n_; ++f) {
        bool kept = false;
        for (const BudgetPeriod& p : *periods) kept = kept || (listed(p, weekday_of(d)) && in_window(p, f));
        if (!kept) allowed[b + f] = false;
      }
    }
  }
  std::vector<Span> out;
  for (std::uint64_t i = 0; i < n_; ++i) {
    if (!allowed[i] || !free(i)) continue;
    if (!out.empty() && out.back().hi == i) {
      ++out.back().hi;
    } else {
      out.push_back({i, i + 1});
    }
  }
  return out;
}

std::expected<void, SchedulerError> Run::add_budgets(const std::map<std::string, Goal>& goals,
                                                     const std::vector<Budget>& budgets) {
  using E = SchedulerError;
  const auto bounds = [](const std::string& id, const char* why) {
    return std::unexpected(E{E::InvalidBudgetBounds{id, why}});
  };
  std::set<std::string> ids;
  for (const Budget& b : budgets) {
    if (ids.contains(b.id)) return std::unexpected(E{E::DuplicateBudgetId{b.id}});
    ids.insert(b.id);
    if (b.periods.empty()) return std::unexpected(E{E::BudgetWithoutPeriods{b.id}});
    if (b.min_per_week > b.max_per_week) return bounds(b.id, "minPerWeek > maxPerWeek");
    for (const BudgetPeriod& p : b.periods) {
      if (p.min_for_period > p.max_for_period) return bounds(b.id, "minForPeriod > maxForPeriod");
      if (p.on_days.empty()) return bounds(b.id, "period.onDays is empty");
    }
  }
  for (const auto& [id, g] : goals) {
    if (g.budget_id && !ids.contains(*g.budget_id)) return std::unexpected(E{E::BudgetNotFound{id, *g.budget_id}});
  }
  // Weeks from the window start, as many as it takes to cover the window.
  const std::uint64_t window = n_ - 2 * kDay;
  const std::uint64_t weeks = (window + kWeek - 1) / kWeek;
  for (const Budget& b : budgets) {
    Book book{b.id, b.title.value_or(b.id), {}, b.periods, {}, {}};
    for (const auto& [id, g] : goals) {
      if (g.budget_id == b.id) book.goals.insert(id);
    }
    for (const BudgetPeriod& p : b.periods) {
      std::vector<bool> in(n_);
      for (std::uint64_t i = 0; i < n_; ++i) {
        const DateTime t = time_of(i);
        in[i] = listed(p, weekday_of(t)) && in_window(p, minute_of_day(t) / 5);
      }
      book.inside.push_back(std::move(in));
    }
    for (std::uint64_t w = 0; w < weeks; ++w) {
      const Span week{kDay + w * kWeek, kDay + (w + 1) * kWeek};
      for (std::size_t k = 0; k < b.periods.size(); ++k) {
        book.entries.push_back({k, week, 0, b.periods[k].min_for_period, b.periods[k].max_for_period});
      }
      book.entries.push_back({std::nullopt, week, 0, b.min_per_week, b.max_per_week});
    }
    books_.push_back(std::move(book));
  }
  return {};
}

void Run::add_completed(const std::map<std::string, Goal>& goals, const std::vector<TaskCompletedToday>& tasks) {
  for (const TaskCompletedToday& t : tasks) {
    const auto g = goals.find(t.goal_id);
    const Span spent{index_of(t.start), index_of(t.deadline)};
    if (g == goals.end() || spent.size() == 0) continue;
    Act a{.id = g->first, .title = g->second.title, .block = spent.size(), .left = spent.size()};
    a.from = t.start;
    a.until = t.deadline;
    a.ok = {spent};
    acts_.push_back(std::move(a));
  }
}

void Run::add_goals(const std::map<std::string, Goal>& goals) {
  for (const auto& [id, g] : goals) {
    if (!g.min_duration) continue;
    const std::uint64_t need = *g.min_duration;
    const Book* book = nullptr;
    for (const Book& b : books_) {
      if (!book && b.has(id)) book = &b;
    }
    const DateTime start = g.start && *g.start >= first_ ? *g.start : first_;
    // Budget time stays inside the window, a goal's own deadline past it too.
    const DateTime deadline = book ? std::min(g.deadline.value_or(last_), last_) : g.deadline.value_or(add_days(last_, 1));
    std::uint64_t spent = 0;
    for (std::uint64_t i = 0; i < n_; ++i) spent += holder_id(i) && *holder_id(i) == id ? 1 : 0;
    if (spent >= need) continue;
    Act a{.id = id, .title = g.title, .left = need - spent};
    // After time already spent the last block is only as long as what remains.
    a.block = std::min(need > kLongGoal ? 1 : need, a.left);
    a.from = start;
    a.until = g.deadline;
    a.ok = compatible(book ? &book->periods : nullptr, start, deadline, g.not_on ? &*g.not_on : nullptr);
    acts_.push_back(std::move(a));
  }
}

void Run::add_budget_act(const Book& b, const Entry& e, std::uint64_t amount, Kind kind) {
  if (amount == 0) return;
  Act a{.id = b.id, .title = b.title, .kind = kind, .left = amount};
  a.from = time_of(e.week.lo);
  // A week may run past the window's end: its budget time still ends there.
  a.until = std::min(time_of(e.week.hi), last_);
  a.ok = compatible(&b.periods, a.from, *a.until, nullptr);
  acts_.push_back(std::move(a));
}

void Run::add_min_days() {
  for (const Book& b : books_) {
    for (const Entry& e : b.entries) {
      if (e.period && e.done < e.min) add_budget_act(b, e, e.min - e.done, Kind::MinDay);
    }
  }
}

void Run::add_min_weeks() {
  for (const Book& b : books_) {
    for (const Entry& e : b.entries) {
      if (!e.period && e.done < e.min) add_budget_act(b, e, e.spare(), Kind::MinWeek);
    }
  }
}

void Run::add_top_ups() {
  for (const Book& b : books_) {
    std::uint64_t cap = 0;
    for (const Entry& e : b.entries) cap = !e.period && e.done != e.max ? e.max : cap;
    for (const Entry& e : b.entries) {
      if (e.period && e.min < e.max && e.done < e.max) add_budget_act(b, e, std::min(e.spare(), cap), Kind::TopUp);
    }
  }
}

void Run::narrow(Act& u) const {
  if (!u.open() || u.ok.empty()) return;
  std::vector<const Book*> mine;
  for (const Book& b : books_) {
    if (b.has(u.id)) mine.push_back(&b);
  }
  for (const Book* b : mine) {
    for (const Entry& e : b->entries) {
      if (e.done != e.max) continue;
      if (!e.period) {
        u.ok.clear();
        return;
      }
      const BudgetPeriod& p = b->periods[*e.period];
      const std::uint64_t a = p.window.after_time;
      const std::uint64_t z = p.window.before_time;
      for (std::uint64_t i = e.week.lo; i < e.week.hi; i += kDay) {
        if (!listed(p, weekday_of(time_of(i)))) continue;
        if (a < z) {
          u.take({i + a, i + z});
        } else {
          u.take({i + a, i + kDay});
          u.take({i, i + z});
        }
      }
    }
  }
  // A block start is lost when the block would take more of an entry than it
  // has left.
  std::vector<std::uint64_t> lost_starts;
  for (const Span& r : u.ok) {
    for (std::uint64_t c = r.lo; c + u.block <= r.hi; ++c) {
      bool over = false;
      for (const Book* b : mine) {
        for (const Entry& e : b->entries) {
          const std::uint64_t n = b->counted(e, c, c + u.block);
          over = over || (n != 0 && n > e.spare());
        }
      }
      if (over) lost_starts.push_back(c);
    }
  }
  for (const std::uint64_t c : lost_starts) u.take({c, c + 1});
}

std::optional<Span> Run::choose(const Act& u) const {
  const std::uint64_t b = u.block;
  const std::vector<Span> cal = ranges();
  std::optional<Span> best;
  std::uint64_t best_cost = 0;
  for (const Span& r : u.ok) {
    if (r.size() < b) continue;
    // Blocks that start or end at an edge of a free range, and the two ends.
    const std::uint64_t last = r.size() - b;
    std::set<std::uint64_t> offsets{0, last};
    for (const Span& c : cal) {
      if (c.lo >= r.hi) break;
      if (c.hi <= r.lo || !free(c.lo)) continue;
      for (const std::uint64_t x : {c.lo, c.hi}) {
        if (x > r.lo && x - r.lo <= last) offsets.insert(x - r.lo);
        if (x >= r.lo + b && x - r.lo - b <= last) offsets.insert(x - r.lo - b);
      }
    }
    for (const std::uint64_t o : offsets) {
      const Span block{r.lo + o, r.lo + o + b};
      std::uint64_t cost = 0;
      bool any_free = false;
      for (std::uint64_t i = block.lo; i < block.hi; ++i) {
        if (!free(i)) continue;
        any_free = true;
        cost += claims_[i].size();
      }
      if (!any_free) throw std::logic_error("a candidate block with no free slot");
      if (!best || cost < best_cost) {
        best = block;
        best_cost = cost;
      }
      if (cost == 1) break;
    }
  }
  return best;
}

void Run::occupy(Span block, std::size_t a) {
  const bool finished = acts_[a].status == Status::Scheduled;
  std::set<std::size_t> touched;
  for (const Span& c : ranges()) {
    const bool overlaps = c.lo < block.hi && block.lo < c.hi;
    if (overlaps && free(c.lo)) {
      for (const std::size_t t : claims_[c.lo]) {
        acts_[t].take(block);
        if (t != a) touched.insert(t);
      }
    }
    for (std::uint64_t i = c.lo; i < c.hi; ++i) {
      if (overlaps) {
        holder_[i] = a;
        claims_[i].clear();
      } else if (finished && free(i)) {
        // A finished activity claims nothing any more.
        claims_[i].erase(a);
      }
    }
  }
  // Claims on what the touched activities lost are withdrawn; the calendar is
  // cut at the edges of each lost range as registering it would.
  for (const std::size_t t : touched) {
    for (const Span& r : acts_[t].lost) {
      claim(r, t);
      for (std::uint64_t i = r.lo; i < r.hi; ++i) claims_[i].erase(t);
    }
    acts_[t].lost.clear();
  }
}

void Run::place() {
  for (; registered_ < acts_.size(); ++registered_) {
    for (const Span& r : acts_[registered_].ok) claim(r, registered_);
  }
  for (Act& a : acts_) {
    bool budgeted = false;
    for (const Book& b : books_) budgeted = budgeted || b.has(a.id);
    if (a.kind == Kind::Goal && !a.until && a.status == Status::Unprocessed && !budgeted) a.status = Status::Postponed;
  }
  for (;;) {
    for (Act& a : acts_) narrow(a);
    // The most positions first, the earlier among equals; an activity with a
    // single position goes at once.
    std::optional<std::size_t> pick;
    std::uint64_t most = 0;
    for (std::size_t i = 0; i < acts_.size(); ++i) {
      Act& a = acts_[i];
      if (!a.candidate()) continue;
      const std::uint64_t f = a.positions();
      if (f == 0) {
        a.status = Status::Impossible;
      } else if (f == 1) {
        pick = i;
        break;
      } else if (f > most) {
        pick = i;
        most = f;
      }
    }
    if (!pick) return;
    Act& u = acts_[*pick];
    const std::optional<Span> block = choose(u);
    if (!block) {
      u.status = Status::Impossible;
      continue;
    }
    claim(*block, *pick);
    bool week_full = false;
    for (Book& b : books_) {
      if (!b.has(u.id)) continue;
      for (Entry& e : b.entries) {
        e.done += b.counted(e, block->lo, block->hi);
        week_full = week_full || (!e.period && e.done == e.max);
      }
    }
    u.left -= u.block;
    if (u.left == 0 || (u.kind == Kind::TopUp && week_full)) {
      u.status = Status::Scheduled;
      u.ok.clear();
    }
    occupy(*block, *pick);
  }
}

void Run::place_best_effort() {
  for (Act& a : acts_) {
    if (a.status == Status::Postponed) a.status = Status::BestEffort;
  }
  place();
}

Output Run::output() {
  Output out;
  const std::uint64_t end = index_of(last_);
  for (const Book& b : books_) {
    // Period minimums of weeks that end before the window does, then week
    // minimums of weeks that end by then.
    for (const bool week : {false, true}) {
      for (const Entry& e : b.entries) {
        if (!e.period != week || e.done >= e.min) continue;
        if (week ? e.week.hi > end : e.week.hi >= end) continue;
        out.impossible.push_back({b.id, (e.min - e.done) * 5, time_of(e.week.lo), time_of(e.week.hi)});
      }
    }
  }
  for (const Act& a : acts_) {
    if (a.status == Status::Impossible && a.until && a.kind != Kind::TopUp && *a.until <= last_) {
      out.impossible.push_back({a.id, a.left * 5, a.from, a.until});
    }
  }

  // Runs of slots free alike or held for one id, each cut at day boundaries;
  // a piece is titled after whoever holds the first slot of its run. Day 0 is
  // the margin before the window and does not count towards the numbering.
  std::map<std::uint64_t, std::vector<Task>> days;
  std::uint64_t number = 0;
  for (std::uint64_t s = 0; s < n_;) {
    std::uint64_t e = s + 1;
    const auto same = [&](std::uint64_t i) {
      const std::string* x = holder_id(i);
      const std::string* y = holder_id(s);
      return x && y ? *x == *y : !x && !y;
    };
    while (e < n_ && same(e)) ++e;
    const std::string goal_id = holder_[s] ? acts_[*holder_[s]].id : "free";
    const std::string title = holder_[s] ? acts_[*holder_[s]].title : "free";
    for (std::uint64_t lo = s; lo < e;) {
      const std::uint64_t hi = std::min(e, (lo / kDay + 1) * kDay);
      days[lo / kDay].push_back({goal_id, title, number, (hi - lo) * 5, time_of(lo), time_of(hi)});
      if (lo >= kDay) ++number;
      lo = hi;
    }
    s = e;
  }
  for (auto& [day, tasks] : days) {
    if (day == 0 || day == days.rbegin()->first) continue;
    out.tasks.push_back({std::move(tasks), date_of(time_of(day * kDay))});
  }
  return out;
}

}  // namespace

std::expected<Output, SchedulerError> run_scheduler(const Input& input) {
  std::vector<Goal> goals = input.goals;
  std::vector<Budget> budgets = input.budgets;
  std::expected<void, SchedulerError> checked = normalize_goals(goals, input.schema_version);
  if (checked) checked = normalize_budgets(budgets, input.schema_version);
  if (checked) checked = validate_input(input);
  if (!checked) return std::unexpected(checked.error());

  // A later goal with an id seen before replaces the earlier one.
  std::map<std::string, Goal> by_id;
  for (Goal& g : goals) by_id[g.id] = std::move(g);
  Run run(input.start_date, input.end_date, input.placement_start);
  if (auto ok = run.add_budgets(by_id, budgets); !ok) return std::unexpected(ok.error());

  // Time already spent first; then goals and what budget periods lack of
  // their minimum; then what the weeks lack; then top-ups; then best effort.
  run.add_completed(by_id, input.tasks_completed_today);
  run.place();
  run.add_goals(by_id);
  run.add_min_days();
  run.place();
  run.add_min_weeks();
  run.place();
  run.add_top_ups();
  run.place();
  run.place_best_effort();
  return run.output();
}

}  // namespace orvane::scheduler::reference
