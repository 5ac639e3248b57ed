// The module object of a plug-in: one per process, made by pp::CreateModule()
// when the host initialises the module, holding the host's interfaces and the
// live instances.
#pragma once

#include <map>

#include "platform/ppapi/c/ppapi.h"

namespace pp {

class Core;
class Graphics3DClient;
class Instance;

class Module {
 public:
  Module();
  virtual ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The module of the process, null before initialisation and after shutdown.
  static Module* Get();

  // Takes the host's interfaces; false when one that every module needs is
  // missing.
  bool InternalInit(PP_Module module, PPB_GetInterface get_browser_interface);

  PP_Module pp_module() const { return pp_module_; }
  PPB_GetInterface get_browser_interface() const { return get_browser_interface_; }
  const void* GetBrowserInterface(const char* interface_name) const;
  Core* core() const { return core_; }

  const PPB_Var* var() const { return var_; }
  const PPB_VarArray* var_array() const { return var_array_; }
  const PPB_VarDictionary* var_dictionary() const { return var_dictionary_; }
  const PPB_Messaging* messaging() const { return messaging_; }
  const PPB_Console* console() const { return console_; }
  const PPB_Instance* instance() const { return instance_; }
  const PPB_View* view() const { return view_; }
  const PPB_Graphics3D* graphics_3d() const { return graphics_3d_; }

  // Called after InternalInit; false ends the module.
  virtual bool Init() { return true; }
  virtual Instance* CreateInstance(PP_Instance instance) = 0;

  Instance* InstanceForPPInstance(PP_Instance instance) const;
  // Main thread only.
  std::map<PP_Instance, Instance*>& current_instances() { return instances_; }
  void SetGraphics3DClient(PP_Instance instance, Graphics3DClient* client);
  void RemoveGraphics3DClient(PP_Instance instance, Graphics3DClient* client);
  Graphics3DClient* Graphics3DClientFor(PP_Instance instance) const;

 private:
  PP_Module pp_module_ = 0;
  PPB_GetInterface get_browser_interface_ = nullptr;
  Core* core_ = nullptr;
  const PPB_Var* var_ = nullptr;
  const PPB_VarArray* var_array_ = nullptr;
  const PPB_VarDictionary* var_dictionary_ = nullptr;
  const PPB_Messaging* messaging_ = nullptr;
  const PPB_Console* console_ = nullptr;
  const PPB_Instance* instance_ = nullptr;
  const PPB_View* view_ = nullptr;
  const PPB_Graphics3D* graphics_3d_ = nullptr;
  std::map<PP_Instance, Instance*> instances_;
  std::map<PP_Instance, Graphics3DClient*> graphics_clients_;
};

// Written by the plug-in: its module object.
Module* CreateModule();

}  // namespace pp

extern "C" {
// The module's entry points, called by the host.
int32_t PPP_InitializeModule(PP_Module module, PPB_GetInterface get_browser_interface);
const void* PPP_GetInterface(const char* interface_name);
void PPP_ShutdownModule(void);
}
