/*
 * Makes the module and one engine instance per embed, and passes the render factory role between
 * live instances. Instances enter through RenderFactoryRegistered and leave through InstanceGoing,
 * and the back of registered_ is the next candidate.
 */
#include "plugin/kolvane_module.h"

#include <algorithm>
#include <cstdlib>

#include "plugin/engine_instance.h"

#ifndef KOLVANE_APP_ID
#define KOLVANE_APP_ID "0123456789abcdef0123456789abcdef"
#endif

namespace pp {
Module* CreateModule() {
  return new quenlow::KolvaneModule();
}
}  // namespace pp

namespace quenlow {

KolvaneModule::KolvaneModule() {
  const char* from_environment = std::getenv("KOLVANE_APP_ID");
  // Only an unset variable falls back to the built-in value; one set but empty is taken as it is.
  application_id_ = from_environment != nullptr ? from_environment : KOLVANE_APP_ID;
}

KolvaneModule::~KolvaneModule() = default;

KolvaneModule* KolvaneModule::Get() {
  return static_cast<KolvaneModule*>(pp::Module::Get());
}

pp::Instance* KolvaneModule::CreateInstance(PP_Instance instance) {
  return new EngineInstance(instance);
}

const char* KolvaneModule::ApplicationId() const {
  return application_id_.c_str();
}

void KolvaneModule::RenderFactoryRegistered(EngineInstance* instance) {
  // Erasing first keeps one entry per instance and makes a repeated registration the newest.
  registered_.erase(std::remove(registered_.begin(), registered_.end(), instance),
                    registered_.end());
  registered_.push_back(instance);
  render_factory_ = instance;
}

void KolvaneModule::InstanceGoing(EngineInstance* instance) {
  registered_.erase(std::remove(registered_.begin(), registered_.end(), instance),
                    registered_.end());
  if (render_factory_ != instance) return;
  render_factory_ = nullptr;
  while (!registered_.empty()) {
    EngineInstance* next = registered_.back();
    if (next->RegisterRenderFactory(next)) {
      render_factory_ = next;
      return;
    }
    // A candidate that fails is dropped: with A, B, C registered and C going, a failing B leaves A
    // to try.
    registered_.pop_back();
  }
  // No live factory: the media engine must not keep a pointer to this one.
  instance->RegisterRenderFactory(nullptr);
}

}  // namespace quenlow
