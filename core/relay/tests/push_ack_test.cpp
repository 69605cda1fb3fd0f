/*
 * Drives apply_push_ack to completion against a recording engine and checks the exact order of
 * engine calls, the trace lines and the device log line left behind. The engine's rows decide the
 * path: an id that has a row is marked and its follow-ups run, while an id without one ends in a
 * warning and a bare wake. Calls and trace lines pile up in the fixture, so a test that compares
 * them after several acknowledgements has to clear both in between.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/base/trace.hpp"
#include "core/relay/push_ack.hpp"
#include "core/relay/tests/relay_test_support.hpp"

using namespace orvane;
using namespace orvane::relay;

namespace {

// Keeps the trace events of the sync engine's target.
class TraceLog final : public trace::Sink {
 public:
  bool enabled(trace::Level, std::string_view) const override { return true; }
  void event(trace::Level level, std::string_view target, std::string_view message,
             std::span<const trace::Field> fields) override {
    if (target != "orvane_core::sync::sync_engine") return;
    // Only Warn is told apart; an event of another level is written as "debug" whatever it was.
    std::string line = std::string(level == trace::Level::Warn ? "warn " : "debug ") + std::string(message);
    for (const auto& f : fields) line += " " + std::string(f.name) + "=" + std::string(f.value);
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

class PushAckTest : public ::testing::Test {
 protected:
  // The constructor body runs once traces exists and the destructor body before it is destroyed,
  // so the registered pointer is withdrawn while the log is still alive.
  PushAckTest() { trace::set_sink(&traces); }
  ~PushAckTest() override { trace::set_sink(nullptr); }

  void ack(std::string id, std::string relay_ts) {
    rt.block_on(apply_push_ack(engine, std::move(id), std::move(relay_ts)));
  }

  async::Runtime rt{1};
  TraceLog traces;
  std::shared_ptr<testkit::RecordingSyncEngine> engine = std::make_shared<testkit::RecordingSyncEngine>();
};

TEST(NormalizeEnvelopeId, TrimsAndLowerCasesAsciiOnly) {
  EXPECT_EQ(normalize_envelope_id("  AbC-1\t"), "abc-1");
  // The two bytes are UTF-8 for a capital A with diaeresis. It has a lower-case form, but not
  // within ASCII, so the bytes must come back unchanged.
  EXPECT_EQ(normalize_envelope_id("\xc3\x84x"), "\xc3\x84x");
}

TEST_F(PushAckTest, AnExactMatchMarksTheRowAndRunsItsFollowUps) {
  engine->add_row("e1", AckedExportRow{"t1", "c1", "{}"});
  testkit::DeviceLogMark mark;
  ack("e1", "r1");
  EXPECT_EQ(engine->calls(), (std::vector<std::string>{"forget e1", "mark e1 r1", "get e1", "chat_ack t1 r1",
                                                       "photo t1", "delivery t1", "wake"}));
  EXPECT_EQ(mark.matching("[push-out] pushAck envelope=e1").size(), 1u);
  EXPECT_EQ(traces.lines, (std::vector<std::string>{"debug export relay_acked envelope_id=e1 relay_ts=r1"}));
}

TEST_F(PushAckTest, AnIdDifferingInCaseOrSpacesMarksTheRowOnTheSecondAttempt) {
  engine->add_row("e1", AckedExportRow{"t1", "c1", "{}"});
  ack(" E1 ", "");
  // The id is marked as received first, and the normalized key is tried only after that fails,
  // while forget gets the key from the start. In "mark  E1  " the id brings a space on each side
  // and the separator before the empty relay_ts adds the last one.
  EXPECT_EQ(engine->calls(), (std::vector<std::string>{"forget e1", "mark  E1  ", "mark e1 ", "get e1",
                                                       "chat_ack t1 ", "photo t1", "delivery t1", "wake"}));
  EXPECT_EQ(traces.lines, (std::vector<std::string>{
                              "debug mark_relay_acked succeeded after id normalize envelope_id= E1  key=e1",
                              "debug export relay_acked envelope_id= E1  relay_ts="}));
}

TEST_F(PushAckTest, AnUnknownIdWarnsOnceWakesAndEmitsNothing) {
  struct Case {
    std::string id;
    std::vector<std::string> calls;
  };
  // "e9" is already its own normalized form, so there is no second attempt; "E9" gets one with
  // "e9". The warning names the id as received in both cases.
  const std::vector<Case> cases = {
      {"e9", {"forget e9", "mark e9 r", "wake"}},
      {"E9", {"forget e9", "mark E9 r", "mark e9 r", "wake"}},
  };
  for (const auto& c : cases) {
    engine->clear();
    traces.lines.clear();
    ack(c.id, "r");
    EXPECT_EQ(engine->calls(), c.calls) << c.id;
    EXPECT_EQ(traces.lines, (std::vector<std::string>{"warn mark_relay_acked failed envelope_id=" + c.id +
                                                      " err=no export row for envelope " + c.id}));
  }
}

TEST_F(PushAckTest, ASecondAcknowledgementRunsTheFollowUpsAgain) {
  engine->add_row("e1", AckedExportRow{"t1", "c1", "{}"});
  ack("e1", "r1");
  ack("e1", "r2");
  // The row stays after the first acknowledgement, so the second finds it again and nothing is
  // skipped as a duplicate.
  EXPECT_EQ(engine->count("chat_ack"), 2u);
  EXPECT_EQ(engine->count("delivery"), 2u);
}

}  // namespace
