/*
 * Gives a plug-in instance its default behaviour: the event hooks ignore what they are given, and
 * input events and document loads are reported as not handled. Calls towards the browser look up
 * the current Module each time and pass on this instance's handle with the raw C value.
 */
#include "platform/ppapi/instance.h"

#include "platform/ppapi/graphics_3d.h"
#include "platform/ppapi/module.h"
#include "platform/ppapi/var.h"
#include "platform/ppapi/view.h"

namespace pp {

Instance::Instance(PP_Instance instance) : pp_instance_(instance) {}

Instance::~Instance() = default;

bool Instance::Init(uint32_t, const char*[], const char*[]) {
  return true;
}

void Instance::DidChangeView(const View& view) {
  // The view's one rectangle is passed as both arguments, so the second carries no clip of its
  // own.
  Rect rect = view.GetRect();
  DidChangeView(rect, rect);
}

void Instance::DidChangeView(const Rect&, const Rect&) {}

void Instance::DidChangeFocus(bool) {}

bool Instance::HandleInputEvent(const InputEvent&) {
  return false;
}

bool Instance::HandleDocumentLoad(const URLLoader&) {
  return false;
}

void Instance::HandleMessage(const Var&) {}

bool Instance::BindGraphics(const Graphics3D& graphics) {
  Module* module = Module::Get();
  // False can mean a missing module, a missing interface or a refusal by the browser; callers
  // cannot tell which.
  if (module == nullptr || module->instance() == nullptr) return false;
  return module->instance()->BindGraphics(pp_instance_, graphics.pp_resource()) == PP_TRUE;
}

void Instance::PostMessage(const Var& message) {
  Module* module = Module::Get();
  // Without a module or messaging interface the message is dropped silently.
  if (module != nullptr && module->messaging() != nullptr)
    module->messaging()->PostMessage(pp_instance_, message.pp_var());
}

void Instance::LogToConsole(PP_LogLevel level, const Var& value) {
  Module* module = Module::Get();
  if (module != nullptr && module->console() != nullptr)
    module->console()->Log(pp_instance_, level, value.pp_var());
}

}  // namespace pp
