// The plug-in's module: makes one engine instance per embed, holds the
// application identifier and keeps track of which live instance is the
// process-wide video render factory.
#pragma once

#include <string>
#include <vector>

#include "platform/ppapi/module.h"

namespace quenlow {

class EngineInstance;

class KolvaneModule : public pp::Module {
 public:
  KolvaneModule();
  ~KolvaneModule() override;

  static KolvaneModule* Get();

  pp::Instance* CreateInstance(PP_Instance instance) override;

  // The application identifier handed to every engine: the KOLVANE_APP_ID
  // environment variable when set, else the value the plug-in was built with.
  // Read when the module is made; lives as long as the module.
  const char* ApplicationId() const;

  // Main thread.
  void RenderFactoryRegistered(EngineInstance* instance);
  // Called by an instance that goes: when it is the registered factory, the
  // newest other live instance that registered is registered in its place
  // (or none, through |instance|'s engine).
  void InstanceGoing(EngineInstance* instance);
  EngineInstance* render_factory() const { return render_factory_; }

 private:
  std::string application_id_;
  std::vector<EngineInstance*> registered_;  // oldest first
  EngineInstance* render_factory_ = nullptr;
};

}  // namespace quenlow
