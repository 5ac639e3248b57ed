// A call as the demo holds it: the local test service and kolvane_host
// processes, each embedding the plug-in of libKolvane.so in channel "demo"
// with its own uid and virtual devices, recording into one folder
// (call_recorder.h's files); then the files the analysis script reads are
// put together and scripts/demo/analyse_call.py measures them.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/service/service_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace kolvane {
namespace test {

using tavix::testservice::ServiceProcess;

inline long long MonotonicMsNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct HostUser {
  std::string name;  // a, b, c...
  uint32_t uid = 0;
  std::string speech;      // the microphone's file
  int startMs = 0;         // after the first user's start
  int runMs = 10000;       // how long the embed lives
  std::vector<std::pair<int, std::string>> messagesAt;  // (ms after the embed, JSON)
  // The synthetic camera's additions (camera_source.h's SyntheticLook): the
  // noise that makes the picture costly to code, the uid drawn as a mark.
  // A call's users share the texture setting: each host's recorder makes the
  // far pictures again with its own.
  bool cameraTexture = false;
  bool cameraMarksUid = false;

  static HostUser Make(const char* name, uint32_t uid, const char* speech, int runMs) {
    HostUser u;
    u.name = name;
    u.uid = uid;
    u.speech = speech;
    u.runMs = runMs;
    return u;
  }
};

// "{"type":"Request","command":"SetParameters","parameters":TEXT}".
inline std::string SetParametersMessage(const std::string& json) {
  return nlohmann::json{{"type", "Request"}, {"command", "SetParameters"}, {"parameters", json}}.dump();
}

class HostCall {
 public:
  // KOLVANE_KEEP_CALL=1 keeps the call's folder (its path is printed);
  // KOLVANE_KEEP_CALL=failed keeps it only when the test failed, so a run of
  // many calls under load leaves the ones worth a look.
  HostCall() : dir_(MakeTempDir("host-call.")) {
    if (const char* k = std::getenv("KOLVANE_KEEP_CALL"); k != nullptr && *k != '\0' && *k != '0') {
      if (std::string(k) == "failed") {
        keepFailed_ = true;
      } else {
        keep_ = true;
        std::printf("call folder: %s\n", dir_.c_str());
      }
    }
  }
  ~HostCall() {
    hosts_.clear();
    gone_.clear();
    stopDraining();
    service_.reset();
    serviceLog_.close();
    if (!keep_ && keepFailed_ && ::testing::Test::HasFailure()) {
      keep_ = true;
      std::printf("failed call's folder kept: %s\n", dir_.c_str());
    }
    if (!keep_ && !dir_.empty()) RemoveTree(dir_);
  }
  const std::string& dir() const { return dir_; }
  void keep() { keep_ = true; }

  // Starts the test service; false when it does not.
  bool startService() {
    service_ = std::make_unique<ServiceProcess>(std::vector<std::string>{
        "--lookup-port", "0", "--media-port", "0", "--ice-port", "0", "--http-port", "0", "--report-port", "0"});
    // Its lines stay in the call's folder (service.log): what the media role
    // relayed and answered is the first thing to read of a kept call.
    serviceLog_.open(dir_ + "/service.log");
    for (int i = 0; i < 5; ++i) {
      const std::string l = service_->line(10000);
      serviceLog_ << l << "\n";
      unsigned port = 0;
      char role[16] = {0};
      if (std::sscanf(l.c_str(), "[%15[a-z]] listening on %u", role, &port) != 2) return false;
      ports_[role] = port;
    }
    // The service writes a line a message: read them all the call long, or
    // its pipe fills and the service stops relaying.
    drainer_ = std::thread([this] {
      while (!stopDrain_.load()) {
        const std::string l = service_->line(200);
        if (!l.empty()) {
          serviceLog_ << l << "\n";
          noteLogin(l);
        } else if (service_->ended(0)) {
          return;
        }
      }
    });
    return ports_.count("lookup") != 0 && ports_.count("http") != 0 && ports_.count("report") != 0;
  }
  // A role's port ("media", "lookup"...); 0 when it has none.
  unsigned port(const std::string& role) const {
    auto found = ports_.find(role);
    return found == ports_.end() ? 0 : found->second;
  }
  // The ports of 127.0.0.1 that logged in to the media role so far (each
  // host's link socket), as the service's log lines name them.
  std::vector<unsigned> mediaLoginPorts() const {
    std::lock_guard<std::mutex> guard(loginsLock_);
    return std::vector<unsigned>(loginPorts_.begin(), loginPorts_.end());
  }
  void stopDraining() {
    stopDrain_.store(true);
    if (drainer_.joinable()) drainer_.join();
  }
  // A media role command ("loss 10 1"); its answer line goes to service.log
  // with the others.
  void command(const std::string& text) {
    service_->send(text);
    std::printf("media role: %s\n", text.c_str());
  }

  // Starts one user's host; its environment names the services, the virtual
  // devices and its home folder (the lookup role in its configuration).
  void start(const HostUser& u) {
    const std::string home = dir_ + "/home_" + u.name;
    mkdir(home.c_str(), 0700);
    mkdir((home + "/Documents").c_str(), 0700);
    std::ofstream(home + "/Documents/tavixsdk.json")
        << "{\"rtc.vocs_list\":[\"127.0.0.1\"],\"rtc.vocs_port\":" << ports_["lookup"] << "}";
    const std::string http = "127.0.0.1:" + std::to_string(ports_["http"]);
    const std::string report = "127.0.0.1:" + std::to_string(ports_["report"]);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("KOLVANE_POLICY_SERVER", http.c_str(), 1);
    setenv("KOLVANE_RECORDING_SERVER", http.c_str(), 1);
    setenv("KOLVANE_REPORT_SERVER", report.c_str(), 1);
    setenv("KOLVANE_REPORT_DISCOVERY_SERVER", report.c_str(), 1);
    setenv("KOLVANE_AUDIO_BACKEND", "virtual", 1);
    setenv("KOLVANE_VIRTUAL_MIC", SpeechFile(u.speech).c_str(), 1);
    setenv("KOLVANE_VIRTUAL_SPEAKER", (dir_ + "/" + u.name + "_speaker.wav").c_str(), 1);
    setenv("KOLVANE_CAMERA_SIZE", "640x360", 1);
    setenv("KOLVANE_CAMERA_TEXTURE", u.cameraTexture ? "1" : "0", 1);
    if (u.cameraMarksUid) {
      setenv("KOLVANE_CAMERA_MARK", std::to_string(u.uid).c_str(), 1);
    } else {
      unsetenv("KOLVANE_CAMERA_MARK");
    }
    std::vector<std::string> args{std::string(KOLVANE_BINARY_DIR) + "/lib/libKolvane.so",
                                  "--attr", "channel=demo", "--attr", "uid=" + std::to_string(u.uid),
                                  "--attr", "profile=30", "--attr", "logging=on", "--view", "640x720",
                                  "--run-ms", std::to_string(u.runMs), "--png", dir_ + "/" + u.name + "_area.png",
                                  "--call-out", dir_, "--user", u.name};
    for (const auto& m : u.messagesAt) {
      args.push_back("--message-at");
      args.push_back(std::to_string(m.first));
      args.push_back(m.second);
    }
    hosts_[u.name] = std::make_unique<ServiceProcess>(args, std::string(KOLVANE_BINARY_DIR) + "/bin/kolvane_host", 1);
  }
  // Waits for the host's "call: NAME: EVENT" line.
  bool waitFor(const std::string& name, const std::string& event, int timeoutMs = 30000) {
    return hosts_[name]->waitFor("call: " + name + ": " + event, timeoutMs);
  }
  // Reads the host's lines for |ms| (the time a test holds a condition of
  // the network for).
  void readFor(const std::string& name, int ms) {
    const long long until = MonotonicMsNow() + ms;
    for (long long left = ms; left > 0; left = until - MonotonicMsNow()) {
      if (hosts_[name]->line(static_cast<int>(left)).empty() && MonotonicMsNow() < until) {
        if (hosts_[name]->ended(0)) return;
      }
    }
  }
  // The host's next output line ("" when none comes within |timeoutMs|), and
  // its process id (for what the system says of it, its memory).
  std::string line(const std::string& name, int timeoutMs) { return hosts_[name]->line(timeoutMs); }
  pid_t pid(const std::string& name) { return hosts_[name]->pid(); }
  // Ends a user's host at once, as a crash does (SIGKILL: it sends no quit and
  // leaves its peers nothing to go by); what it recorded stays in the folder.
  void crash(const std::string& name) {
    auto found = hosts_.find(name);
    if (found == hosts_.end()) return;
    if (found->second->pid() > 0) ::kill(found->second->pid(), SIGKILL);
    found->second->ended(30000);
    retire(found);
  }
  // Waits for one host to end by itself (its run over): whether it left cleanly.
  bool ended(const std::string& name, int timeoutMs) {
    auto found = hosts_.find(name);
    if (found == hosts_.end()) return false;
    int status = 0;
    const bool ok = found->second->ended(timeoutMs, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    retire(found);
    return ok;
  }
  // Asks one host to leave now (SIGTERM, as closing it does: it leaves the
  // channel and writes its files); whether it did.
  bool stop(const std::string& name, int timeoutMs = 30000) {
    auto found = hosts_.find(name);
    if (found == hosts_.end()) return false;
    if (found->second->pid() > 0) ::kill(found->second->pid(), SIGTERM);
    int status = 0;
    const bool ok = found->second->ended(timeoutMs, &status) && WIFEXITED(status) &&
                    (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 128 + SIGTERM);
    retire(found);
    return ok;
  }
  // Waits for every host to end by itself.
  bool finish(int timeoutMs = 60000) {
    bool ok = true;
    for (auto& h : hosts_) {
      int status = 0;
      if (!h.second->ended(timeoutMs, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
    }
    return ok;
  }

  // The analysis script's files from users a and b (the received WAVs as
  // recorded: it reads their first channel), then its figures as JSON.
  nlohmann::json analyse() {
    for (const char* u : {"a", "b"}) {
      const std::string from = dir_ + "/" + u + "_speaker.wav", to = dir_ + "/" + u + "_received.wav";
      std::rename(from.c_str(), to.c_str());
    }
    std::ofstream timeline(dir_ + "/timeline.csv");
    timeline << "user,event,monotonic_ms\n";
    std::ofstream stats(dir_ + "/stats.csv");
    stats << "t_s,user,state,audio_send_kbps,audio_recv_kbps,video_send_kbps,video_recv_kbps,loss_pct,jb_delay_ms,"
             "recv_fps,recv_width,recv_height,quality\n";
    for (const char* u : {"a", "b"}) {
      for (const auto& e : events(u)) timeline << u << "," << e.event << "," << e.ms << "\n";
      std::ifstream in(dir_ + "/" + u + "_stats.csv");
      stats << in.rdbuf();
    }
    timeline.close();
    stats.close();
    const std::string command = "/usr/bin/python3 " + std::string(KOLVANE_SOURCE_DIR) +
                                "/scripts/demo/analyse_call.py " + dir_ + " --json --no-plot --speech-dir " +
                                SpeechDir() + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    while (p != nullptr && std::fgets(buffer, sizeof(buffer), p) != nullptr) text += buffer;
    if (p != nullptr) pclose(p);
    nlohmann::json result = nlohmann::json::parse(text, nullptr, false);
    if (result.is_discarded()) ADD_FAILURE() << "the analysis printed no JSON: " << text;
    return result.is_discarded() ? nlohmann::json::object() : result;
  }

  struct Event {
    std::string event;
    long long ms = 0;
    std::string detail;
  };
  std::vector<Event> events(const std::string& name) const {
    std::vector<Event> out;
    std::ifstream in(dir_ + "/" + name + "_events.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      Event e;
      std::string ms;
      std::getline(fields, e.event, ',');
      std::getline(fields, ms, ',');
      std::getline(fields, e.detail);
      e.ms = std::atoll(ms.c_str());
      out.push_back(e);
    }
    return out;
  }
  // The first time of |event| (with |detail| when not empty), or -1.
  long long eventMs(const std::string& name, const std::string& event, const std::string& detail = "") const {
    for (const Event& e : events(name)) {
      if (e.event == event && (detail.empty() || e.detail == detail)) return e.ms;
    }
    return -1;
  }
  struct Row {
    long long ms = 0;
    long long number = 0;
    double psnr = -1;
    long long mark = -1;  // the sender's mark, when its camera draws one
  };
  // The pictures a user drew of the remote video, one row per new number.
  std::vector<Row> rendered(const std::string& name) const { return frames(name + "_rendered_frames.csv"); }
  // The frames of a user's own camera as its preview showed them (without
  // PSNR or mark).
  std::vector<Row> sent(const std::string& name) const { return frames(name + "_sent_frames.csv"); }
  // Each statistics row's columns by name.
  std::vector<std::map<std::string, std::string>> stats(const std::string& name) const {
    static const char* kColumns[] = {"t_s",           "user",           "state",       "audio_send_kbps",
                                     "audio_recv_kbps", "video_send_kbps", "video_recv_kbps", "loss_pct",
                                     "jb_delay_ms",   "recv_fps",       "recv_width",  "recv_height",
                                     "quality"};
    std::vector<std::map<std::string, std::string>> out;
    std::ifstream in(dir_ + "/" + name + "_stats.csv");
    for (std::string line; std::getline(in, line);) {
      std::map<std::string, std::string> row;
      std::istringstream fields(line);
      std::string field;
      for (const char* c : kColumns) {
        if (!std::getline(fields, field, ',')) field.clear();
        row[c] = field;
      }
      out.push_back(row);
    }
    return out;
  }

 private:
  // A frames file: monotonic ms, number, then PSNR and mark where it has them.
  std::vector<Row> frames(const std::string& file) const {
    std::vector<Row> out;
    std::ifstream in(dir_ + "/" + file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      Row r;
      char comma;
      std::istringstream fields(line);
      fields >> r.ms >> comma >> r.number >> comma;
      std::string psnr, mark;
      std::getline(fields, psnr, ',');
      std::getline(fields, mark);
      r.psnr = psnr.empty() ? -1 : std::atof(psnr.c_str());
      r.mark = mark.empty() ? -1 : std::atoll(mark.c_str());
      out.push_back(r);
    }
    return out;
  }
  // A host that ended stays out of finish(); its process is reaped already
  // or ended by its object.
  void retire(std::map<std::string, std::unique_ptr<ServiceProcess>>::iterator host) {
    gone_.push_back(std::move(host->second));
    hosts_.erase(host);
  }
  void noteLogin(const std::string& l) {
    unsigned port = 0;
    if (std::sscanf(l.c_str(), "[media] uri 68 from 127.0.0.1:%u", &port) == 1) {
      std::lock_guard<std::mutex> guard(loginsLock_);
      loginPorts_.insert(port);
    }
  }
  std::string dir_;
  mutable std::mutex loginsLock_;
  std::set<unsigned> loginPorts_;
  bool keep_ = false;
  bool keepFailed_ = false;
  std::map<std::string, unsigned> ports_;
  std::unique_ptr<ServiceProcess> service_;
  std::ofstream serviceLog_;  // written by the drainer alone once it runs
  std::thread drainer_;
  std::atomic<bool> stopDrain_{false};
  std::map<std::string, std::unique_ptr<ServiceProcess>> hosts_;
  std::vector<std::unique_ptr<ServiceProcess>> gone_;
};

}  // namespace test
}  // namespace kolvane
