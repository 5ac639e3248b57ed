// A Python peer of the reporting tests (report_peers.py under Debian's own
// interpreter with python3-thrift): its stdin takes commands, its stdout gives
// one JSON line per event. Servers tell their port in their first line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sdk/commons/json_wrapper.h"

namespace tavix {
namespace rtc {
namespace testing {

class PythonPeer {
 public:
  using Json = commons::cjson::JsonWrapper;

  // |args| follow the peer script's own arguments: the mode and its values.
  explicit PythonPeer(const std::vector<std::string>& args) {
    // A peer that died must fail the test, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {KOLVANE_REPORT_PYTHON, std::string(KOLVANE_REPORT_PEERS) + "/report_peers.py",
                                     KOLVANE_REPORT_PY_DIR};
    argv.insert(argv.end(), args.begin(), args.end());
    // Built before the fork: the child only calls what is safe there.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execv(raw[0], raw.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    fcntl(stdout_, F_SETFL, O_NONBLOCK);
  }
  ~PythonPeer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  bool started() const { return pid_ > 0; }

  void send(const std::string& line) {
    std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(stdin_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void closeInput() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // A complete line when one is there, without waiting.
  bool tryLine(std::string* line) {
    fill(0);
    if (lines_.empty()) return false;
    *line = lines_.front();
    lines_.pop_front();
    return true;
  }
  // Waits up to |timeoutMs| for a line.
  bool readLine(std::string* line, int timeoutMs = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (lines_.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) break;
    }
    return tryLine(line);
  }
  Json readJson(int timeoutMs = 20000) {
    std::string line;
    if (!readLine(&line, timeoutMs)) return Json();
    return Json(line.c_str());
  }
  // The port of a server peer (its first line).
  uint16_t port() {
    if (port_ == 0) port_ = static_cast<uint16_t>(readJson().getIntValue("port", 0));
    return port_;
  }

 private:
  // Reads what is there after waiting up to |waitMs|; false at end of output.
  bool fill(int waitMs) {
    pollfd p{stdout_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return true;
    char buffer[65536];
    ssize_t n = read(stdout_, buffer, sizeof(buffer));
    if (n <= 0) return n < 0;
    pending_.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      lines_.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  uint16_t port_ = 0;
  std::string pending_;
  std::deque<std::string> lines_;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
