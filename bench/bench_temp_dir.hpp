// A benchmark's temporary directory, removed however the benchmark ends.
//
// A destructor does not run on abort, a crash, a signal or when the owner is
// deliberately leaked, so a watcher process removes the directory instead: it
// waits for the end of a pipe only the benchmark holds, which closes when the
// benchmark's process ends in any way (SIGKILL included). The watcher runs in
// its own session, so a Ctrl-C or a kill of the benchmark's process group
// does not take it down first.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

extern char** environ;

namespace orvane::bench {

class TempDir {
 public:
  // Creates "<temp>/<prefix>-XXXXXX"; aborts when it cannot (nothing to
  // measure without it).
  explicit TempDir(std::string_view prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
    start_watcher();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Removes the directory now and waits for the watcher.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (pipe_write_ >= 0) close(pipe_write_);
    if (watcher_ > 0) waitpid(watcher_, nullptr, 0);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  void start_watcher() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;  // only the early-end cleanup is lost
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    // Holding the benchmark's output open would keep a reader of it waiting.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::string dir = path_.string();
    // The path is an argument, never part of the script.
    char* argv[] = {const_cast<char*>("sh"),
                    const_cast<char*>("-c"),
                    const_cast<char*>("cat >/dev/null; exec rm -rf -- \"$1\""),
                    const_cast<char*>("sh"),
                    dir.data(),
                    nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ) == 0) watcher_ = pid;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (watcher_ > 0) {
      pipe_write_ = fds[1];
    } else {
      close(fds[1]);
    }
  }

  std::filesystem::path path_;
  int pipe_write_ = -1;
  pid_t watcher_ = -1;
};

}  // namespace orvane::bench
