// A private X server for the screen capture tests: Xvfb on a display number
// it picks itself (-displayfd), no TCP listener, one or more screens (with
// more than one, joined side by side by Xinerama). DISPLAY of this process
// points at it while it runs and is put back afterwards. Only the server's
// own pid is ever signalled.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace kolvane {
namespace test {

class XServer {
 public:
  struct Screen {
    int width;
    int height;
  };

  XServer() = default;
  ~XServer() { Stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Starts Xvfb with these screens (24-bit depth) and waits, up to |timeout|,
  // for it to report its display number. False with the reason in |error|.
  bool Start(const std::vector<Screen>& screens, std::string* error,
             std::chrono::seconds timeout = std::chrono::seconds(20)) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Fail(error, "no pipe");
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten",
                                     "tcp", "-noreset", "-ac"};
    for (size_t i = 0; i < screens.size(); ++i) {
      args.push_back("-screen");
      args.push_back(std::to_string(i));
      args.push_back(std::to_string(screens[i].width) + "x" + std::to_string(screens[i].height) +
                     "x24");
    }
    if (screens.size() > 1) args.push_back("+xinerama");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end must survive into the server; everything else closes.
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      return Fail(error, "Xvfb could not be started (is xvfb installed?)");
    }
    pid_ = pid;
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (number.empty() || number.back() != '\n') {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p = {fds[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      number.push_back(c);
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
      Stop();
      return Fail(error, "Xvfb did not report its display");
    }
    number.pop_back();
    display_ = ":" + number;
    const char* old = std::getenv("DISPLAY");
    had_display_ = old != nullptr;
    if (old) old_display_ = old;
    setenv("DISPLAY", display_.c_str(), 1);
    return true;
  }

  // Ends the server (its own pid only), reaps it and restores DISPLAY.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool reaped = false;
    while (!reaped && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        reaped = true;
      } else {
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
      }
    }
    if (!reaped) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (had_display_) {
      setenv("DISPLAY", old_display_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

 private:
  static bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }

  pid_t pid_ = -1;
  std::string display_;
  bool had_display_ = false;
  std::string old_display_;
};

}  // namespace test
}  // namespace kolvane
