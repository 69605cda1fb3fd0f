/*
 * Checks which trace events pass a filter, how they are written as lines, and how tracing is set
 * up from the environment. The event tests run a few calls with a text sink over a temporary file
 * and inspect what was written. The installed sink is shared by the whole process, so the helper
 * removes it again before it reads the file.
 */
#include "core/base/trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace orvane::trace;

namespace {

// Emit is a plain function pointer, so only lambdas without captures can be passed.
std::string sink_output(const Filter& f, void (*emit)()) {
  std::FILE* mem = std::tmpfile();
  TextSink sink(f, mem);
  set_sink(&sink);
  emit();
  // The sink is a local, so it is uninstalled before it dies; the rewind then lets the same stream
  // be read from the start.
  set_sink(nullptr);
  std::rewind(mem);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, mem)) out.append(buf, n);
  std::fclose(mem);
  return out;
}

// A directive covers its target and whatever follows it after "::", so orvane_core reaches
// orvane_core::trace but not orvane_core_x. The longer of two matching directives wins even when
// it is the stricter one, and a target that none covers is off even for warnings. Level names may
// be in capitals, and a space after the comma is allowed.
TEST(TraceFilter, DecidesByTheLongestDirectiveCoveringTheTarget) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool enabled;
  } cases[] = {
      {"orvane_core::trace=debug", Level::Debug, "orvane_core::trace", true},
      {"orvane_core::trace=debug", Level::Trace, "orvane_core::trace", false},
      {"orvane_core=debug", Level::Debug, "orvane_core::trace", true},
      {"orvane_core=debug", Level::Debug, "orvane_core_x", false},
      {"orvane_app_lib=warn", Level::Debug, "orvane_core::trace", false},
      {"orvane_app_lib=warn", Level::Warn, "orvane_core::trace", false},
      {"orvane_app_lib=warn", Level::Error, "orvane_app_lib", true},
      {"orvane_core=debug,orvane_core::trace=off", Level::Error, "orvane_core::trace", false},
      {"orvane_core=off, orvane_core::trace=WARN", Level::Warn, "orvane_core::trace", true},
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.filter);
    ASSERT_TRUE(f.has_value()) << c.filter;
    EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.filter << " " << c.target;
  }
  // One bad part refuses the whole filter, including the empty part after a trailing comma; a
  // level without a target is refused too.
  for (const char* bad : {"", "debug", "orvane_core=loud", "=debug", "a b=debug", "orvane_core=debug,"}) {
    EXPECT_FALSE(Filter::parse(bad).has_value()) << bad;
  }
}

TEST(TraceEvents, WriteOneLineWithTheirMessageAndFields) {
  auto on = *Filter::parse("orvane_core::trace=debug");
  std::string out = sink_output(on, [] {
    std::vector<std::string> ids{"a", "b"};
    set_thing_order_request("p1", ids, std::nullopt);
    set_thing_order_request("p1", ids, "a");
    unrecognized_domain_event("bogusKind", "unknown variant `bogusKind`");
    command([] { return std::string("RedeemPairToken { token: \"***\" }"); });
  });
  std::vector<std::string> lines;
  // Only text ended by a newline counts as a line, so an unfinished last line would show up as a
  // wrong count.
  for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(out.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 4u) << out;
  // Plain values are written bare; those with spaces or quotes are quoted, with the inner quotes
  // escaped.
  EXPECT_NE(lines[0].find("DEBUG orvane_core::trace: SetThingOrder request command=SetThingOrder parent_id=p1 "
                          "thing_count=2 thing_ids=\"[\\\"a\\\", \\\"b\\\"]\""),
            std::string::npos)
      << lines[0];
  // An absent value leaves its field out altogether rather than writing it empty.
  EXPECT_EQ(lines[0].find("moved_thing_id"), std::string::npos);
  EXPECT_NE(lines[1].find("moved_thing_id=a"), std::string::npos);
  EXPECT_NE(lines[2].find(" WARN orvane_core::trace: unrecognized domain event; skipping event_type=bogusKind "
                          "error=\"unknown variant `bogusKind`\""),
            std::string::npos)
      << lines[2];
  EXPECT_NE(lines[3].find("command=\"RedeemPairToken { token: \\\"***\\\" }\""), std::string::npos) << lines[3];
}

TEST(TraceEvents, UnderTheDefaultFilterOnlyWarningsAreWrittenAndNothingElseRendered) {
  auto def = *Filter::parse(std::string(kDefaultFilter));
  // Static, because the lambda below may not capture; it is set again on each run since a static
  // keeps its value.
  static bool rendered;
  rendered = false;
  std::string out = sink_output(def, [] {
    thing_projection(1, 2, 3);
    unrecognized_domain_event("x", "y");
    query([] {
      rendered = true;
      return std::string("q");
    });
  });
  EXPECT_NE(out.find(" WARN orvane_core::trace: unrecognized domain event; skipping event_type=x error=y"),
            std::string::npos)
      << out;
  // A single newline means that the projection and the query wrote nothing.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  // The query's text is built by a callable, which is not run when its level is off.
  EXPECT_FALSE(rendered);
}

// The first call settles the filter for the process, so the bad value has to be in the environment
// before it. The default then applies: warnings on, debug off, for both targets.
TEST(TraceInit, InstallsOnceFromTheEnvironmentAndFallsBackOnABadFilter) {
  setenv("ORVANE_LOG", "not a filter", 1);
  trace_init();
  EXPECT_FALSE(enabled(Level::Debug, kTarget));
  EXPECT_TRUE(enabled(Level::Warn, kTarget));
  EXPECT_TRUE(enabled(Level::Warn, "orvane_app_lib"));
  setenv("ORVANE_LOG", "orvane_core=debug", 1);
  trace_init();  // a second call changes nothing
  EXPECT_FALSE(enabled(Level::Debug, kTarget));
}

}  // namespace
