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
                  "query {\"type\":\"WaitForThingIndexReady\",\"timeout_ms\":2000}\n"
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
          "query {\"type\":\"GetInstallId\"}\nquery {\"type\":\"WaitForThingIndexReady\",\"timeout_ms\":2000}\n"
          "query {\"type\":\"GetThings\",\"parent_id\":\"\"}\n");
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_EQ(second.out.size(), 3u);
  EXPECT_EQ(second.out[0], first.out[7]);
  EXPECT_NE(second.out[2].find("\"label\":\"Home\""), std::string::npos) << second.out[2];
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
