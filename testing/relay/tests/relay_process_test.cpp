// The test relay as a child process: it announces its URL, serves, takes its
// faults from the command line and ends cleanly on SIGTERM.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/relay/relay_test_client.hpp"

namespace orvane::testing::relay {
namespace {

using nlohmann::json;

// A port of 0 means that no URL was announced. `out` is the read end of the child's standard
// output and has to be closed by whoever reaps the child.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  int port = 0;
};

// Starts the relay and blocks until it prints its first line or closes its output.
Child spawn(std::vector<std::string> args) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    std::string bin = TEST_RELAY_BINARY;
    argv.push_back(bin.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    // Reached if execv fails. _exit skips the exit handlers and buffered output copied from the
    // test process.
    _exit(127);
  }
  // While the parent held this end open, fgets would see no end of file from a child that exits
  // without printing.
  close(fds[1]);
  c.out = fdopen(fds[0], "r");
  char line[256] = {};
  if (fgets(line, sizeof line, c.out)) {
    std::string url(line);
    auto colon = url.rfind(':');
    auto slash = url.find("/ws");
    EXPECT_EQ(url.rfind("ws://127.0.0.1:", 0), 0u) << url;
    if (colon != std::string::npos && slash != std::string::npos) c.port = std::stoi(url.substr(colon + 1, slash - colon - 1));
  }
  return c;
}

int stop(Child& c) {
  kill(c.pid, SIGTERM);
  int status = 0;
  waitpid(c.pid, &status, 0);
  fclose(c.out);
  return status;
}

TEST(RelayProcess, ServesTheProtocolAndEndsOnSigterm) {
  Child c = spawn({"--no-rate-limit", "--refuse-sync-api", "--route-fault", "GET:/api/healthz:500"});
  ASSERT_GT(c.port, 0);
  {
    RelayTestClient a(c.port);
    a.join("room", "ia");
    ASSERT_TRUE(a.next_of_type("joined"));
    a.send(R"({"type":"deviceInboxHead"})");
    auto e = a.next_of_type("error");
    ASSERT_TRUE(e);
    EXPECT_EQ(json::parse(e->text)["message"], "invalid json");
  }
  EXPECT_EQ(http_request(c.port, "GET", "/api/healthz").status, 500);
  EXPECT_EQ(json::parse(http_request(c.port, "GET", "/healthz").body)["syncApi"], false);
  int status = stop(c);
  // True for a normal exit, false if the signal itself had killed the child.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RelayProcess, RefusesUnknownOptions) {
  Child c = spawn({"--no-such-option"});
  EXPECT_EQ(c.port, 0);
  int status = 0;
  // The child ends by itself, so it is reaped without a signal. Its status 2 differs from the 127
  // of a failed start.
  waitpid(c.pid, &status, 0);
  fclose(c.out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace orvane::testing::relay
