#pragma once
// A small fixture log (two collections, nested things, deleted and restored
// things, located things, photos, chat) and an in-memory QueryContext over
// it, for the query handler tests. Header-only so that only the test that
// includes it compiles it.

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "core/projection/thing_index_fold.hpp"
#include "core/queries/query_context.hpp"

namespace orvane::testing {

std::vector<StoredDomainEvent> fixture_query_log();

class FakeQueryContext : public QueryContext {
 public:
  explicit FakeQueryContext(std::vector<StoredDomainEvent> log);

  std::vector<StoredDomainEvent> log;
  std::shared_ptr<const ThingIndex> index;
  std::string install = "install-a";
  std::uint64_t generation = 1;
  bool store_broken = false;
  std::int64_t applied_seq = 0;
  // Reads served, for the cache tests.
  std::atomic<int> page_reads{0};
  std::filesystem::path data_dir;
  std::set<std::string, std::less<>> local_blobs;
  // Appearance lines by thing id; none configured: no governed engine.
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> appearance;
  std::chrono::milliseconds last_wait{0};

  // Rebuilds the index from `log`.
  void rebuild_index();

  std::string_view install_id() const override { return install; }
  async::Task<Result<std::vector<StoredDomainEvent>>> read_after_sequence(std::int64_t after_seq,
                                                                         std::int64_t limit) override;
  async::Task<Result<LogPage>> read_log_page(std::int64_t after_seq, std::int64_t limit) override;
  async::Task<Result<std::vector<StoredDomainEvent>>> read_by_thing_id(std::string thing_id) override;
  std::uint64_t log_generation() override { return generation; }
  EventLogCache& event_log_cache() override { return cache_; }
  ThingViewCache& thing_view_cache() override { return views_; }
  ChatPreviewIndex& chat_preview_index() override { return chats_; }
  async::Task<std::shared_ptr<const ThingIndex>> thing_index() override;
  std::int64_t last_applied_seq() const override { return applied_seq; }
  async::Task<bool> wait_until_caught_up(std::chrono::milliseconds limit) override;
  Result<std::filesystem::path> app_data_dir() const override;
  const BlobPresence& blobs() const override { return blobs_; }
  async::Task<Result<std::unique_ptr<AppearanceSource>>> governed_appearance() override;

 private:
  struct Blobs final : BlobPresence {
    const FakeQueryContext* owner = nullptr;
    bool has_local(std::string_view hash) const override { return owner->local_blobs.contains(hash); }
  };
  EventLogCache cache_;
  ThingViewCache views_;
  ChatPreviewIndex chats_;
  Blobs blobs_;
};

// --- definitions (header-only: one test binary uses them) ---

namespace fixture_detail {

inline std::string ts(int minute) {
  std::string m = std::to_string(minute);
  if (m.size() < 2) m = "0" + m;
  return "2026-03-01T10:" + m + ":00Z";
}

struct LogBuilder {
  std::vector<StoredDomainEvent> events;
  int clock = 0;
  void add(DomainEvent e) {
    const auto seq = static_cast<std::int64_t>(events.size()) + 1;
    events.push_back(StoredDomainEvent{.seq = seq, .event = std::move(e)});
  }
  std::string next_id() { return "ev-" + std::to_string(events.size() + 1); }
  void thing(const std::string& id, const std::string& parent, const std::string& label,
             const std::string& type = "thing", const std::string& version = "") {
    add(ThingCreated{.id = id, .parent_id = parent, .label = label, .creator = "install-a", .thing_type = type,
                     .thing_type_version = version, .content_locale = "", .created_ts = ts(clock++)});
  }
  void rank(const std::string& thing, const std::string& rank) {
    add(ThingRankSet{.id = next_id(), .thing_id = thing, .rank = rank, .set_by = "install-a", .timestamp = ts(clock++),
                     .extra_indicator = std::nullopt});
  }
  void locate(const std::string& thing, const std::string& lat, const std::string& lng, std::uint32_t radius,
              std::optional<std::string> place) {
    add(ThingLocationSet{.id = next_id(), .thing_id = thing, .precision = "exact", .lat = lat, .lng = lng,
                         .geohash = std::nullopt, .radius_m = radius, .place_label = std::move(place),
                         .set_by = "install-b", .timestamp = ts(clock++)});
  }
  void chat(const std::string& thing, const std::string& msg_id, const std::string& text, int minute) {
    add(ChatMessageSent{.thing_id = thing, .message_id = msg_id, .from = "install-b", .text = text,
                        .created_ts = ts(minute), .relay_ts = std::nullopt});
  }
};

}  // namespace fixture_detail

using fixture_detail::LogBuilder;
using fixture_detail::ts;

inline std::vector<StoredDomainEvent> fixture_query_log() {
  LogBuilder b;
  // Collection "home" (a coordination room) and collection "work".
  b.thing("home", "", "Family", "coordination");
  b.thing("work", "", "Office work");
  b.locate("work", "48.1", "11.5", 0, "Office");
  // Under home: groceries (ranked second), photos (ranked first), an old
  // list (deleted then restored) and a gone list (deleted).
  b.thing("groceries", "home", "Shopping");
  b.thing("photos", "home", "Pictures");
  b.rank("groceries", "0000000b|groceries");
  b.rank("photos", "0000000a|photos");
  b.thing("old-list", "home", "Old list");
  b.thing("gone-list", "home", "Gone list");
  b.add(ThingDeleted{.id = b.next_id(), .thing_id = "old-list", .deleted_by = "install-a", .timestamp = ts(b.clock++)});
  b.add(ThingRestored{.id = b.next_id(), .thing_id = "old-list", .deletion_id = std::nullopt,
                      .restored_by = "install-a", .timestamp = ts(b.clock++)});
  b.add(ThingDeleted{.id = b.next_id(), .thing_id = "gone-list", .deleted_by = "install-b", .timestamp = ts(b.clock++)});
  // Groceries: milk (do date, colour) and eggs (located), a governed deal.
  b.thing("milk", "groceries", "Oat milk", "task");
  b.add(DoDateAdded{.id = b.next_id(), .thing_id = "milk", .do_date = "2026-03-02", .set_by = "install-a",
                    .timestamp = ts(b.clock++)});
  b.add(ThingColorSet{.id = b.next_id(), .thing_id = "milk", .color = "#ff0000", .set_by = "install-a",
                      .timestamp = ts(b.clock++)});
  b.thing("eggs", "groceries", "Six eggs", "task");
  b.locate("eggs", "48.1", "11.51", 50, std::nullopt);
  b.thing("deal", "groceries", "Bike deal", "thing", "@orvane/deal@1.0.0");
  b.add(ThingStatusSet{.id = b.next_id(), .thing_id = "milk", .status = "done", .set_by = "install-b",
                       .timestamp = ts(b.clock++)});
  // Photos: two photo things, one with a thumbnail.
  b.thing("photo-1", "photos", "Beach", "photo");
  b.add(PhotoBlobLinked{.id = b.next_id(), .thing_id = "photo-1", .linked_by = "install-a", .timestamp = ts(b.clock++),
                        .content_hash = "aaaa1111", .mime_type = "image/jpeg", .size_bytes = 4096, .width = 640,
                        .height = 480, .thumb_mime = "image/jpeg", .thumb_base64 = "VGh1bWI="});
  b.thing("photo-2", "photos", "Forest", "photo");
  b.add(PhotoBlobLinked{.id = b.next_id(), .thing_id = "photo-2", .linked_by = "install-a", .timestamp = ts(b.clock++),
                        .content_hash = "bbbb2222", .mime_type = "image/png", .size_bytes = 100, .width = std::nullopt,
                        .height = std::nullopt, .thumb_mime = "", .thumb_base64 = ""});
  b.thing("note", "photos", "Caption");
  // Chat in the room, in a child's chat, and in work.
  b.chat("home", "m1", "  Hello\n there ", 40);
  b.chat("groceries", "m2", "Buy milk", 41);
  b.chat("home", "m3", "   ", 42);
  b.chat("work", "m4", "Elsewhere", 39);
  return b.events;
}

inline FakeQueryContext::FakeQueryContext(std::vector<StoredDomainEvent> l) : log(std::move(l)) {
  blobs_.owner = this;
  rebuild_index();
}

inline void FakeQueryContext::rebuild_index() {
  index = std::make_shared<const ThingIndex>(build_thing_index_silent(log));
  applied_seq = log.empty() ? 0 : log.back().seq;
}

inline async::Task<Result<std::vector<StoredDomainEvent>>> FakeQueryContext::read_after_sequence(std::int64_t after_seq,
                                                                                         std::int64_t limit) {
  if (store_broken) co_return fail("worker thread closed");
  std::vector<StoredDomainEvent> out;
  for (const auto& e : log) {
    if (limit >= 0 && static_cast<std::int64_t>(out.size()) >= limit) break;
    if (e.seq > after_seq) out.push_back(e);
  }
  co_return out;
}

inline async::Task<Result<LogPage>> FakeQueryContext::read_log_page(std::int64_t after_seq, std::int64_t limit) {
  ++page_reads;
  if (store_broken) co_return fail("worker thread closed");
  LogPage page;
  page.last_scanned_seq = after_seq;
  for (const auto& e : log) {
    if (page.rows_scanned >= limit) break;
    if (e.seq <= after_seq) continue;
    page.events.push_back(e);
    ++page.rows_scanned;
    page.last_scanned_seq = e.seq;
  }
  co_return page;
}

inline async::Task<Result<std::vector<StoredDomainEvent>>> FakeQueryContext::read_by_thing_id(std::string thing_id) {
  if (store_broken) co_return fail("worker thread closed");
  std::vector<StoredDomainEvent> out;
  for (const auto& e : log) {
    if (orvane::thing_id(e.event) == thing_id) out.push_back(e);
  }
  co_return out;
}

inline async::Task<std::shared_ptr<const ThingIndex>> FakeQueryContext::thing_index() { co_return index; }

inline async::Task<bool> FakeQueryContext::wait_until_caught_up(std::chrono::milliseconds limit) {
  last_wait = limit;
  co_return applied_seq >= (log.empty() ? 0 : log.back().seq);
}

inline Result<std::filesystem::path> FakeQueryContext::app_data_dir() const {
  if (data_dir.empty()) return fail("no data directory");
  return data_dir;
}

inline async::Task<Result<std::unique_ptr<AppearanceSource>>> FakeQueryContext::governed_appearance() {
  // The engine folds the same log: a broken store fails it too.
  if (store_broken) co_return fail("worker thread closed");
  if (appearance.empty()) co_return std::unique_ptr<AppearanceSource>();
  struct Source final : AppearanceSource {
    const FakeQueryContext* owner;
    std::optional<std::pair<std::string, std::string>> appearance_lines(const ThingIndex&,
                                                                        const ThingRecord& r) const override {
      auto it = owner->appearance.find(r.id);
      if (it == owner->appearance.end()) return std::nullopt;
      return it->second;
    }
  };
  auto s = std::make_unique<Source>();
  s->owner = this;
  co_return std::unique_ptr<AppearanceSource>(std::move(s));
}

}  // namespace orvane::testing
