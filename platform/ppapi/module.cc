#include "platform/ppapi/module.h"

#include <cstring>

#include "platform/ppapi/core.h"
#include "platform/ppapi/gles2.h"
#include "platform/ppapi/graphics_3d.h"
#include "platform/ppapi/instance.h"
#include "platform/ppapi/var.h"
#include "platform/ppapi/view.h"

namespace pp {
namespace {

Module* g_module = nullptr;

PP_Bool InstanceDidCreate(PP_Instance pp_instance, uint32_t argc, const char* argn[],
                          const char* argv[]) {
  Module* module = Module::Get();
  if (module == nullptr) return PP_FALSE;
  Instance* instance = module->CreateInstance(pp_instance);
  if (instance == nullptr) return PP_FALSE;
  module->current_instances()[pp_instance] = instance;
  if (!instance->Init(argc, argn, argv)) {
    module->current_instances().erase(pp_instance);
    delete instance;
    return PP_FALSE;
  }
  return PP_TRUE;
}

void InstanceDidDestroy(PP_Instance pp_instance) {
  Module* module = Module::Get();
  if (module == nullptr) return;
  auto it = module->current_instances().find(pp_instance);
  if (it == module->current_instances().end()) return;
  Instance* instance = it->second;
  module->current_instances().erase(it);
  delete instance;
}

void InstanceDidChangeView(PP_Instance pp_instance, PP_Resource view) {
  Module* module = Module::Get();
  Instance* instance = module ? module->InstanceForPPInstance(pp_instance) : nullptr;
  if (instance != nullptr) instance->DidChangeView(View(view));
}

void InstanceDidChangeFocus(PP_Instance pp_instance, PP_Bool has_focus) {
  Module* module = Module::Get();
  Instance* instance = module ? module->InstanceForPPInstance(pp_instance) : nullptr;
  if (instance != nullptr) instance->DidChangeFocus(has_focus == PP_TRUE);
}

PP_Bool InstanceHandleDocumentLoad(PP_Instance, PP_Resource) {
  return PP_FALSE;
}

void MessagingHandleMessage(PP_Instance pp_instance, PP_Var message) {
  Module* module = Module::Get();
  Instance* instance = module ? module->InstanceForPPInstance(pp_instance) : nullptr;
  if (instance != nullptr) instance->HandleMessage(Var(message));
}

void Graphics3DContextLost(PP_Instance pp_instance) {
  Module* module = Module::Get();
  Graphics3DClient* client = module ? module->Graphics3DClientFor(pp_instance) : nullptr;
  if (client != nullptr) client->Graphics3DContextLost();
}

const PPP_Instance kInstanceInterface = {InstanceDidCreate, InstanceDidDestroy,
                                         InstanceDidChangeView, InstanceDidChangeFocus,
                                         InstanceHandleDocumentLoad};
const PPP_Messaging kMessagingInterface = {MessagingHandleMessage};
const PPP_Graphics3D kGraphics3DInterface = {Graphics3DContextLost};

}  // namespace

Module::Module() = default;

Module::~Module() {
  delete core_;
}

Module* Module::Get() {
  return g_module;
}

bool Module::InternalInit(PP_Module module, PPB_GetInterface get_browser_interface) {
  pp_module_ = module;
  get_browser_interface_ = get_browser_interface;
  if (get_browser_interface == nullptr) return false;
  auto core = static_cast<const PPB_Core*>(get_browser_interface(PPB_CORE_INTERFACE));
  if (core == nullptr) return false;
  core_ = new Core(core);
  var_ = static_cast<const PPB_Var*>(get_browser_interface(PPB_VAR_INTERFACE));
  var_array_ = static_cast<const PPB_VarArray*>(get_browser_interface(PPB_VAR_ARRAY_INTERFACE));
  var_dictionary_ =
      static_cast<const PPB_VarDictionary*>(get_browser_interface(PPB_VAR_DICTIONARY_INTERFACE));
  messaging_ = static_cast<const PPB_Messaging*>(get_browser_interface(PPB_MESSAGING_INTERFACE));
  console_ = static_cast<const PPB_Console*>(get_browser_interface(PPB_CONSOLE_INTERFACE));
  instance_ = static_cast<const PPB_Instance*>(get_browser_interface(PPB_INSTANCE_INTERFACE));
  view_ = static_cast<const PPB_View*>(get_browser_interface(PPB_VIEW_INTERFACE));
  graphics_3d_ =
      static_cast<const PPB_Graphics3D*>(get_browser_interface(PPB_GRAPHICS_3D_INTERFACE));
  return var_ != nullptr;
}

const void* Module::GetBrowserInterface(const char* interface_name) const {
  return get_browser_interface_ ? get_browser_interface_(interface_name) : nullptr;
}

Instance* Module::InstanceForPPInstance(PP_Instance instance) const {
  auto it = instances_.find(instance);
  return it == instances_.end() ? nullptr : it->second;
}

void Module::SetGraphics3DClient(PP_Instance instance, Graphics3DClient* client) {
  graphics_clients_[instance] = client;
}

void Module::RemoveGraphics3DClient(PP_Instance instance, Graphics3DClient* client) {
  auto it = graphics_clients_.find(instance);
  if (it != graphics_clients_.end() && it->second == client) graphics_clients_.erase(it);
}

Graphics3DClient* Module::Graphics3DClientFor(PP_Instance instance) const {
  auto it = graphics_clients_.find(instance);
  return it == graphics_clients_.end() ? nullptr : it->second;
}

}  // namespace pp

extern "C" {

int32_t PPP_InitializeModule(PP_Module module_id, PPB_GetInterface get_browser_interface) {
  if (pp::g_module != nullptr) return PP_ERROR_FAILED;
  pp::Module* module = pp::CreateModule();
  if (module == nullptr) return PP_ERROR_FAILED;
  pp::g_module = module;
  if (!module->InternalInit(module_id, get_browser_interface) || !module->Init()) {
    pp::g_module = nullptr;
    delete module;
    return PP_ERROR_FAILED;
  }
  return PP_OK;
}

const void* PPP_GetInterface(const char* interface_name) {
  if (pp::g_module == nullptr || interface_name == nullptr) return nullptr;
  if (std::strcmp(interface_name, PPP_INSTANCE_INTERFACE) == 0) return &pp::kInstanceInterface;
  if (std::strcmp(interface_name, PPP_MESSAGING_INTERFACE) == 0) return &pp::kMessagingInterface;
  if (std::strcmp(interface_name, PPP_GRAPHICS_3D_INTERFACE) == 0) return &pp::kGraphics3DInterface;
  return nullptr;
}

void PPP_ShutdownModule(void) {
  pp::Module* module = pp::g_module;
  if (module == nullptr) return;
  // Instances the host did not destroy go first, while the module still serves them.
  while (!module->current_instances().empty()) {
    auto it = module->current_instances().begin();
    pp::Instance* instance = it->second;
    module->current_instances().erase(it);
    delete instance;
  }
  delete module;
  pp::g_module = nullptr;
  glTerminatePPAPI();
}
}
