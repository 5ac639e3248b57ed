// A private PulseAudio daemon for the audio tests: its own runtime and home
// folders, two null sinks at 48 kHz ("kv_out" and "kv_mic", each with its
// monitor source) and the native protocol on a socket in that runtime folder.
// The test's own process is pointed at it; the user's session is never
// touched. Only the daemon's own pid is ever signalled.
#pragma once

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace kolvane {
namespace test {

class PulseDaemon {
 public:
  PulseDaemon() : dir_("kolvane-pulse-") {}
  ~PulseDaemon() { Stop(); }
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // Starts the daemon and waits (up to |timeout|) until `pactl info` answers.
  // False, with the reason in |error|, when it does not come up.
  bool Start(std::string* error, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    if (!dir_.ok()) return Fail(error, "no temporary folder");
    runtime_ = dir_.file("run");
    home_ = dir_.file("home");
    if (!CreateDirectories(runtime_) || !CreateDirectories(home_)) return Fail(error, "no runtime folder");
    const std::string log = dir_.file("daemon.log");
    std::vector<std::string> args = {
        "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-n",
        "--log-target=file:" + log,
        "--load=module-null-sink sink_name=kv_out rate=48000",
        "--load=module-null-sink sink_name=kv_mic rate=48000",
        "--load=module-native-protocol-unix"};
    pid_ = Spawn(args);
    if (pid_ <= 0) return Fail(error, "pulseaudio could not be started");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return Fail(error, "pulseaudio exited at start (see " + log + ")");
      }
      if (Run({"pactl", "info"}) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return Fail(error, "pulseaudio did not answer pactl info in time");
  }

  // Ends the daemon (its own pid only) and reaps it.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }
  const std::string& runtimeDir() const { return runtime_; }
  const std::string& homeDir() const { return home_; }

  // Runs a client tool (pactl, parec, pacat) against this daemon and returns
  // its exit status; with |output|, its standard output.
  int Run(const std::vector<std::string>& args, std::string* output = nullptr) const {
    std::string out = dir_.file("out.txt");
    std::vector<std::string> command = args;
    pid_t child = Spawn(command, output ? out : std::string());
    if (child <= 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    if (output) {
      output->clear();
      if (FILE* f = std::fopen(out.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) output->append(buf, n);
        std::fclose(f);
      }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The environment a client of this daemon needs (also for this process).
  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("HOME=", 0) == 0 ||
          entry.rfind("PULSE_SERVER=", 0) == 0 || entry.rfind("PULSE_RUNTIME_PATH=", 0) == 0) {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtime_);
    env.push_back("HOME=" + home_);
    env.push_back("PULSE_SERVER=unix:" + runtime_ + "/pulse/native");
    return env;
  }

 private:
  static bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }

  static bool CreateDirectories(const std::string& path) {
    return std::system(("mkdir -p '" + path + "'").c_str()) == 0;
  }

  pid_t Spawn(const std::vector<std::string>& args, const std::string& stdoutPath = "") const {
    std::vector<std::string> env = Environment();
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutPath.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    int rc = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? child : -1;
  }

  TempDir dir_;
  std::string runtime_, home_;
  pid_t pid_ = -1;
};

}  // namespace test
}  // namespace kolvane
