// Runs one benchmark of this same binary in a process of its own, so that
// what it measures (a start, its peaks) is not shaped by this process's heap
// or its earlier runs.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace orvane::bench {

// Runs this binary with `--benchmark_filter=<filter>` and this process's
// environment, less the variables named in `drop` and with `add` ("NAME=value")
// on top; its standard output (its own report, which would mix into this
// one's) goes nowhere. True when it ran and exited with status 0.
inline bool run_in_child(const std::string& filter, const std::vector<std::string>& add,
                         const std::vector<std::string_view>& drop = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    bool dropped = false;
    for (const auto name : drop) dropped = dropped || (v.starts_with(name) && v.substr(name.size()).starts_with('='));
    if (!dropped) env_text.emplace_back(v);
  }
  env_text.insert(env_text.end(), add.begin(), add.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return false;
  std::string filter_arg = "--benchmark_filter=" + filter;
  char* argv[] = {exe.data(), filter_arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace orvane::bench
