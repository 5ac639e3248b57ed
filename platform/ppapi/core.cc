/*
 * Forwards the wrapper calls to the host's C function table and turns its PP_Bool into bool.
 * MayForce goes through the current module's Core to queue a callback the host did not take.
 */
#include "platform/ppapi/core.h"

#include "platform/ppapi/module.h"

namespace pp {

int32_t CompletionCallback::MayForce(int32_t result) const {
  if (result == PP_OK_COMPLETIONPENDING || cc_.func == nullptr) return result;
  Module* module = Module::Get();
  // Without a module or its core there is no loop to post to, so the caller gets the result
  // itself.
  if (module == nullptr || module->core() == nullptr) return result;
  module->core()->CallOnMainThread(0, *this, result);
  return PP_OK_COMPLETIONPENDING;
}

void Core::AddRefResource(PP_Resource resource) {
  interface_->AddRefResource(resource);
}

void Core::ReleaseResource(PP_Resource resource) {
  interface_->ReleaseResource(resource);
}

PP_Time Core::GetTime() {
  return interface_->GetTime();
}

void Core::CallOnMainThread(int32_t delay_in_milliseconds, const CompletionCallback& callback,
                            int32_t result) {
  interface_->CallOnMainThread(delay_in_milliseconds, callback.pp_completion_callback(), result);
}

bool Core::IsMainThread() {
  return interface_->IsMainThread() == PP_TRUE;
}

}  // namespace pp
