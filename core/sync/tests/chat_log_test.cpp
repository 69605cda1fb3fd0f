// The folded chat state against a plain read of the whole log: after every
// event of random logs (receipts, read marks in and out of created_ts order,
// attachments that move, coordination rooms, re-parented things), every
// answer the chat commands and queries take from the fold equals what the
// whole-log computation gives, and a snapshot held across later events
// keeps answering as it did. Then the live ChatLog over a real store,
// across a wipe, and the pages it reads a long log in.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "core/async/runtime.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/store/event_store.hpp"
#include "core/store/forwarding_event_store.hpp"
#include "core/sync/chat_log.hpp"
#include "core/sync/delivery_projection.hpp"
#include "testing/temp_dir.hpp"

using namespace orvane;
using namespace orvane::sync;

namespace {

// --- the whole-log computations the fold must agree with ---

using MessageList = std::vector<std::pair<std::string, std::string>>;  // (id, created_ts)

// Compares two ids by the created_ts of their messages, and falls back to plain equality when
// either id is not in the list. So an unlisted id is at or after itself and nothing else. Messages
// with equal timestamps are at or after each other in both directions, which means a read mark on
// one of them covers the other as well.
bool listed_at_or_after(const MessageList& list, std::string_view a, std::string_view b) {
  auto find = [&](std::string_view id) -> const std::pair<std::string, std::string>* {
    for (const auto& m : list) {
      if (m.first == id) return &m;
    }
    return nullptr;
  };
  const auto* ma = find(a);
  const auto* mb = find(b);
  if (ma && mb) return ma->second >= mb->second;
  return a == b;
}

// The reference model: every answer is recomputed by scanning the events, with no state kept
// between calls. It holds only a span, so the vector behind it must stay alive and must not grow
// while the object is in use.
struct WholeLog {
  std::span<const StoredDomainEvent> events;

  // Returns the messages in log order, not time order. That is enough here because
  // listed_at_or_after looks up ids and compares timestamps, not positions.
  MessageList listed(std::string_view thing) const {
    MessageList out;
    for (const auto& s : events) {
      if (const auto* m = s.event.get_if<ChatMessageSent>(); m && m->thing_id == thing) {
        out.emplace_back(m->message_id, m->created_ts);
      }
    }
    return out;
  }
  // Replays one install's marks in log order. The first mark is taken whatever it names; a later
  // one replaces it only if it is at or after the current marker.
  std::optional<std::string> read_marker(std::string_view thing, std::string_view install) const {
    std::optional<std::string> marker;
    // Holds just the messages logged before the mark being judged, so a mark is accepted or
    // refused by what was known at that point. If the marker names a message not sent yet, a mark
    // on a different message compares unequal and is refused until the named message has arrived.
    MessageList so_far;
    for (const auto& s : events) {
      if (const auto* m = s.event.get_if<ChatMessageSent>(); m && m->thing_id == thing) {
        so_far.emplace_back(m->message_id, m->created_ts);
      } else if (const auto* r = s.event.get_if<ChatReadMarked>(); r && r->thing_id == thing && r->install_id == install) {
        if (!marker || listed_at_or_after(so_far, r->read_up_to_message_id, *marker)) marker = r->read_up_to_message_id;
      }
    }
    return marker;
  }
  // The marker was settled with the messages known at each mark, but what it covers is judged
  // against the whole list. A message that arrives after the mark with an older or equal
  // created_ts therefore counts as read.
  bool read_covers(std::string_view thing, std::string_view install, std::string_view message) const {
    const auto marker = read_marker(thing, install);
    return marker && listed_at_or_after(listed(thing), *marker, message);
  }
  bool has_receipt(std::string_view thing, std::string_view message, std::string_view install) const {
    return std::ranges::any_of(events, [&](const StoredDomainEvent& s) {
      const auto* d = s.event.get_if<MessageDelivered>();
      return d && d->thing_id == thing && d->message_id == message && d->install_id == install;
    });
  }
  // With `first` set, the scan stops at the earliest attachment; otherwise each later one
  // overwrites the result and the last wins. For a message attached to t1 and then t2 the answers
  // are t1 and t2.
  std::optional<std::string> attachment(std::string_view message, bool first) const {
    std::optional<std::string> out;
    for (const auto& s : events) {
      if (const auto* a = s.event.get_if<MessageAttachedToThing>(); a && a->message_id == message) {
        out = a->thing_id;
        if (first) break;
      }
    }
    return out;
  }
  std::vector<std::string> listing(const std::function<bool(const ChatMessageSent&)>& accept) const {
    std::vector<std::pair<std::string, std::string>> out;  // (created_ts, id), log order
    for (const auto& s : events) {
      if (const auto* m = s.event.get_if<ChatMessageSent>(); m && accept(*m)) out.emplace_back(m->created_ts, m->message_id);
    }
    // The sort must be stable and keyed on the timestamp alone, so that messages with the same
    // created_ts keep their log order. Comparing whole pairs would order them by id instead,
    // putting m10 before m2. The timestamps share one fixed format, so string order is time order.
    std::ranges::stable_sort(out, {}, &std::pair<std::string, std::string>::first);
    std::vector<std::string> ids;
    for (auto& [ts, id] : out) ids.push_back(id);
    return ids;
  }
  // A room lists its own messages. If it was created without a parent and with a coordination
  // type, it also lists those of things created directly under it. Parents come from ThingCreated
  // alone: a later ThingParentSet does not move messages between rooms, and grandchildren are not
  // included.
  std::vector<std::string> room_listing(const std::string& room) const {
    std::set<std::string> things{room};
    bool coordination = false;
    for (const auto& s : events) {
      const auto* c = s.event.get_if<ThingCreated>();
      if (c && c->id == room && c->parent_id.empty() && (c->thing_type == "Coordination" || c->thing_type == "coordination")) {
        coordination = true;
      }
    }
    // The flag is settled in a full pass first, so a child logged before its room's own
    // ThingCreated is still found.
    if (coordination) {
      for (const auto& s : events) {
        if (const auto* c = s.event.get_if<ThingCreated>(); c && c->parent_id == room) things.insert(c->id);
      }
    }
    return listing([&](const ChatMessageSent& m) { return things.contains(m.thing_id); });
  }
  // A message appears under the thing it was sent to and also under the thing it was last attached
  // to. Attaching it elsewhere does not take it off its own thing, while a second attachment does
  // take it off the first one's list.
  std::vector<std::string> thing_listing(const std::string& thing) const {
    return listing([&](const ChatMessageSent& m) { return m.thing_id == thing || attachment(m.message_id, false) == thing; });
  }
  ChatDeliveryStateDto delivery(const ThingIndex& index, const PeopleLookup& people, const std::string& thing,
                                const std::string& author, const std::string& message) const {
    // The relay flag starts out true for an author that is the user but not this install. There is
    // no acked set here, so this agrees with compute_delivery_state only when that function is
    // given an empty one, as answers() does.
    ChatDeliveryStateDto out{message, people.is_me(author) && author != people.local_install_id(), false, false};
    std::set<std::string> installs;
    // Leaves out just the authoring install, not the author's person. If "me" writes and "mine2"
    // marks the thing read, the person "ME" is part of the audience.
    auto add = [&](const std::string& i) {
      if (i != author) installs.insert(i);
    };
    if (auto it = index.records.find(thing); it != index.records.end()) {
      add(it->second.creator);
      for (const auto& a : it->second.assignees) add(a);
    }
    std::set<std::string> delivered;
    std::map<std::string, std::string> markers;
    for (const auto& s : events) {
      if (const auto* m = s.event.get_if<ChatMessageSent>(); m && m->thing_id == thing) add(m->from);
      if (const auto* d = s.event.get_if<MessageDelivered>()) {
        if (d->thing_id == thing) add(d->install_id);
        // Receipts for the message count whatever thing they name, whereas the line above lets a
        // receipt widen the audience only when it names this thing.
        if (d->message_id == message) delivered.insert(people.person_for_install(d->install_id));
      }
      if (const auto* r = s.event.get_if<ChatReadMarked>(); r && r->thing_id == thing) {
        add(r->install_id);
        // read_marker scans the whole log, so this stores the install's final marker even while
        // the loop is at an earlier mark. Repeated marks write the same value again.
        markers[r->install_id] = *read_marker(thing, r->install_id);
      }
    }
    std::set<std::string> audience;
    for (const auto& i : installs) audience.insert(people.person_for_install(i));
    // all_of over an empty range is true, so without this return a message with nobody else in the
    // thing would count as delivered to and read by everyone.
    if (audience.empty()) return out;
    out.all_persons_delivered = std::ranges::all_of(audience, [&](const std::string& p) { return delivered.contains(p); });
    const MessageList list = listed(thing);
    // A person has read the message when any one of their installs has a marker that covers it,
    // and every person in the audience has to pass. The marks of p2 and p3 therefore stand in for
    // each other.
    out.all_persons_read = !markers.empty() && std::ranges::all_of(audience, [&](const std::string& p) {
      return std::ranges::any_of(markers, [&](const auto& mk) {
        return (mk.first == p || people.person_for_install(mk.first) == p) && listed_at_or_after(list, mk.second, message);
      });
    });
    return out;
  }
};

// "p2" and "p3" are one person; "mine2" is another install of the user.
class FixedPeople final : public PeopleTreeView {
 public:
  std::optional<std::string> me_person_id() const override { return "ME"; }
  // Any other install, such as "peer", gets no assignment, so the random logs also exercise
  // installs that belong to no known person.
  std::optional<InstallAssignment> find_install_assignment(std::string_view install, std::string_view) const override {
    if (install == "p2" || install == "p3") return InstallAssignment{"P", std::nullopt};
    if (install == "me" || install == "mine2") return InstallAssignment{"ME", std::nullopt};
    return std::nullopt;
  }
  std::vector<std::string> me_install_ids() const override { return {"me", "mine2"}; }
};

// random_event creates ids starting with 'c' without a parent and the others under one. The pools
// are small on purpose of collision: three timestamps over dozens of messages make ties common,
// and the same thing is often created more than once.
const std::vector<std::string> kThings = {"c1", "c2", "t1", "t2", "t3"};
const std::vector<std::string> kInstalls = {"me", "peer", "p2", "p3", "mine2"};
const std::vector<std::string> kTimes = {"2026-03-01T09:00:00Z", "2026-03-01T09:01:00Z", "2026-03-01T09:02:00Z"};

// Draws one event, with weights out of nine: three for a message, two for a read mark and one each
// for a receipt, an attachment, a creation and a re-parenting. `messages` is the count sent so far
// and supplies the next id, so message ids are unique within a log. The draws sit in braced lists,
// which C++ evaluates left to right, so a seed gives the same log each time.
DomainEvent random_event(std::mt19937& rng, int i, int& messages) {
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  // The range runs one past the last message sent: with m0 to m2 in the log it can name m3.
  // Receipts, marks and attachments can thus come before their message.
  const std::string some_message = fmt::format("m{}", messages == 0 ? 0 : static_cast<int>(rng() % (messages + 1)));
  switch (rng() % 9) {
    case 0:
    case 1:
    case 2:
      return ChatMessageSent{pick(kThings), fmt::format("m{}", messages++), pick(kInstalls), "x", pick(kTimes),
                             std::nullopt};
    case 3:
      return MessageDelivered{fmt::format("d{}", i), some_message, pick(kThings), pick(kInstalls), kTimes[0]};
    case 4:
    case 5:
      return ChatReadMarked{fmt::format("r{}", i), pick(kThings), pick(kInstalls), some_message, kTimes[0]};
    case 6:
      return MessageAttachedToThing{fmt::format("a{}", i), some_message, pick(kThings), "peer", kTimes[0]};
    case 7: {
      const std::string id = pick(kThings);
      const bool root = id[0] == 'c';
      // The parent choices include t1, so t1 can be created as its own parent; the re-parenting
      // case below can do the same with t2. Looking up the collection root has to cope with such
      // loops.
      return ThingCreated{id, root ? "" : pick({"c1", "c2", "t1"}), "T", "peer",
                          rng() % 2 ? "Coordination" : "thing", "", "en", kTimes[0]};
    }
    default:
      return ThingParentSet{fmt::format("p{}", i), pick({"t1", "t2", "t3"}), pick({"c1", "c2", "t2"}), "peer",
                            kTimes[0]};
  }
}

// Every answer of `chat` for the things, installs and messages of the log.
std::vector<std::string> answers(const ChatState& chat, const ThingIndex& index, const PeopleLookup& people,
                                 int messages) {
  std::vector<std::string> out;
  auto ids = [](const std::vector<const ChatMessageRecord*>& v) {
    std::vector<std::string> r;
    for (const auto* m : v) r.push_back(m->message.message_id);
    return fmt::format("{}", fmt::join(r, ","));
  };
  for (const auto& t : kThings) {
    out.push_back(fmt::format("room {} {}", t, ids(chat.room_messages(t))));
    out.push_back(fmt::format("thing {} {}", t, ids(chat.thing_messages(t))));
    out.push_back(fmt::format("root {} {}", t, chat.collection_root(t).value_or("-")));
    // The upper bound is inclusive, so one id that has not been sent is asked about as well.
    for (int k = 0; k <= messages; ++k) {
      const std::string m = fmt::format("m{}", k);
      const ThingChat* tc = chat.thing(t);
      out.push_back(fmt::format("known {} {} {}", t, m, tc && tc->has_message(m)));
      for (const auto& i : kInstalls) {
        out.push_back(fmt::format("covers {} {} {} {}", t, i, m, chat.read_covers(t, i, m)));
        out.push_back(fmt::format("receipt {} {} {} {}", t, m, i, chat.has_receipt(t, m, i)));
      }
    }
  }
  // Empty so that the relay flag depends on the author alone, matching WholeLog::delivery.
  // DeliveryInputs takes its address, so it has to outlive `in`.
  const std::set<std::string> acked;
  const DeliveryInputs in{&chat, &index, &people, &acked};
  for (int k = 0; k <= messages; ++k) {
    const std::string m = fmt::format("m{}", k);
    out.push_back(fmt::format("attached {} {} {}", m, chat.first_attachment(m).value_or("-"),
                              chat.last_attachment(m).value_or("-")));
    if (const ChatMessageRecord* r = chat.message(m)) {
      const auto d = compute_delivery_state(in, r->message.thing_id, r->message.from, m);
      out.push_back(fmt::format("delivery {} {} {} {}", m, d.relay_acked, d.all_persons_delivered, d.all_persons_read));
    }
  }
  return out;
}

std::vector<std::string> expected(const WholeLog& log, const ThingIndex& index, const PeopleLookup& people,
                                  int messages) {
  std::vector<std::string> out;
  auto joined = [](const std::vector<std::string>& v) { return fmt::format("{}", fmt::join(v, ",")); };
  for (const auto& t : kThings) {
    out.push_back(fmt::format("room {} {}", t, joined(log.room_listing(t))));
    out.push_back(fmt::format("thing {} {}", t, joined(log.thing_listing(t))));
    // The root comes from the thing index, built from the same events, rather than from a scan in
    // WholeLog.
    out.push_back(fmt::format("root {} {}", t, resolve_things_collection_root_from_index(index, t).value_or("-")));
    const MessageList list = log.listed(t);
    for (int k = 0; k <= messages; ++k) {
      const std::string m = fmt::format("m{}", k);
      const bool known = std::ranges::any_of(list, [&](const auto& e) { return e.first == m; });
      out.push_back(fmt::format("known {} {} {}", t, m, known));
      for (const auto& i : kInstalls) {
        out.push_back(fmt::format("covers {} {} {} {}", t, i, m, log.read_covers(t, i, m)));
        out.push_back(fmt::format("receipt {} {} {} {}", t, m, i, log.has_receipt(t, m, i)));
      }
    }
  }
  for (int k = 0; k <= messages; ++k) {
    const std::string m = fmt::format("m{}", k);
    out.push_back(fmt::format("attached {} {} {}", m, log.attachment(m, true).value_or("-"),
                              log.attachment(m, false).value_or("-")));
    // Ids are unique in these logs, so this adds at most one delivery line per message, the same
    // as the single lookup in answers().
    for (const auto& s : log.events) {
      if (const auto* c = s.event.get_if<ChatMessageSent>(); c && c->message_id == m) {
        const auto d = log.delivery(index, people, c->thing_id, c->from, m);
        out.push_back(fmt::format("delivery {} {} {} {}", m, d.relay_acked, d.all_persons_delivered, d.all_persons_read));
      }
    }
  }
  return out;
}

TEST(ChatFold, AnswersAsTheWholeLogAfterEveryEventAndHeldSnapshotsStayAsTheyWere) {
  const FixedPeople view;
  const PeopleLookup people(&view, "me");
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    std::vector<StoredDomainEvent> events;
    ChatFold fold;
    int messages = 0;
    // A snapshot kept across later events, with the answers it gave.
    std::shared_ptr<const ChatState> held;
    std::vector<std::string> held_answers;
    ThingIndex held_index;
    int held_messages = 0;
    for (int i = 0; i < 90; ++i) {
      events.push_back(StoredDomainEvent{i + 1, random_event(rng, i, messages)});
      fold.apply(events.back());
      // Rebuilt from the full log at each step, so the index and the snapshot always describe the
      // same events.
      const ThingIndex index = build_thing_index_silent(events);
      const auto snap = fold.snapshot();
      ASSERT_EQ(snap->last_seq(), i + 1);
      const auto got = answers(*snap, index, people, messages);
      const auto want = expected(WholeLog{events}, index, people, messages);
      // Checked first so that want[k] stays in range below. Comparing line by line then names the
      // exact answer that differs instead of printing two long vectors.
      ASSERT_EQ(got.size(), want.size()) << "seed " << seed << " event " << i;
      for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k], want[k]) << "seed " << seed << " event " << i;
      }
      // At events 0, 10, 20 and so on, the snapshot taken ten events earlier is asked again, then
      // replaced by the current one. Its index and message count are kept with it, because the
      // delivery answers depend on the index and the number of lines on the count.
      if (i % 10 == 0) {
        if (held) {
          ASSERT_EQ(answers(*held, held_index, people, held_messages), held_answers) << "seed " << seed;
        }
        held = snap;
        held_answers = got;
        held_index = index;
        held_messages = messages;
      }
    }
    // Folding the finished log in one go must end in the same state as applying it event by event
    // with snapshots taken in between.
    EXPECT_EQ(answers(*fold_chat_state(events), build_thing_index_silent(events), people, messages),
              answers(*fold.snapshot(), build_thing_index_silent(events), people, messages));
  }
}

TEST(ChatFold, DeliveryIsJudgedPerPersonAndReadMarksOnlyMoveForward) {
  const FixedPeople view;
  const PeopleLookup people(&view, "me");
  constexpr const char* kEarly = "2026-03-01T09:00:00Z";
  constexpr const char* kLate = "2026-03-01T10:00:00Z";
  const std::vector<DomainEvent> log = {
      ThingCreated{"c1", "", "Home", "me", "thing", "", "en", kEarly},
      ThingAssigneeAdded{"as1", "c1", "p2", kEarly},
      ChatMessageSent{"c1", "late", "me", "b", kLate, std::nullopt},
      ChatMessageSent{"c1", "early", "me", "a", kEarly, std::nullopt},
      // p3 is p2's person: its receipt and read mark count for "P".
      MessageDelivered{"d1", "early", "c1", "p3", kLate},
      ChatReadMarked{"r1", "c1", "p3", "late", kLate},
      // A mark behind the last one leaves it where it was.
      ChatReadMarked{"r2", "c1", "p3", "early", kLate},
  };
  std::vector<StoredDomainEvent> stored;
  for (const auto& e : log) stored.push_back({static_cast<std::int64_t>(stored.size() + 1), e});
  const auto chat = fold_chat_state(stored);
  const ThingIndex index = build_thing_index_silent(stored);
  const std::set<std::string> acked{"late"};
  const DeliveryInputs in{chat.get(), &index, &people, &acked};
  // "me" wrote both messages and is left out, so the audience is the single person "P". For
  // "early", p3's receipt gives delivered, and p3's marker on "late" (10:00) is after 09:00, which
  // gives read. For "late" there is no receipt, so only read holds; the relay flag follows the
  // acked set.
  EXPECT_EQ(compute_delivery_state(in, "c1", "me", "early"), (ChatDeliveryStateDto{"early", false, true, true}));
  EXPECT_EQ(compute_delivery_state(in, "c1", "me", "late"), (ChatDeliveryStateDto{"late", true, false, true}));
  EXPECT_TRUE(chat->read_covers("c1", "p3", "early"));
  // read_covers answers for one install, not a person: p2 has no mark of its own, and p3's does
  // not count here.
  EXPECT_FALSE(chat->read_covers("c1", "p2", "early"));
  std::vector<std::string> listed;
  for (const auto* m : chat->room_messages("c1")) listed.push_back(m->message.message_id);
  // "late" was logged first, so this order shows that the listing goes by created_ts.
  EXPECT_EQ(listed, (std::vector<std::string>{"early", "late"}));
}

// The log is asked for its state three times: after one event, after another, and after a wipe.
// The last state must hold nothing from before the wipe, neither the message nor its receipt. The
// temporary directory is declared before the store, so it is destroyed after it.
TEST(ChatLog, FollowsTheStoreAcrossAWipe) {
  async::Runtime rt{2};
  orvane::testing::TempDir dir;
  std::shared_ptr<EventStore> store = *SqliteDomainEventStore::open(dir.file("eventstore.sqlite3"));
  ChatLog log(store);
  auto append = [&](DomainEvent e) { ASSERT_TRUE(rt.block_on(store->append(std::move(e)))); };
  append(ChatMessageSent{"c1", "m1", "peer", "x", "2026-03-01T09:00:00Z", std::nullopt});
  const auto first = *rt.block_on(log.current());
  ASSERT_NE(first->message("m1"), nullptr);
  append(MessageDelivered{"d1", "m1", "c1", "me", "2026-03-01T09:00:00Z"});
  const auto second = *rt.block_on(log.current());
  EXPECT_TRUE(second->has_receipt("c1", "m1", "me"));
  EXPECT_FALSE(first->has_receipt("c1", "m1", "me"));  // the earlier snapshot is unchanged
  ASSERT_TRUE(rt.block_on(store->wipe_all()));
  append(ChatMessageSent{"c1", "m2", "peer", "y", "2026-03-01T09:00:00Z", std::nullopt});
  const auto third = *rt.block_on(log.current());
  EXPECT_EQ(third->message("m1"), nullptr);
  EXPECT_FALSE(third->has_receipt("c1", "m1", "me"));
  ASSERT_NE(third->message("m2"), nullptr);
  EXPECT_EQ(third->room_messages("c1").size(), 1u);
}

// A store that records the page reads asked of it.
class PageReadsStore final : public ForwardingEventStore {
 public:
  using ForwardingEventStore::ForwardingEventStore;
  std::vector<std::pair<std::int64_t, std::int64_t>> reads;  // (after, limit)
  async::Task<StoreResult<EventPage>> read_page_after_sequence(std::int64_t a, std::int64_t l, bool local) override {
    reads.emplace_back(a, l);
    return ForwardingEventStore::read_page_after_sequence(a, l, local);
  }
};

// A cold log, and one that lagged behind more events than the broadcast
// holds (as during a catch-up), read the store a page at a time: no read
// asks for more than a page, and the state holds every message once.
TEST(ChatLog, ReadsALongLogAPageAtATimeColdAndAfterALag) {
  async::Runtime rt{2};
  orvane::testing::TempDir dir;
  std::shared_ptr<EventStore> sqlite = *SqliteDomainEventStore::open(dir.file("eventstore.sqlite3"));
  auto store = std::make_shared<PageReadsStore>(sqlite);
  constexpr std::int64_t kPage = projection::LiveLogFold<ChatFold>::kPageSize;
  int made = 0;
  // Appends n messages in batches of at most 1000. `made` runs on across calls, so ids stay
  // distinct and it doubles as the expected total. The events go straight to the SQLite store, not
  // through the recording wrapper.
  auto add = [&](int n) {
    for (int left = n; left > 0;) {
      std::vector<DomainEvent> batch;
      for (; left > 0 && batch.size() < 1000; --left, ++made) {
        batch.push_back(ChatMessageSent{"c1", fmt::format("m{}", made), "peer", "x", "2026-03-01T09:00:00Z",
                                        std::nullopt});
      }
      ASSERT_TRUE(rt.block_on(sqlite->append_batch(std::move(batch))));
    }
  };
  ChatLog log(store);
  add(static_cast<int>(kPage) + 1200);
  auto chat = *rt.block_on(log.current());
  EXPECT_EQ(chat->room_messages("c1").size(), static_cast<std::size_t>(made));
  // The first page comes back full, so a second read is needed from sequence kPage. It finds the
  // remaining 1200 events, fewer than a page, and no third read follows.
  EXPECT_EQ(store->reads, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, kPage}, {kPage, kPage}}));

  store->reads.clear();
  add(2 * static_cast<int>(kPage) + 300);  // far past the broadcast's capacity
  chat = *rt.block_on(log.current());
  ASSERT_FALSE(store->reads.empty());
  for (const auto& [after, limit] : store->reads) EXPECT_LE(limit, kPage) << "after " << after;
  // Catching up starts after the last event already folded, kPage + 1200, and not from the
  // beginning of the log.
  EXPECT_EQ(store->reads.front().first, kPage + 1200);
  const auto listed = chat->room_messages("c1");
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(made));
  std::set<std::string> ids;
  for (const auto* m : listed) ids.insert(m->message.message_id);
  // The listing has as many entries as messages made, and this shows that no id repeats, so
  // overlapping pages or events seen both live and in a page did not add a message twice.
  EXPECT_EQ(ids.size(), listed.size());
}

}  // namespace
