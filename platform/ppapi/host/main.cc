// kolvane_host: embeds one instance of a plug-in module and drives it.
//
//   kolvane_host MODULE [--attr NAME=VALUE]... [--view WIDTHxHEIGHT[@SCALE]]
//                [--message JSON]... [--run-ms N] [--png PATH] [--omit-gles2]
//
// Console lines go to stderr and the instance's responses to stdout, one JSON
// text a line. Messages are posted after the view is set; the instance is
// destroyed after --run-ms (default 2000) and the area written as PNG first.
// Exit status 0 when the module loads and the embed is accepted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ppapi/host/host.h"

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: kolvane_host MODULE [--attr NAME=VALUE]... [--view WxH[@SCALE]]\n"
      "                    [--message JSON]... [--run-ms N] [--png PATH] [--omit-gles2]\n");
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
    } else if (arg == "--omit-gles2") {
      omit_gles2 = true;
    } else {
      return Usage();
    }
  }

  ppapi_host::Host host;
  host.set_echo(true);
  host.set_omit_gles2(omit_gles2);
  std::string error;
  if (!host.LoadModule(module, &error)) {
    std::fprintf(stderr, "kolvane_host: %s\n", error.c_str());
    return 1;
  }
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
  host.RunUntil(
      [&] {
        print_responses();
        return false;
      },
      run_ms);
  if (!png.empty() && !host.WritePng(instance, png))
    std::fprintf(stderr, "kolvane_host: no picture to write to %s\n", png.c_str());
  host.DestroyInstance(instance);
  host.RunFor(100);
  print_responses();
  for (const std::string& call : host.WrongThreadCalls())
    std::fprintf(stderr, "kolvane_host: called off the main thread: %s\n", call.c_str());
  return 0;
}
