// A host for plug-in modules: loads a module through its entry points, runs
// the main-thread loop, makes instances from embed attributes, sets their
// views, posts page messages to them and collects what each instance posts
// back and writes to its console. 3D contexts are Mesa EGL (surfaceless) ES 2
// contexts drawing into an RGB8 framebuffer object; a swap copies it into the
// instance's presented picture.
//
// One host per process. The thread that makes the host is the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ppapi/c/ppapi.h"

namespace ppapi_host {

struct ConsoleLine {
  PP_LogLevel level;
  std::string text;
  // When the plug-in logged it (CLOCK_MONOTONIC ms): a line is read later, at
  // the host loop's next look, which a long task on the main thread delays.
  int64_t monotonic_ms = 0;
};

// RGB8, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  bool empty() const { return width == 0 || height == 0; }
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

using Attributes = std::vector<std::pair<std::string, std::string>>;

class Host {
 public:
  Host();
  ~Host();  // destroys the instances, shuts the module down and unloads it
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // dlopen()s |path| and initialises the module; false (with |error|) on failure.
  bool LoadModule(const std::string& path, std::string* error = nullptr);
  // A module linked into this program.
  bool LoadModule(PPP_InitializeModule_Func initialize, PPP_GetInterface_Func get_interface,
                  PPP_ShutdownModule_Func shutdown, std::string* error = nullptr);

  // Behaviour switches, to be set before the module asks.
  void set_omit_gles2(bool omit) { omit_gles2_ = omit; }
  void set_hold_swaps(bool hold);  // completions wait for ReleaseHeldSwaps()
  // Keeps every presented picture (up to kMaxKeptPictures, the oldest lost
  // first) for TakePresentedPictures.
  void set_keep_presented(bool keep);
  static constexpr size_t kMaxKeptPictures = 64;
  void set_refuse_bind(bool refuse) { refuse_bind_ = refuse; }
  void set_echo(bool echo) { echo_ = echo; }  // console lines and responses to stderr/stdout

  // 0 when the module refuses the embed.
  PP_Instance CreateInstance(const Attributes& attributes);
  void DestroyInstance(PP_Instance instance);
  void SetView(PP_Instance instance, int32_t width, int32_t height, float scale = 1.0f);
  // Page messages; |message| is borrowed.
  void PostMessage(PP_Instance instance, const PP_Var& message);
  void PostMessageJson(PP_Instance instance, const nlohmann::json& message);
  // Loses the context bound to the instance; the instance is told on the loop.
  void LoseContext(PP_Instance instance);
  void ReleaseHeldSwaps();
  int held_swaps() const;

  // The main-thread loop.
  void RunPending();  // every task that is due, also those they post
  bool RunUntil(const std::function<bool()>& done, int timeout_ms);
  void RunFor(int ms);
  // Any thread.
  void PostTask(int32_t delay_ms, std::function<void()> task);

  // What the instance did.
  std::vector<nlohmann::json> Responses(PP_Instance instance) const;
  std::vector<ConsoleLine> Console(PP_Instance instance) const;
  void ClearConsole(PP_Instance instance);
  // The lines written since the last take, forgotten here in the same step:
  // the module's threads keep writing while the loop reads, and a line that
  // comes between a read and a separate clear would be lost.
  std::vector<ConsoleLine> TakeConsole(PP_Instance instance);
  // Forgets the instance's responses and console lines.
  void ClearRecords(PP_Instance instance);
  // Calls made off the main thread that must be made on it ("PPB_View.GetRect", "glClear", ...).
  std::vector<std::string> WrongThreadCalls() const;
  // The picture last presented by the context bound to the instance.
  Picture PresentedPicture(PP_Instance instance) const;
  int SwapCount(PP_Instance instance) const;
  // The pictures presented since the last call, oldest first (set_keep_presented);
  // on the main thread, where the swaps that keep them run. The newest one's
  // buffer serves the next swap once the caller has let go of it.
  std::vector<std::shared_ptr<const Picture>> TakePresentedPictures(PP_Instance instance);
  bool WritePng(PP_Instance instance, const std::string& path) const;
  bool IsInstanceAlive(PP_Instance instance) const;
  size_t LiveVarCount() const;
  size_t LiveGraphicsCount() const;

  // Values of the page side.
  PP_Var JsonToVar(const nlohmann::json& value);  // the caller owns the reference
  nlohmann::json VarToJson(const PP_Var& var) const;
  PP_Var MakeString(const std::string& text);  // null for text that is not UTF-8
  PP_Var MakeArray();
  PP_Var MakeDictionary();
  bool ArraySet(const PP_Var& array, uint32_t index, const PP_Var& value);
  bool DictionarySet(const PP_Var& dict, const PP_Var& key, const PP_Var& value);
  void Release(const PP_Var& var);

  // The browser side of the interfaces, as handed to the module.
  static const void* GetInterface(const char* name);

  struct State;

 private:
  bool Initialize(std::string* error);

  std::unique_ptr<State> state_;
  bool omit_gles2_ = false;
  bool refuse_bind_ = false;
  bool echo_ = false;
};

bool WritePngFile(const Picture& picture, const std::string& path);

}  // namespace ppapi_host
