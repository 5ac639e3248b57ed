// The test service as a separate process, for tests between processes: it is
// started with its command-line options and ended with the object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavix {
namespace testservice {

class ServiceProcess {
 public:
  // The program of this build tree.
  static std::string path() { return std::string(KOLVANE_BINARY_DIR) + "/tests/service/test_service"; }

  // Runs |program| (the test service by default) with its standard input on
  // a pipe of ours and its output |stream| (2 standard error, 1 standard
  // output) read by line().
  explicit ServiceProcess(std::vector<std::string> args, std::string program = path(), int stream = 2) {
    int fds[2];
    int input[2];
    // Close-on-exec: a later child must not hold this one's pipes open (its
    // input would never end). dup2 clears the flag on the child's copies.
    EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
    EXPECT_EQ(0, pipe2(input, O_CLOEXEC));
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], stream);
      dup2(input[0], 0);
      close(fds[0]);
      close(input[1]);
      std::vector<char*> argv;
      argv.push_back(&program[0]);
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    close(input[0]);
    err_ = fds[0];
    in_ = input[1];
  }
  ~ServiceProcess() {
    if (pid_ <= 0) {  // it ended already (ended())
      if (err_ >= 0) close(err_);
      closeInput();
      return;
    }
    kill(pid_, SIGTERM);
    // A program that does not end on the signal fails the test here rather
    // than holding it until the test runner's own timeout.
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < 30000 && (ended = waitpid(pid_, &status, WNOHANG)) == 0; waited += 10) {
      usleep(10000);
    }
    if (ended == 0) {
      ADD_FAILURE() << "the program did not end within 30 s of SIGTERM";
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    if (err_ >= 0) close(err_);
    closeInput();
  }

  // A line on the program's standard input.
  void send(const std::string& text) {
    std::string l = text + "\n";
    if (in_ >= 0) {
      EXPECT_EQ(static_cast<ssize_t>(l.size()), write(in_, l.data(), l.size()));
    }
  }
  void closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // Whether the program ends by itself within |timeoutMs|; its exit status
  // in |status|.
  bool ended(int timeoutMs, int* status = nullptr) {
    int s = 0;
    for (int waited = 0; pid_ > 0; waited += 10) {
      if (waitpid(pid_, &s, WNOHANG) == pid_) {
        pid_ = -1;
        if (status != nullptr) *status = s;
        return true;
      }
      if (waited >= timeoutMs) return false;
      usleep(10000);
    }
    return false;
  }
  // Reads lines until one starts with |prefix|; false at the end or after
  // |timeoutMs| without a line.
  bool waitFor(const std::string& prefix, int timeoutMs = 20000) {
    for (;;) {
      std::string l = line(timeoutMs);
      if (l.empty()) return false;
      seen.push_back(l);
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    }
  }
  std::vector<std::string> seen;
  // The program's process id while it runs (-1 once ended() saw it end).
  pid_t pid() const { return pid_; }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // The next line the program writes to standard error; "" at its end or
  // when none comes within |timeoutMs|.
  std::string line(int timeoutMs = 10000) {
    while (pending_.find('\n') == std::string::npos) {
      pollfd wait{err_, POLLIN, 0};
      if (poll(&wait, 1, timeoutMs) != 1) return std::string();
      char buffer[512];
      ssize_t n = read(err_, buffer, sizeof(buffer));
      if (n <= 0) return std::string();
      pending_.append(buffer, static_cast<size_t>(n));
    }
    size_t end = pending_.find('\n');
    std::string s = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return s;
  }
  uint16_t listeningPort(const std::string& role) {
    std::string l = line();
    unsigned port = 0;
    std::string format = "[" + role + "] listening on %u";
    EXPECT_EQ(1, sscanf(l.c_str(), format.c_str(), &port)) << l;
    return static_cast<uint16_t>(port);
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  int in_ = -1;
  std::string pending_;
};

}  // namespace testservice
}  // namespace tavix
