/*
 * Wraps the host's reference-counted resources, view queries and 3D contexts, reaching each host
 * interface through the Module singleton at the time of the call. With no module, calls fall back
 * to a default value or an error, and reference counting is skipped. A Graphics3D gets its handle
 * from CreateContext, and the Resource base then manages its reference. Graphics3DClient registers
 * itself with the module for as long as it lives.
 */
#include "platform/ppapi/graphics_3d.h"

#include "platform/ppapi/instance.h"
#include "platform/ppapi/module.h"

namespace pp {
namespace {

const PPB_Graphics3D* GraphicsInterface() {
  Module* module = Module::Get();
  return module ? module->graphics_3d() : nullptr;
}

PP_Resource CreateContext(const Instance* instance, const int32_t attrib_list[]) {
  const PPB_Graphics3D* iface = GraphicsInterface();
  if (iface == nullptr || instance == nullptr) return 0;
  return iface->Create(instance->pp_instance(), 0, attrib_list);
}

}  // namespace

Resource::Resource(PP_Resource resource) : resource_(resource) {
  Module* module = Module::Get();
  if (resource_ != 0 && module != nullptr) module->core()->AddRefResource(resource_);
}

// Delegates so that the copy takes a reference of its own, which its destructor later gives back.
Resource::Resource(const Resource& other) : Resource(other.resource_) {}

Resource& Resource::operator=(const Resource& other) {
  if (this == &other) return *this;
  Module* module = Module::Get();
  if (module != nullptr) {
    // Adds before releasing, so when both sides hold the same resource its count never dips in
    // between.
    if (other.resource_ != 0) module->core()->AddRefResource(other.resource_);
    if (resource_ != 0) module->core()->ReleaseResource(resource_);
  }
  resource_ = other.resource_;
  return *this;
}

Resource::~Resource() {
  Module* module = Module::Get();
  if (resource_ != 0 && module != nullptr) module->core()->ReleaseResource(resource_);
}

Rect View::GetRect() const {
  Module* module = Module::Get();
  PP_Rect rect{};
  if (module == nullptr || module->view() == nullptr ||
      module->view()->GetRect(pp_resource(), &rect) != PP_TRUE)
    return Rect();
  return Rect(rect);
}

float View::GetDeviceScale() const {
  Module* module = Module::Get();
  if (module == nullptr || module->view() == nullptr || is_null()) return 1.0f;
  return module->view()->GetDeviceScale(pp_resource());
}

// A failed creation leaves handle 0, which the methods below answer with PP_ERROR_BADRESOURCE.
Graphics3D::Graphics3D(const Instance* instance, const int32_t attrib_list[])
    : Resource(PassRef(), CreateContext(instance, attrib_list)) {}

int32_t Graphics3D::ResizeBuffers(int32_t width, int32_t height) {
  const PPB_Graphics3D* iface = GraphicsInterface();
  if (iface == nullptr || is_null()) return PP_ERROR_BADRESOURCE;
  return iface->ResizeBuffers(pp_resource(), width, height);
}

int32_t Graphics3D::SwapBuffers(const CompletionCallback& callback) {
  const PPB_Graphics3D* iface = GraphicsInterface();
  // Starts as an error instead of returning early, so a null context also goes through MayForce
  // and the callback still gets its result.
  int32_t result = PP_ERROR_BADRESOURCE;
  if (iface != nullptr && !is_null())
    result = iface->SwapBuffers(pp_resource(), callback.pp_completion_callback());
  return callback.MayForce(result);
}

// Keeps the instance's id, not the pointer, so the destructor can unregister without touching the
// Instance.
Graphics3DClient::Graphics3DClient(Instance* instance)
    : instance_(instance ? instance->pp_instance() : 0) {
  if (Module* module = Module::Get()) module->SetGraphics3DClient(instance_, this);
}

Graphics3DClient::~Graphics3DClient() {
  if (Module* module = Module::Get()) module->RemoveGraphics3DClient(instance_, this);
}

}  // namespace pp
