/*
 * Exercises a SQLite-backed event log end to end: writes, paged reads, broadcasts, wipes, purges,
 * moves, file migration and failures to open. Tests build events from fixed field values, run the
 * store's tasks to completion, then compare the returned result, the rows in the file and what
 * subscribers received. Raw SQL on a second connection plants rows the store would not write
 * itself and reads columns its API does not return. Receivers must be subscribed before the write
 * they watch, because a subscription starts empty and gets only later events.
 */
#include "core/store/event_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <thread>

#include "core/async/runtime.hpp"
#include "core/base/device_log.hpp"
#include "core/base/trace.hpp"
#include "core/store/forwarding_event_store.hpp"
#include "testing/temp_dir.hpp"

using namespace orvane;
using namespace orvane::async;

namespace {

// A thing made by its own event: the event id is the thing's.
DomainEvent created(std::string id, std::string parent = "") {
  // Every field but the two ids is a constant, so two calls with the same arguments give equal
  // events. Tests rely on this both to compare whole events and to offer the store a true
  // duplicate.
  return ThingCreated{std::move(id), std::move(parent), "label", "me", "task", "", "en", "2026-01-01T00:00:00Z"};
}
DomainEvent labelled(std::string id, std::string thing) {
  return ThingLabelSet{std::move(id), std::move(thing), "new label", "me", "2026-01-01T00:00:01Z"};
}
DomainEvent person(std::string id) {
  // Carries no thing id, so its row is found under the empty thing id and it belongs to no thing's
  // collection.
  PersonCreated p;
  p.id = std::move(id);
  p.person_id = "p1";
  p.name = "Ada";
  p.timestamp = "2026-01-01T00:00:02Z";
  return p;
}

std::vector<std::int64_t> seqs(const std::vector<StoredDomainEvent>& events) {
  std::vector<std::int64_t> out;
  for (const auto& e : events) out.push_back(e.seq);
  return out;
}

// Takes what is waiting now and never blocks. An empty receiver ends the loop, and so does the
// first message that is not a T, such as Closed; that message is consumed and not reported.
template <class T>
std::vector<T> drain(BroadcastReceiver<T>& rx) {
  std::vector<T> out;
  while (auto r = rx.try_take()) {
    if (auto* v = std::get_if<T>(&*r)) out.push_back(*v); else break;
  }
  return out;
}
// A plain drain(rx) on a store receiver picks this overload and gets copies that compare by value.
// Naming the template argument picks the template instead, which keeps the shared pointers; the
// call inside needs that form, or it would call itself.
std::vector<StoredDomainEvent> drain(BroadcastReceiver<SharedStoredEvent>& rx) {
  std::vector<StoredDomainEvent> out;
  for (const auto& e : drain<SharedStoredEvent>(rx)) out.push_back(*e);
  return out;
}

// A failed ASSERT returns from this helper alone and marks the test failed; the caller's next line
// still runs.
void exec_raw(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_close(db);
}

// Flattens a result into one string: columns joined by a comma, rows by a semicolon, SQL NULL
// spelled out. An empty text adds nothing between its commas, so a row of 'p', three empty texts
// and 1 reads "p,,,,1" and stays distinct from one holding NULL.
std::string query_raw(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  std::string out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (!out.empty()) out += ";";
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) out += ",";
      auto* t = sqlite3_column_text(st, i);
      out += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Member order matters: path is built from dir, and destruction runs backwards, so the fixture
// lets go of the store before the runtime stops and before the temporary folder goes.
struct EventStoreTest : ::testing::Test {
  orvane::testing::TempDir dir;
  std::string path = dir.file("data/eventstore.sqlite3");
  Runtime rt{2};
  std::shared_ptr<SqliteDomainEventStore> store;

  void SetUp() override { open(); }
  // Always opens the same path, so a second call reopens the log with its rows kept. Tests use
  // this to plant rows in between or to pass options that SetUp left at their defaults. The old
  // handle is dropped before the file is opened again.
  void open(EventStoreOptions options = {}) {
    store.reset();
    auto s = SqliteDomainEventStore::open(path, std::move(options));
    ASSERT_TRUE(s.has_value());
    store = *s;
  }
  // Blocks the calling thread until the task is done. One test calls it from four threads at once
  // on the same runtime.
  template <class T>
  T run(Task<T> t) {
    return rt.block_on(std::move(t));
  }
};

// The base's held_among, through a store that forwards everything else.
class OneLookupPerId final : public ForwardingEventStore {
 public:
  using ForwardingEventStore::ForwardingEventStore;
  Task<StoreResult<std::unordered_set<std::string>>> held_among(std::vector<std::string> ids) override {
    // The qualified name makes this a direct call to the base version; an unqualified one would
    // come straight back here.
    return EventStore::held_among(std::move(ids));
  }
};

TEST_F(EventStoreTest, AppendStoresOnceAndPublishesOnlyNewEvents) {
  auto stored = store->subscribe();
  auto local = store->subscribe_local_appends();
  EXPECT_EQ(run(store->append(created("e1"))), (AppendResult{AppendResult::Kind::Appended, 1}));
  // Subscribed after e1 was stored and before it is offered again. Its empty drain therefore shows
  // two things: old events are not replayed, and a duplicate is not published.
  auto late = store->subscribe();
  EXPECT_EQ(run(store->append(created("e1"))), (AppendResult{AppendResult::Kind::AlreadyPresent, 1}));
  EXPECT_EQ(seqs(drain(stored)), std::vector<std::int64_t>{1});
  auto locals = drain(local);
  ASSERT_EQ(locals.size(), 1u);
  EXPECT_EQ(locals[0].event, created("e1"));
  EXPECT_TRUE(drain(late).empty());
  EXPECT_EQ(run(store->head_seq()), 1);
}

TEST_F(EventStoreTest, EveryReceiverOfBothBroadcastsSharesOneEventObject) {
  auto stored = store->subscribe();
  auto second = store->subscribe();
  auto local = store->subscribe_local_appends();
  ASSERT_TRUE(run(store->append(created("a"))).has_value());
  ASSERT_TRUE(run(store->append_batch({labelled("b", "a"), labelled("c", "a")})).has_value());
  ASSERT_TRUE(run(store->import(labelled("d", "a"))).has_value());
  // The template form keeps the pointers, so the loop can compare addresses; copies would be equal
  // even if each receiver had its own object.
  const auto a = drain<SharedStoredEvent>(stored);
  const auto b = drain<SharedStoredEvent>(second);
  const auto l = drain<SharedStoredEvent>(local);
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  ASSERT_EQ(l.size(), 3u);  // the import is not a local append
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].get(), b[i].get()) << i;
    // The indexes of the two lists line up only because the import comes last: local events 0 to 2
    // are the same appends as stored events 0 to 2.
    if (i < l.size()) EXPECT_EQ(a[i].get(), l[i].get()) << i;
  }
  EXPECT_EQ(a[3]->event, labelled("d", "a"));
}

TEST_F(EventStoreTest, SharedPagesHoldWhatPlainPagesHold) {
  ASSERT_TRUE(run(store->append_batch({created("a"), labelled("b", "a"), person("c")})).has_value());
  ASSERT_TRUE(run(store->import(labelled("d", "a"))).has_value());
  store.reset();
  // A row no reader understands, between readable ones.
  exec_raw(path,
           "INSERT INTO domain_events(event_id, event_type, created_ts, payload_json) "
           "VALUES('x', 'Bogus', 't', '{\"type\":\"bogus\"}')");
  open();
  ASSERT_TRUE(run(store->append(labelled("e", "a"))).has_value());
  struct Case {
    std::int64_t after, limit;
    bool local;
  };
  // The log holds a, b, c, d at seq 1 to 4, the unreadable row at 5 and e at 6. {1, 2} ends inside
  // the readable part, {3, -1} has no limit and crosses row 5, and {4, 1} covers row 5 alone,
  // giving a page with one scanned row and no event.
  for (const Case c : {Case{0, 10, false}, Case{1, 2, false}, Case{0, 10, true}, Case{3, -1, false}, Case{4, 1, false}}) {
    auto plain = run(store->read_page_after_sequence(c.after, c.limit, c.local));
    auto shared = run(store->read_shared_page_after_sequence(c.after, c.limit, c.local));
    ASSERT_TRUE(plain && shared);
    std::vector<StoredDomainEvent> events;
    for (const auto& e : shared->events) events.push_back(*e);
    EXPECT_EQ(events, plain->events) << c.after << " " << c.limit;
    EXPECT_EQ(shared->rows_scanned, plain->rows_scanned);
    EXPECT_EQ(shared->last_scanned_seq, plain->last_scanned_seq);
    EXPECT_EQ(shared->rows_skipped, plain->rows_skipped);
    EXPECT_EQ(shared->first_skipped_seq, plain->first_skipped_seq);
    // The default reads through the plain page: the same again.
    auto fallback = run(store->EventStore::read_shared_page_after_sequence(c.after, c.limit, c.local));
    ASSERT_TRUE(fallback);
    ASSERT_EQ(fallback->events.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(*fallback->events[i], events[i]);
    EXPECT_EQ(fallback->last_scanned_seq, plain->last_scanned_seq);
  }
}

TEST_F(EventStoreTest, ImportedEventsAreNotLocalAndKeepTheirRowWhenAppendedLater) {
  auto stored = store->subscribe();
  auto local = store->subscribe_local_appends();
  EXPECT_EQ(run(store->import(created("e1"))), (ImportResult{ImportResult::Kind::Imported, 1}));
  run(store->append(labelled("e2", "e1")));
  EXPECT_EQ(seqs(drain(stored)), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(seqs(drain(local)), std::vector<std::int64_t>{2});
  EXPECT_EQ(seqs(*run(store->read_locally_appended_after_sequence(0, 50000))), std::vector<std::int64_t>{2});
  // The limit counts local rows, not rows passed over: with a limit of 1 the read still gets
  // beyond the imported seq 1 and returns seq 2.
  EXPECT_EQ(seqs(*run(store->read_locally_appended_after_sequence(0, 1))), std::vector<std::int64_t>{2});
  EXPECT_TRUE(run(store->read_locally_appended_after_sequence(2, 50000))->empty());

  // Appending an event that was first imported answers with the row it already has and does not
  // turn it into a local one, as the last read of this test confirms.
  EXPECT_EQ(run(store->append(created("e1"))), (AppendResult{AppendResult::Kind::AlreadyPresent, 1}));
  EXPECT_EQ(run(store->import(created("e1"))), (ImportResult{ImportResult::Kind::AlreadyPresent, 1}));
  EXPECT_TRUE(drain(stored).empty());
  EXPECT_EQ(seqs(*run(store->read_locally_appended_after_sequence(0, 50000))), std::vector<std::int64_t>{2});
}

TEST_F(EventStoreTest, BatchIsOneTransactionPublishedInInputOrderAfterCommit) {
  auto stored = store->subscribe();
  auto local = store->subscribe_local_appends();
  // An empty batch succeeds with an empty result and publishes nothing; the drains at the end
  // would show it.
  EXPECT_EQ(run(store->append_batch({})), std::vector<AppendResult>{});
  // The second "a" repeats an event of the same batch, not one committed before. It gets the seq
  // its twin was just given, and the broadcasts carry three events for four inputs.
  auto r = run(store->append_batch({created("a"), labelled("b", "a"), created("a"), person("c")}));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0], (AppendResult{AppendResult::Kind::Appended, 1}));
  EXPECT_EQ((*r)[1], (AppendResult{AppendResult::Kind::Appended, 2}));
  EXPECT_EQ((*r)[2], (AppendResult{AppendResult::Kind::AlreadyPresent, 1}));
  // An ignored insert may use up a number; numbers only ever grow.
  EXPECT_EQ((*r)[3].kind, AppendResult::Kind::Appended);
  EXPECT_GT((*r)[3].seq, 2);
  std::vector<std::int64_t> expected{1, 2, (*r)[3].seq};
  EXPECT_EQ(seqs(drain(stored)), expected);
  EXPECT_EQ(seqs(drain(local)), expected);
}

TEST_F(EventStoreTest, AFailingBatchStoresAndPublishesNothing) {
  run(store->head_seq());  // the schema exists once the worker answers
  store.reset();
  // A row whose payload no reader understands blocks its id: the third event
  // cannot be read back.
  exec_raw(path,
           "INSERT INTO domain_events(event_id, event_type, created_ts, payload_json) "
           "VALUES('c', 'Bogus', 't', '{\"type\":\"bogus\"}')");
  open();
  auto stored = store->subscribe();
  auto r = run(store->append_batch({created("a"), labelled("b", "a"), labelled("c", "a")}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, EventStoreError::Kind::Db);
  EXPECT_EQ(r.error().message().rfind("db error: ", 0), 0u);
  EXPECT_TRUE(drain(stored).empty());
  // The 1 is the planted row's own seq. The batch had already taken in a and b when c failed, and
  // neither is left behind.
  EXPECT_EQ(run(store->head_seq()), 1);
  EXPECT_EQ(run(store->local_seq_for_event_id("a")).value(), std::optional<std::int64_t>());
  // A single append of the blocked id fails too; it must not be answered as already present, since
  // the stored row is not a readable copy of the event.
  auto single = run(store->append(labelled("c", "a")));
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().kind, EventStoreError::Kind::Db);
}

TEST_F(EventStoreTest, ANewEventWhoseTextCannotBeReadBackIsRefused) {
  // The writer passes the bytes of a text through; the reader refuses
  // malformed UTF-8, so this event would be stored but never read again.
  auto unreadable = ThingLabelSet{"bad", "a", "caf\xC3", "me", "2026-01-01T00:00:01Z"};
  auto stored = store->subscribe();
  auto local = store->subscribe_local_appends();
  // The text ends in a UTF-8 lead byte with no continuation byte after it. Append, import and
  // batch are each tried, because each must refuse the event and undo its insert.
  auto single = run(store->append(unreadable));
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().kind, EventStoreError::Kind::Db);
  auto imported = run(store->import(unreadable));
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error().kind, EventStoreError::Kind::Db);
  // The good event comes first, so the count of 0 below also proves that the refusal of the second
  // one rolls it back.
  auto batch = run(store->append_batch({created("a"), unreadable}));
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error().kind, EventStoreError::Kind::Db);
  EXPECT_TRUE(drain(stored).empty());
  EXPECT_TRUE(drain(local).empty());
  EXPECT_EQ(query_raw(path, "SELECT count(*) FROM domain_events"), "0");
  // The store goes on and reports the seq the row really has.
  auto next = run(store->append(created("a")));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->kind, AppendResult::Kind::Appended);
  // The seq is compared with the returned one, not with a fixed number, so the test holds whether
  // or not the refused inserts used up numbers.
  EXPECT_EQ(run(store->local_seq_for_event_id("a")).value(), std::optional<std::int64_t>(next->seq));
  EXPECT_EQ(seqs(drain(stored)), std::vector<std::int64_t>{next->seq});
}

TEST_F(EventStoreTest, ReadsBySequenceThingAndEventId) {
  run(store->append_batch({created("t1"), person("p"), labelled("l1", "t1"), created("t2")}));
  EXPECT_EQ(seqs(*run(store->read_after_sequence(0, 50000))), (std::vector<std::int64_t>{1, 2, 3, 4}));
  // The start is exclusive and the limit counts rows: after 1 with limit 2 gives seqs 2 and 3. A
  // limit of -1, as in the next check, means no limit.
  EXPECT_EQ(seqs(*run(store->read_after_sequence(1, 2))), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(seqs(*run(store->read_after_sequence(0, -1))), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(run(store->read_after_sequence(4, 50000))->empty());
  EXPECT_EQ(seqs(*run(store->read_by_thing_id("t1"))), (std::vector<std::int64_t>{1, 3}));
  // An empty thing id is an ordinary key here: it finds the person event at seq 2, which belongs
  // to no thing.
  EXPECT_EQ(seqs(*run(store->read_by_thing_id(""))), std::vector<std::int64_t>{2});
  EXPECT_EQ(run(store->local_seq_for_event_id("l1")).value(), std::optional<std::int64_t>(3));
  EXPECT_EQ(run(store->local_seq_for_event_id("nope")).value(), std::optional<std::int64_t>());
  // Which of several ids the store holds: the store's one visit and the
  // base's lookup per id answer alike.
  const std::vector<std::string> asked = {"l1", "nope", "t2", "l1", ""};
  // The question repeats "l1" and includes an empty id. The answer is a set, so the repeat
  // collapses, and ids that are not held are simply absent.
  const std::unordered_set<std::string> held = {"l1", "t2"};
  EXPECT_EQ(*run(store->held_among(asked)), held);
  OneLookupPerId one_by_one(store);
  EXPECT_EQ(*run(one_by_one.held_among(asked)), held);
  EXPECT_TRUE(run(store->held_among({}))->empty());
  // Type and creator are filled for the two created events and empty, not NULL, for the label and
  // person events. The closing 1 marks each row as appended locally.
  EXPECT_EQ(query_raw(path, "SELECT event_id, thing_id, thing_type, creator, locally_appended FROM domain_events"),
            "t1,t1,task,me,1;p,,,,1;l1,t1,,,1;t2,t2,task,me,1");
}

TEST_F(EventStoreTest, UnreadableRowsAreSkippedWithoutEndingThePage) {
  // The device log is the process's: lines of earlier tests (or of a
  // repeated run) are not counted.
  const std::string line = "[event-store] skipped 1 unreadable stored event (first at seq 2)";
  const auto logged = [&] {
    const auto lines = device_log::recent(device_log::kCapacity);
    // Matches the end of the line, so whatever the log puts in front of the text does not matter.
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(line); });
  };
  const auto logged_before = logged();
  run(store->append(created("a")));
  // The planted row carries thing id 'a', so the read by thing meets it as well as the reads by
  // sequence.
  exec_raw(path,
           "INSERT INTO domain_events(event_id, event_type, created_ts, thing_id, payload_json) "
           "VALUES('x', 'Bogus', 't', 'a', 'not json')");
  run(store->append(labelled("b", "a")));
  EXPECT_EQ(seqs(*run(store->read_after_sequence(0, 50000))), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(seqs(*run(store->read_by_thing_id("a"))), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(run(store->head_seq()), 3);
  // This page lands exactly on the unreadable row. A caller paging through the log must go on from
  // last_scanned_seq and judge the end by rows_scanned; taking the empty event list as the end
  // would lose seq 3.
  auto page = run(store->read_page_after_sequence(1, 1, false));
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->events.empty());
  EXPECT_EQ(page->rows_scanned, 1);  // a full page: the log goes on
  EXPECT_EQ(page->last_scanned_seq, 2);
  EXPECT_EQ(page->rows_skipped, 1);
  EXPECT_EQ(page->first_skipped_seq, 2);
  auto next = run(store->read_page_after_sequence(page->last_scanned_seq, 1, false));
  EXPECT_EQ(seqs(next->events), std::vector<std::int64_t>{3});
  EXPECT_EQ(next->rows_skipped, 0);

  // Every read that left the row out counted it and said so in the device
  // log, once per read.
  EXPECT_EQ(store->unreadable_rows_skipped(), 3u);
  EXPECT_EQ(logged() - logged_before, 3);
}

// Reads hand their rows over in stretches of a few hundred: counts, order
// and contents must come out the same across stretch boundaries.
TEST_F(EventStoreTest, LongReadsKeepOrderCountsAndContentsAcrossUnreadableRows) {
  std::vector<DomainEvent> first, second;
  for (int i = 0; i < 600; ++i) first.push_back(labelled("a" + std::to_string(i), "t"));
  for (int i = 0; i < 600; ++i) second.push_back(labelled("b" + std::to_string(i), "t"));
  // The random id lets the same statement run twice although event ids are unique.
  const char* bogus =
      "INSERT INTO domain_events(event_id, event_type, created_ts, thing_id, payload_json) "
      "VALUES(hex(randomblob(8)), 'Bogus', 't', 't', 'not json')";
  ASSERT_TRUE(run(store->append_batch(first)).has_value());
  exec_raw(path, bogus);  // seq 601
  ASSERT_TRUE(run(store->append_batch(second)).has_value());
  exec_raw(path, bogus);  // seq 1202

  std::vector<StoredDomainEvent> expected;
  for (int i = 0; i < 600; ++i) expected.push_back({i + 1, first[i]});
  // The first planted row took 601, so the second batch runs from 602 (i = 0) to 1201 (i = 599).
  for (int i = 0; i < 600; ++i) expected.push_back({i + 602, second[i]});
  EXPECT_EQ(*run(store->read_after_sequence(0, -1)), expected);
  EXPECT_EQ(*run(store->read_locally_appended_after_sequence(0, -1)), expected);
  EXPECT_EQ(*run(store->read_by_thing_id("t")), expected);

  struct Case {
    std::int64_t after, limit, rows_scanned, last_scanned, first_seq, events;
  };
  // In the first case the page ends on unreadable row 601: 601 rows scanned, 600 events. In the
  // second, rows 601 to 1202 make 602 scanned, and the first event is 602 because 601 is left out.
  // In the last, nothing lies beyond 1202, so last_scanned stays at the start position instead of
  // falling to 0.
  for (const auto& c : std::vector<Case>{{0, 601, 601, 601, 1, 600},
                                         {600, 700, 602, 1202, 602, 600},
                                         {0, 1202, 1202, 1202, 1, 1200},
                                         {1202, 10, 0, 1202, 0, 0}}) {
    auto page = run(store->read_page_after_sequence(c.after, c.limit, false));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->rows_scanned, c.rows_scanned) << c.after;
    EXPECT_EQ(page->last_scanned_seq, c.last_scanned) << c.after;
    ASSERT_EQ(static_cast<std::int64_t>(page->events.size()), c.events) << c.after;
    // The guard is needed because front() on an empty page is undefined.
    if (c.events > 0) EXPECT_EQ(page->events.front().seq, c.first_seq) << c.after;
    EXPECT_TRUE(std::is_sorted(page->events.begin(), page->events.end(),
                               [](const auto& a, const auto& b) { return a.seq < b.seq; }));
  }
}

TEST_F(EventStoreTest, WipeRestartsNumberingAndPublishesAllWiped) {
  auto inval = store->subscribe_invalidation();
  run(store->append_batch({created("a"), created("b")}));
  ASSERT_TRUE(run(store->wipe_all()).has_value());
  EXPECT_EQ(run(store->head_seq()), 0);
  // After a wipe the next event gets seq 1 again, whereas a purge never gives a number out twice.
  // A reader holding an old position must therefore act on the AllWiped message.
  EXPECT_EQ(run(store->append(created("c"))), (AppendResult{AppendResult::Kind::Appended, 1}));
  EXPECT_EQ(drain(inval), (std::vector<EventStoreInvalidation>{{EventStoreInvalidation::Kind::AllWiped, ""}}));
}

TEST_F(EventStoreTest, PurgeDeletesTheSelectedEventsAndPublishesOnlyWhenSomethingWent) {
  std::vector<std::pair<std::int64_t, std::size_t>> calls;
  EventStoreOptions options;
  // The store leaves the choice of victims to this callback and deletes the ids it returns. It
  // records the arguments of each call so that the test can check what the store passed in.
  options.purge_selector = [&calls](std::span<const StoredDomainEvent> events, std::string_view root,
                                    std::int64_t after, const std::unordered_set<std::string>& excluded) {
    calls.emplace_back(after, events.size());
    std::vector<std::string> ids;
    for (const auto& e : events) {
      if (thing_id(e.event) == root && e.seq > after && !excluded.contains(std::string(id(e.event)))) {
        ids.emplace_back(id(e.event));
      }
    }
    return ids;
  };
  open(std::move(options));
  auto inval = store->subscribe_invalidation();
  run(store->append_batch({created("r"), labelled("l1", "r"), labelled("l2", "r"), person("p")}));
  // The log is r, l1, l2, p at seqs 1 to 4. The callback picks r and l1, since l2 is excluded and
  // p belongs to no thing; seqs 3 and 4 remain.
  auto deleted = run(store->purge_things_collection_after_seq_excluding("r", 0, {"l2"}));
  EXPECT_EQ(deleted, (std::vector<std::string>{"r", "l1"}));
  EXPECT_EQ(seqs(*run(store->read_after_sequence(0, -1))), (std::vector<std::int64_t>{3, 4}));
  // The callback now sees the two remaining events, although neither lies after 4: the store hands
  // over the whole log and leaves the position to the callback. Nothing is chosen, so no
  // invalidation follows.
  EXPECT_TRUE(run(store->purge_things_collection_after_seq("r", 4)).has_value());
  EXPECT_EQ(drain(inval), (std::vector<EventStoreInvalidation>{
                              {EventStoreInvalidation::Kind::ThingsCollectionPurged, "r"}}));
  EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::size_t>>{{0, 4}, {4, 2}}));
  // Numbering continues above the highest seq ever given.
  EXPECT_EQ(run(store->append(created("n")))->seq, 5);
}

TEST_F(EventStoreTest, MovedEventsGoToTheEndInTheOrderGivenAndKeepTheirRows) {
  auto inval = store->subscribe_invalidation();
  auto stored = store->subscribe();
  run(store->append_batch({created("r"), labelled("l1", "r")}));
  run(store->import(labelled("l2", "r")));
  run(store->append(labelled("l3", "r")));
  (void)drain(stored);
  auto moved = run(store->move_events_to_end("r", {"l2", "nowhere", "l1"}));
  ASSERT_TRUE(moved) << moved.error().message();
  // Before the move l1 is seq 2, l2 is 3 and l3 is 4. New numbers follow the order of the request,
  // so l2 gets 5 and l1 gets 6. The unknown id keeps its slot as an empty optional and uses up no
  // number.
  EXPECT_EQ(*moved, (std::vector<std::optional<std::int64_t>>{5, std::nullopt, 6}));
  std::vector<std::string> order;
  // Kept in a named variable because ranging over the dereferenced temporary would, before C++23,
  // let the result die before the loop body runs.
  const auto all = run(store->read_after_sequence(0, -1));
  for (const auto& e : *all) order.emplace_back(id(e.event));
  EXPECT_EQ(order, (std::vector<std::string>{"r", "l3", "l2", "l1"}));
  // l1 is still this device's own, l2 still received.
  std::vector<std::string> local;
  const auto own = run(store->read_locally_appended_after_sequence(0, -1));
  for (const auto& e : *own) local.emplace_back(id(e.event));
  EXPECT_EQ(local, (std::vector<std::string>{"r", "l3", "l1"}));
  EXPECT_EQ(*run(store->local_seq_for_event_id("l1")), std::optional<std::int64_t>(6));
  // Folds must start again; nothing is published as newly stored.
  EXPECT_EQ(drain(inval),
            (std::vector<EventStoreInvalidation>{{EventStoreInvalidation::Kind::ThingsCollectionPurged, "r"}}));
  EXPECT_TRUE(drain(stored).empty());
  // Appends continue above the moved rows; a move of nothing known publishes nothing.
  EXPECT_EQ(run(store->append(created("n")))->seq, 7);
  EXPECT_EQ(*run(store->move_events_to_end("r", {"nowhere"})),
            (std::vector<std::optional<std::int64_t>>{std::nullopt}));
  EXPECT_TRUE(drain(inval).empty());
}

TEST_F(EventStoreTest, ConcurrentAppendsArePublishedInAscendingSequence) {
  auto stored = store->subscribe();
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([this, w] {
      for (int i = 0; i < 50; ++i) {
        auto id = "w" + std::to_string(w) + "-" + std::to_string(i);
        run(store->append(created(id)));
      }
    });
  }
  for (auto& t : writers) t.join();
  auto got = seqs(drain(stored));
  // Four writers with 50 distinct ids each make 200 events. With the check below, this shows that
  // none was lost, repeated or published out of turn, however the threads interleaved.
  ASSERT_EQ(got.size(), 200u);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], static_cast<std::int64_t>(i + 1));
}

// A live fold drains what the broadcast holds and takes that as the log so
// far; it must never find a batch's first events without the rest.
TEST_F(EventStoreTest, AReaderDrainingTheBroadcastNeverSeesHalfABatch) {
  constexpr int kBatches = 300;
  auto stored = store->subscribe();
  auto local = store->subscribe_local_appends();
  std::atomic<bool> done{false};
  // Takes events until the receiver is empty, then checks that the count so far is a multiple of
  // 3, the batch size. A batch published piece by piece could be caught at a count such as 4.
  auto watch = [&done](BroadcastReceiver<SharedStoredEvent>& rx, std::vector<std::size_t>& torn) {
    std::size_t seen = 0;
    while (seen < 3 * kBatches && !done) {
      while (auto r = rx.try_take()) {
        if (!std::holds_alternative<SharedStoredEvent>(*r)) return;
        ++seen;
      }
      // Comparing with the last entry keeps a spinning reader from recording the same count over
      // and over.
      if (seen % 3 != 0 && (torn.empty() || torn.back() != seen)) torn.push_back(seen);
    }
  };
  // One list per thread, read by the test only after both joins, so neither needs a lock.
  std::vector<std::size_t> torn_stored, torn_local;
  std::thread a([&] { watch(stored, torn_stored); });
  std::thread b([&] { watch(local, torn_local); });
  for (int i = 0; i < kBatches; ++i) {
    const auto id = "t" + std::to_string(i);
    auto r = run(store->append_batch({created(id, id), labelled(id + "-l", id), created(id + "-c", id)}));
    // Leaves the loop instead of returning as an ASSERT would: destroying a std::thread that has
    // not been joined ends the process.
    if (!r) {
      ADD_FAILURE() << r.error().message();
      break;
    }
  }
  // Without this flag, a failed batch would leave the watchers waiting forever for a count of 900.
  done = true;
  a.join();
  b.join();
  EXPECT_EQ(torn_stored, std::vector<std::size_t>{});
  EXPECT_EQ(torn_local, std::vector<std::size_t>{});
}

TEST_F(EventStoreTest, BroadcastsCloseOnceTheStoreIsGone) {
  auto stored = store->subscribe();
  run(store->append(created("a")));
  // An event already published stays readable after the store is gone; the receiver reports Closed
  // only after handing it over.
  store.reset();
  auto first = stored.try_take();
  ASSERT_TRUE(first && std::holds_alternative<SharedStoredEvent>(*first));
  auto end = stored.try_take();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(std::holds_alternative<Closed>(*end));
}

TEST_F(EventStoreTest, TracesEachAppendWithItsResult) {
  struct Capture : trace::Sink {
    std::vector<std::string> results;
    bool enabled(trace::Level level, std::string_view target) const override {
      return level <= trace::Level::Debug && target == trace::kTarget;
    }
    void event(trace::Level, std::string_view, std::string_view message,
               std::span<const trace::Field> fields) override {
      if (message != "domain event") return;
      for (const auto& f : fields) {
        if (f.name == "result") results.emplace_back(f.value);
      }
    }
  } capture;
  trace::set_sink(&capture);
  run(store->append(created("a")));
  run(store->import(labelled("b", "a")));
  run(store->append(created("a")));
  run(store->import(labelled("b", "a")));
  // The sink is a local object registered by address, so it must be taken out before the test
  // returns.
  trace::set_sink(nullptr);
  EXPECT_EQ(capture.results, (std::vector<std::string>{"appended seq=1", "imported seq=2", "already_present seq=1",
                                                       "already_present seq=2"}));
}

// The tables of the first files, before any column was added.
constexpr const char* kOldShape =
    "CREATE TABLE eventstore_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE domain_events(seq INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT NOT NULL UNIQUE,"
    " event_type TEXT NOT NULL, created_ts TEXT NOT NULL, payload_json TEXT NOT NULL);";

TEST(EventStoreMigration, OldFilesGainTheAddedColumnsAndTheSchemaVersionRule) {
  struct Case {
    // A missing, lower or non-numeric version becomes 1. A higher one is left exactly as written:
    // "+3" is not even rewritten as "3".
    const char* stored;  // nullptr: no row
    const char* after;
  } cases[] = {{nullptr, "1"}, {"0", "1"}, {"1", "1"}, {"abc", "1"}, {"2", "2"}, {"+3", "+3"}};
  for (const auto& c : cases) {
    orvane::testing::TempDir dir;
    std::string path = dir.file("eventstore.sqlite3");
    exec_raw(path, (std::string(kOldShape) +
                    "INSERT INTO domain_events(event_id, event_type, created_ts, payload_json) VALUES('old','X','t','{}');")
                       .c_str());
    if (c.stored) {
      exec_raw(path, (std::string("INSERT INTO eventstore_meta VALUES('stream_schema_version','") + c.stored + "')")
                         .c_str());
    }
    // The second round opens a file that already has the added columns, so the upgrade must be
    // harmless when repeated.
    for (int round = 0; round < 2; ++round) {
      Runtime rt(1);
      auto store = *SqliteDomainEventStore::open(path);
      // The worker opens the file on its own time, so waiting for this answer makes sure the
      // upgrade is done before the raw queries look at it.
      EXPECT_EQ(rt.block_on(store->head_seq()), 1);
    }
    // The old row gets an empty thing id and creator, the type "task", and 0 for local: events
    // from before the column do not count as this device's own.
    EXPECT_EQ(query_raw(path, "SELECT thing_id, thing_type, creator, locally_appended FROM domain_events"),
              ",task,,0");
    EXPECT_EQ(query_raw(path, "SELECT value FROM eventstore_meta"), c.after) << (c.stored ? c.stored : "none");
    EXPECT_EQ(query_raw(path, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'domain_events_%'"),
              "2");
  }
}

// The row count is kept in the file: a file from before it is counted once
// when opened, every later write keeps it, and a start never counts again.
TEST(EventStoreMigration, AFileWithoutTheKeptRowCountIsCountedOnceAndKeptByEveryWrite) {
  orvane::testing::TempDir dir;
  std::string path = dir.file("eventstore.sqlite3");
  exec_raw(path, (std::string(kOldShape) +
                  "INSERT INTO domain_events(event_id, event_type, created_ts, payload_json) VALUES"
                  " ('o1','X','t','{}'), ('o2','X','t','{}'), ('o3','X','t','{}');")
                     .c_str());
  const auto kept = [&] { return query_raw(path, "SELECT rows FROM eventstore_row_count"); };
  const auto counted = [&] { return query_raw(path, "SELECT count(*) FROM domain_events"); };
  EventStoreOptions options;
  options.purge_selector = [](std::span<const StoredDomainEvent> events, std::string_view root, std::int64_t,
                              const std::unordered_set<std::string>&) {
    std::vector<std::string> ids;
    // Ignores the position and the exclusions, so a purge takes all readable events of the root.
    // The old rows hold '{}' and are not among those it can choose.
    for (const auto& e : events) {
      if (thing_id(e.event) == root) ids.emplace_back(id(e.event));
    }
    return ids;
  };
  {
    Runtime rt(1);
    auto store = *SqliteDomainEventStore::open(path, options);
    // The worker opens the file: the first call waits for it.
    EXPECT_EQ(rt.block_on(store->count_rows_through(std::numeric_limits<std::int64_t>::max())), 3);
    EXPECT_EQ(rt.block_on(store->count_rows_through(1)), 1);
    EXPECT_EQ(kept(), "3");
    // The count goes from 3 to 6 with the batch and to 7 with the import; the repeated append
    // leaves it there.
    rt.block_on(store->append_batch({created("r"), labelled("l1", "r"), person("p")}));
    rt.block_on(store->import(created("i")));
    rt.block_on(store->append(created("r")));  // already stored: no row
    EXPECT_EQ(kept(), "7");
    ASSERT_TRUE(rt.block_on(store->move_events_to_end("r", {"l1"})));
    // The move changes no count and the purge removes r and l1, so 7 becomes 5.
    ASSERT_TRUE(rt.block_on(store->purge_things_collection_after_seq("r", 0)));
    EXPECT_EQ(kept(), counted());
    EXPECT_EQ(rt.block_on(store->count_rows_through(std::numeric_limits<std::int64_t>::max())), 5);
    ASSERT_TRUE(rt.block_on(store->wipe_all()));
    EXPECT_EQ(kept(), "0");
    rt.block_on(store->append(created("w")));
    EXPECT_EQ(kept(), "1");
  }
  // A start takes the kept count as it stands (a count set by hand shows),
  // each time the file opens.
  exec_raw(path, "UPDATE eventstore_row_count SET rows = 40");
  // The file really holds one row, so an answer of 40 can come only from the kept count. The
  // second round shows that the first start did not correct it either.
  for (int round = 0; round < 2; ++round) {
    Runtime rt(1);
    auto store = SqliteDomainEventStore::open(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(rt.block_on((*store)->count_rows_through(std::numeric_limits<std::int64_t>::max())), 40);
    EXPECT_EQ(rt.block_on((*store)->head_seq()), 1);
  }
  // The file has been opened three times by now, and opening it again must not add further
  // triggers.
  EXPECT_EQ(query_raw(path, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "2");
}

TEST(EventStoreOpen, AFileLockedLongerThanTheRetriesEndsTheWorker) {
  orvane::testing::TempDir dir;
  std::string path = dir.file("eventstore.sqlite3");
  exec_raw(path, "CREATE TABLE t(a)");
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  // The lock has to belong to another process, and the fork comes before the Runtime is made
  // because a child gets a copy of the calling thread alone. The child takes the lock, reports
  // with one byte, then holds it until the parent writes back.
  pid_t pid = fork();
  if (pid == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    char ok = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    (void)!write(to_parent[1], &ok, 1);
    char c;
    (void)!read(to_child[0], &c, 1);
    // Leaves without the exit handlers and stream flushing that the child inherited from the test
    // process.
    _exit(0);
  }
  char ok = 0;
  // Waits for the child's byte, so the store cannot reach the file before the lock is held.
  ASSERT_EQ(read(to_parent[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);

  std::atomic<int> waits{0};
  EventStoreOptions options;
  // With no busy timeout each try fails at once, and the replaced sleep counts instead of waiting,
  // so the test runs through all the retries quickly.
  options.retry.open_busy_timeout_ms = 0;
  options.retry.sleep = [&waits](std::chrono::milliseconds) { ++waits; };
  Runtime rt(1);
  ::testing::internal::CaptureStderr();
  // Opening succeeds even though the file is locked, because the worker touches it later; the
  // failure shows in the first call. Stderr is captured from before this line, as the worker may
  // give up at any moment after it.
  auto store = *SqliteDomainEventStore::open(path, std::move(options));
  auto head = rt.block_on(store->head_seq());
  std::string err = ::testing::internal::GetCapturedStderr();
  // The child is released and reaped before the assertions, so a failing one cannot leave it
  // behind holding the lock.
  char c = 0;
  (void)!write(to_child[1], &c, 1);
  waitpid(pid, nullptr, 0);

  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().message(), "worker thread closed");
  EXPECT_EQ(waits.load(), 99);
  EXPECT_EQ(err.rfind("SqliteDomainEventStore worker exited: db open error: database is locked", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  // Calls made after the worker has ended get an error too, instead of waiting for an answer that
  // never comes.
  EXPECT_EQ(rt.block_on(store->append(created("a"))).error().kind, EventStoreError::Kind::WorkerClosed);
}

TEST(EventStoreOpen, AFolderThatCannotBeCreatedEndsTheWorker) {
  orvane::testing::TempDir dir;
  // Makes a regular file named "file", so the folder "file/sub" cannot be created beneath it.
  exec_raw(dir.file("file"), "CREATE TABLE t(a)");
  Runtime rt(1);
  ::testing::internal::CaptureStderr();
  auto store = *SqliteDomainEventStore::open(dir.file("file/sub/eventstore.sqlite3"));
  auto head = rt.block_on(store->head_seq());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(head.error().message(), "worker thread closed");
  EXPECT_EQ(err.rfind("SqliteDomainEventStore worker exited: db open error: ", 0), 0u) << err;
  // Different kinds of read are tried because each must pass the closed worker on as an error and
  // not as an empty result.
  EXPECT_EQ(rt.block_on(store->read_page_after_sequence(0, 10, false)).error().message(), "worker thread closed");
  EXPECT_EQ(rt.block_on(store->read_after_sequence(0, -1)).error().message(), "worker thread closed");
  EXPECT_EQ(rt.block_on(store->read_by_thing_id("a")).error().message(), "worker thread closed");
}

}  // namespace
