// orvane_ipc as scripted tests use it: one answer line per record line, the
// composed state kept in DATA_DIR between runs, events on standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.hpp"

namespace orvane::testing {
namespace {

struct IpcRun {
  int status = -1;
  std::vector<std::string> out;
  std::string err;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

IpcRun run_tool(const TempDir& tmp, const std::string& script) {
  const auto in = tmp.write("in.txt", script);
  const std::string cmd = "ORVANE_REGISTRY_URL=http://127.0.0.1:1 ASAN_OPTIONS=detect_leaks=0 '" +
                          std::string(ORVANE_IPC_PATH) + "' '" + (tmp / "data").string() + "' < '" + in.string() +
                          "' > '" + (tmp / "out.txt").string() + "' 2> '" + (tmp / "err.txt").string() + "'";
  IpcRun r;
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::istringstream lines(slurp(tmp / "out.txt"));
  for (std::string line; std::getline(lines, line);) r.out.push_back(line);
  r.err = slurp(tmp / "err.txt");
  return r;
}

TEST(OrvaneIpc, AnswersOneLinePerRecordAndKeepsItsStateBetweenRuns) {
  TempDir tmp;
  IpcRun first = run_tool(tmp,
                  "query {\"type\":\"GetAppVersion\"}\n"
                  "command {\"type\":\"CreateThingsCollection\",\"label\":\"Home\"}\n"
                  "\n"
                  "query {\"type\":\"WaitForThingIndexReady\",\"timeout_ms\":30000}\n"
                  "query {\"type\":\"GetThings\",\"parent_id\":\"\"}\n"
                  "query {\"type\":\"GetThing\",\"thing_id\":\"nope\"}\n"
                  "query {\"type\":\"GetThing\"\n"
                  "frobnicate {}\n"
                  "query {\"type\":\"GetInstallId\"}\r\n"
                  // Answered by the registry's query engine.
                  "query {\"type\":\"GetDefinitionSource\",\"definition_id\":\"@x/none@1.0.0\"}\n"
                  "query {\"type\":\"ListRegistryDefinitions\"}\n");
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(first.out.size(), 10u) << first.err;
  EXPECT_EQ(first.out[0], "ok \"0.1.0\"");
  EXPECT_TRUE(first.out[1].starts_with("ok {\"label\":\"Home\",\"thingId\":\"")) << first.out[1];
  EXPECT_TRUE(first.out[2].starts_with("ok {\"lastAppliedSeq\":")) << first.out[2];
  EXPECT_NE(first.out[3].find("\"label\":\"Home\""), std::string::npos) << first.out[3];
  EXPECT_EQ(first.out[4], "error Thing not found");
  EXPECT_TRUE(first.out[5].starts_with("error invalid args `query` for command `handle_query`: ")) << first.out[5];
  EXPECT_EQ(first.out[6], "error unknown record kind frobnicate; expected command or query");
  EXPECT_TRUE(first.out[7].starts_with("ok \"")) << first.out[7];
  EXPECT_EQ(first.out[8], "error definition @x/none@1.0.0 not cached");
  EXPECT_TRUE(first.out[9].starts_with("ok [")) << first.out[9];
  EXPECT_NE(first.err.find("event sync:thing-index-ready null\n"), std::string::npos) << first.err;

  IpcRun second =
      run_tool(tmp,
          "query {\"type\":\"GetInstallId\"}\nquery {\"type\":\"WaitForThingIndexReady\",\"timeout_ms\":30000}\n"
          "query {\"type\":\"GetThings\",\"parent_id\":\"\"}\n");
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_EQ(second.out.size(), 3u);
  EXPECT_EQ(second.out[0], first.out[7]);
  EXPECT_NE(second.out[2].find("\"label\":\"Home\""), std::string::npos) << second.out[2];
}

// The text after `key":"` up to the next quote.
std::string string_after(const std::string& line, const std::string& key) {
  const std::string mark = "\"" + key + "\":\"";
  const auto at = line.find(mark);
  if (at == std::string::npos) return {};
  const auto start = at + mark.size();
  return line.substr(start, line.find('"', start) - start);
}

TEST(OrvaneIpc, GovernedThingsAnswerThroughTheComposedState) {
  TempDir tmp;
  IpcRun made = run_tool(tmp, "command {\"type\":\"CreateThingsCollection\",\"label\":\"Home\"}\n");
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(made.out.size(), 1u) << made.err;
  const std::string home = string_after(made.out[0], "thingId");
  ASSERT_FALSE(home.empty()) << made.out[0];

  IpcRun added = run_tool(tmp, "command {\"type\":\"AddThing\",\"parent_id\":\"" + home +
                                   "\",\"label\":\"Milk\",\"thing_type\":\"thing\",\"place_at_bottom\":true}\n"
                                   "query {\"type\":\"WaitForThingIndexReady\",\"timeout_ms\":30000}\n");
  ASSERT_EQ(added.status, 0) << added.err;
  ASSERT_EQ(added.out.size(), 2u) << added.err;
  const std::string milk = string_after(added.out[0], "thingId");
  ASSERT_FALSE(milk.empty()) << added.out[0];

  IpcRun asked = run_tool(
      tmp, "query {\"type\":\"GetGovernedThing\",\"thing_id\":\"" + milk +
               "\"}\n"
               "query {\"type\":\"GetGovernedThing\",\"thing_id\":\"" + home +
               "\"}\n"
               "query {\"type\":\"WaitForThingIndexReady\",\"timeout_ms\":30000}\n"
               "query {\"type\":\"GetThings\",\"parent_id\":\"" + home +
               "\"}\n"
               "query {\"type\":\"GetDefinitionForm\",\"definition_id\":\"@orvane/text-thing@1.0.0\"}\n"
               "query {\"type\":\"GetThingsCollectionDefinitionAvailability\"}\n"
               "command {\"type\":\"SetThingFieldValue\",\"thing_id\":\"" + milk +
               "\",\"field_id\":\"@state\",\"value_json\":\"1\"}\n");
  ASSERT_EQ(asked.status, 0) << asked.err;
  ASSERT_EQ(asked.out.size(), 7u) << asked.err;
  // The plain new thing is a text thing, pinned in the same run that made it.
  EXPECT_EQ(string_after(asked.out[0], "definitionId"), "@orvane/text-thing") << asked.out[0];
  EXPECT_EQ(string_after(asked.out[0], "label"), "Milk") << asked.out[0];
  EXPECT_EQ(asked.out[1], "ok null");
  EXPECT_EQ(string_after(asked.out[3], "thing_type_version"), "@orvane/text-thing@1.0.0") << asked.out[3];
  EXPECT_TRUE(asked.out[4].starts_with("ok {")) << asked.out[4];
  EXPECT_NE(asked.out[4].find("\"thingId\":\"\""), std::string::npos) << asked.out[4];
  EXPECT_EQ(asked.out[5], "ok []");
  EXPECT_EQ(asked.out[6], "error Lifecycle state (@state) is a legacy system field and cannot be patched");
}

TEST(OrvaneIpc, AStartThatFailsSaysWhyAndAnswersNothing) {
  TempDir tmp;
  tmp.write("data", "a plain file where the data directory should be");
  IpcRun r = run_tool(tmp, "query {\"type\":\"GetAppVersion\"}\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err, "orvane_ipc: io error: Not a directory\n");
}

}  // namespace
}  // namespace orvane::testing
