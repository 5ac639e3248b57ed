// One embed of the plug-in on a page.
#pragma once

#include <cstdint>

#include "platform/ppapi/c/ppapi.h"

namespace pp {

class Graphics3D;
class InputEvent;
class Rect;
class URLLoader;
class Var;
class View;

class Instance {
 public:
  explicit Instance(PP_Instance instance);
  virtual ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  PP_Instance pp_instance() const { return pp_instance_; }

  // The embed attributes; false refuses the embed.
  virtual bool Init(uint32_t argc, const char* argn[], const char* argv[]);
  virtual void DidChangeView(const View& view);
  virtual void DidChangeView(const Rect& position, const Rect& clip);
  virtual void DidChangeFocus(bool has_focus);
  virtual bool HandleInputEvent(const InputEvent& event);
  virtual bool HandleDocumentLoad(const URLLoader& url_loader);
  virtual void HandleMessage(const Var& message);

  // Main thread.
  bool BindGraphics(const Graphics3D& graphics);
  void PostMessage(const Var& message);
  // Any thread.
  void LogToConsole(PP_LogLevel level, const Var& value);

 private:
  PP_Instance pp_instance_;
};

}  // namespace pp
