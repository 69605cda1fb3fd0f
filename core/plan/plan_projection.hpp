#pragma once
// The plan view: which things the person should look at today, which are
// overdue, which have no date and which are coming up, from the thing index
// and the status and do-date changes of the plan fold. Do-dates, status
// times and the day's bounds compare as instants, so a do-date written with
// an offset or a fraction lands in the right section.
//
// Pure functions; thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tree.hpp"
#include "core/plan/plan_log.hpp"
#include "core/plan/scheduler_adapter.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::plan {

struct PlanItem {
  std::string thing_id;
  std::string label;
  std::string things_collection_id;
  std::string things_collection_label;
  std::optional<std::string> do_date;
  bool done = false;
  std::optional<std::string> color;
  bool special = false;
  std::string created_ts;
  std::uint32_t same_day_try_count = 0;
  std::optional<std::string> last_same_day_try_ts;
};

struct PlanSections {
  std::vector<PlanItem> today;
  std::vector<PlanItem> past;
  std::vector<PlanItem> flexible;
  std::vector<PlanItem> scheduled;
};

// The reply of GetMyPlan; the items' texts are moved into it.
json::Tree to_tree(PlanSections plan);

// Days since 1970-01-01 of the timestamp's local date at the offset; none
// when it does not read, the offset is beyond ±1559 minutes, or the year
// leaves −9999 ..= 9999.
std::optional<std::int64_t> local_date_of(std::string_view timestamp, std::int32_t offset_minutes);
// The next local midnight after the timestamp's date, written at the offset
// ("2025-03-11T00:00:00+01:00").
std::optional<std::string> local_day_end_iso(std::string_view timestamp, std::int32_t offset_minutes);
// The status of the last change before `day_end` ("open" without one).
std::string status_at_end_of_local_day(std::span<const StatusMark> statuses, std::string_view day_end);
// The times a do-date was set on the day it names and the thing was not
// done by that day's end, in log order.
std::vector<std::string> same_day_failed_try_timestamps(std::span<const DoDateMark> do_dates,
                                                        std::span<const StatusMark> statuses,
                                                        std::int32_t offset_minutes);

PlanSections build_plan(const ThingIndex& index, const InstallSet& me, const PlanSnapshot& log,
                        std::string_view today_start, std::string_view today_end, std::int32_t offset_minutes);
// The same plan as the reply's compact text, byte for byte
// json::write_tree(to_tree(build_plan(...))), written from the index's
// records without copying them into items or building a tree.
std::string write_my_plan(const ThingIndex& index, const InstallSet& me, const PlanSnapshot& log,
                          std::string_view today_start, std::string_view today_end, std::int32_t offset_minutes);

}  // namespace orvane::plan
