// kolvane_host: embeds one instance of a plug-in module and drives it.
//
//   kolvane_host MODULE [--attr NAME=VALUE]... [--view WIDTHxHEIGHT[@SCALE]]
//                [--message JSON]... [--run-ms N] [--png PATH] [--omit-gles2]
//                [--message-at MS JSON]... [--call-out DIR --user NAME]
//
// Console lines go to stderr and the instance's responses to stdout, one JSON
// text a line. Messages are posted after the view is set; the instance is
// destroyed after --run-ms (default 2000) and the area written as PNG first.
// Exit status 0 when the module loads and the embed is accepted.
// --message-at posts a message MS milliseconds after the embed. --call-out
// records the call the instance holds into DIR (see call_recorder.h) and
// prints a line of its figures once a second; the virtual audio devices note
// their first samples there (KOLVANE_VIRTUAL_DEVICE_TIMES).
// SIGINT or SIGTERM ends the call early as --run-ms does (the instance leaves,
// the PNG and the call's files are written) and the exit status is then
// 128 + the signal's number.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ppapi/host/call_recorder.h"
#include "platform/ppapi/host/host.h"

namespace {

// The signal that asked the call to end, 0 while none did.
std::atomic<int> g_stop_signal{0};

void OnStopSignal(int signal_number) { g_stop_signal.store(signal_number); }

int Usage() {
  std::fprintf(
      stderr,
      "usage: kolvane_host MODULE [--attr NAME=VALUE]... [--view WxH[@SCALE]]\n"
      "                    [--message JSON]... [--run-ms N] [--png PATH] [--omit-gles2]\n"
      "                    [--message-at MS JSON]... [--call-out DIR --user NAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string module = argv[1];
  ppapi_host::Attributes attributes;
  std::vector<std::string> messages;
  int width = 640, height = 480, run_ms = 2000;
  float scale = 1.0f;
  std::string png;
  bool omit_gles2 = false;
  std::vector<std::pair<int, std::string>> timed;
  std::string call_out, user;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--attr") {
      const char* v = value();
      if (v == nullptr || std::strchr(v, '=') == nullptr) return Usage();
      const char* eq = std::strchr(v, '=');
      attributes.emplace_back(std::string(v, eq), std::string(eq + 1));
    } else if (arg == "--view") {
      const char* v = value();
      if (v == nullptr || std::sscanf(v, "%dx%d@%f", &width, &height, &scale) < 2) return Usage();
    } else if (arg == "--message") {
      const char* v = value();
      if (v == nullptr) return Usage();
      messages.emplace_back(v);
    } else if (arg == "--run-ms") {
      const char* v = value();
      if (v == nullptr) return Usage();
      run_ms = std::atoi(v);
    } else if (arg == "--png") {
      const char* v = value();
      if (v == nullptr) return Usage();
      png = v;
    } else if (arg == "--message-at") {
      const char* at = value();
      const char* v = value();
      if (at == nullptr || v == nullptr) return Usage();
      timed.emplace_back(std::atoi(at), v);
    } else if (arg == "--call-out") {
      const char* v = value();
      if (v == nullptr) return Usage();
      call_out = v;
    } else if (arg == "--user") {
      const char* v = value();
      if (v == nullptr) return Usage();
      user = v;
    } else if (arg == "--omit-gles2") {
      omit_gles2 = true;
    } else {
      return Usage();
    }
  }

  if (call_out.empty() != user.empty()) return Usage();
  std::unique_ptr<ppapi_host::CallRecorder> recorder;
  if (!call_out.empty()) {
    recorder.reset(new ppapi_host::CallRecorder(call_out, user));
    if (!recorder->ok()) {
      std::fprintf(stderr, "kolvane_host: cannot write the call's files in %s\n", call_out.c_str());
      return 1;
    }
    // The virtual devices append to it: a call's file starts empty.
    const std::string times = call_out + "/" + user + "_device_times.txt";
    std::remove(times.c_str());
    setenv("KOLVANE_VIRTUAL_DEVICE_TIMES", times.c_str(), 1);
  }

  ppapi_host::Host host;
  host.set_echo(true);
  host.set_keep_presented(recorder != nullptr);
  host.set_omit_gles2(omit_gles2);
  std::string error;
  if (!host.LoadModule(module, &error)) {
    std::fprintf(stderr, "kolvane_host: %s\n", error.c_str());
    return 1;
  }
  const int64_t call_start = ppapi_host::MonotonicMs();
  if (recorder) recorder->Event("join", "", call_start);
  PP_Instance instance = host.CreateInstance(attributes);
  if (instance == 0) {
    std::fprintf(stderr, "kolvane_host: the module refused the embed\n");
    return 1;
  }
  host.SetView(instance, width, height, scale);
  host.RunFor(100);
  size_t printed = 0;
  auto print_responses = [&] {
    auto responses = host.Responses(instance);
    for (; printed < responses.size(); ++printed)
      std::printf("%s\n", responses[printed].dump().c_str());
    std::fflush(stdout);
  };
  for (const std::string& text : messages) {
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded()) {
      std::fprintf(stderr, "kolvane_host: not JSON: %s\n", text.c_str());
      continue;
    }
    host.PostMessageJson(instance, message);
    host.RunPending();
    print_responses();
  }
  auto post_json = [&](const std::string& text) {
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded()) {
      std::fprintf(stderr, "kolvane_host: not JSON: %s\n", text.c_str());
      return;
    }
    host.PostMessageJson(instance, message);
  };
  std::vector<bool> posted(timed.size(), false);
  // Installed even where the parent left them ignored (a shell's background
  // job): whoever runs the call can end it and keep what it recorded.
  struct sigaction stop{};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  host.RunUntil(
      [&] {
        if (g_stop_signal.load() != 0) return true;
        print_responses();
        const int64_t now = ppapi_host::MonotonicMs();
        for (size_t i = 0; i < timed.size(); ++i) {
          if (!posted[i] && now - call_start >= timed[i].first) {
            posted[i] = true;
            post_json(timed[i].second);
            // When it really went: under load the loop comes round late, and a
            // test timing what a message does counts from here.
            if (recorder) recorder->Event("message_posted", std::to_string(i));
          }
        }
        if (recorder) {
          // Read and forgotten at once: the plug-in logs a few lines a frame,
          // from its own threads too (a burst of users joining or leaving).
          for (const auto& line : host.TakeConsole(instance)) recorder->Console(line.text, line.monotonic_ms);
          // Every picture presented since the last look: under load the
          // loop runs several frames' draws between two of them.
          for (const auto& p : host.TakePresentedPictures(instance)) recorder->Picture(*p);
          recorder->Tick();
        }
        return false;
      },
      run_ms);
  const int stopped_by = g_stop_signal.load();
  if (recorder && stopped_by != 0) recorder->Event("interrupted", std::to_string(stopped_by));
  if (recorder) recorder->Event("leave");
  if (!png.empty() && !host.WritePng(instance, png))
    std::fprintf(stderr, "kolvane_host: no picture to write to %s\n", png.c_str());
  host.DestroyInstance(instance);
  host.RunFor(100);
  print_responses();
  if (recorder) recorder->Finish(call_start);
  for (const std::string& call : host.WrongThreadCalls())
    std::fprintf(stderr, "kolvane_host: called off the main thread: %s\n", call.c_str());
  return stopped_by != 0 ? 128 + stopped_by : 0;
}
