// The report collector (report_collector.py under Debian's Python) as a child
// of the test service: its standard input is a pipe the service holds, so it
// ends with the service however that ends; its JSON lines are relayed to the
// service's log.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/service/lookup_role.h"

namespace tavix {
namespace testservice {

class CollectorProcess {
 public:
  CollectorProcess() = default;
  ~CollectorProcess() { stop(); }
  CollectorProcess(const CollectorProcess&) = delete;
  CollectorProcess& operator=(const CollectorProcess&) = delete;

  // Starts |python| |script| |pyDir| |port| and waits up to |waitMs| for the
  // port it names; false (and no child left) when it gives none.
  bool start(const std::string& python, const std::string& script, const std::string& pyDir, uint16_t port,
             int waitMs = 30000) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    std::vector<std::string> args = {python, script, pyDir, std::to_string(port)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Also ends when the service is killed outright.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      dup2(in[0], 0);
      dup2(out[1], 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (pid_ < 0) {
      stop();
      return false;
    }
    // The first line names the port.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (port_ == 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1 || !readSome()) break;
      size_t end = pending_.find('\n');
      if (end == std::string::npos) continue;
      std::string first = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      size_t colon = first.find("\"port\":");
      if (colon == std::string::npos) break;
      long value = std::strtol(first.c_str() + colon + 7, nullptr, 10);
      if (value <= 0 || value > 65535) break;
      port_ = static_cast<uint16_t>(value);
    }
    if (port_ == 0) {
      stop();
      return false;
    }
    fcntl(output_, F_SETFL, O_NONBLOCK);
    return true;
  }

  uint16_t port() const { return port_; }

  // Hands each complete line that arrived to |log|, prefixed "[report] ".
  void relay(const LogSink& log) {
    if (output_ < 0) return;
    while (readSome()) {
    }
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      log("[report] " + pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
  }

  void stop() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ > 0) {
      // Closed input ends it; a collector stuck elsewhere is ended.
      int status = 0;
      bool ended = false;
      for (int i = 0; i < 200 && !ended; ++i) {
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) usleep(10000);
      }
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    pid_ = -1;
    if (output_ >= 0) close(output_);
    output_ = -1;
  }

 private:
  bool readSome() {
    char buffer[4096];
    ssize_t n = read(output_, buffer, sizeof(buffer));
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  uint16_t port_ = 0;
  std::string pending_;
};

}  // namespace testservice
}  // namespace tavix
