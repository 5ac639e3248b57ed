// The test service as a separate process, for tests between processes: it is
// started with its command-line options and ended with the object.
#pragma once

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

  explicit ServiceProcess(std::vector<std::string> args) {
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 2);
      close(fds[0]);
      std::vector<char*> argv;
      std::string program = path();
      argv.push_back(&program[0]);
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    err_ = fds[0];
  }
  ~ServiceProcess() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    if (err_ >= 0) close(err_);
  }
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
  std::string pending_;
};

}  // namespace testservice
}  // namespace tavix
