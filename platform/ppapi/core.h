// The host's core services: time, resource counts and the main-thread loop.
#pragma once

#include "platform/ppapi/c/ppapi.h"

namespace pp {

class CompletionCallback {
 public:
  CompletionCallback() { cc_ = {nullptr, nullptr, 0}; }
  CompletionCallback(PP_CompletionCallback_Func func, void* user_data) {
    cc_ = {func, user_data, 0};
  }

  const PP_CompletionCallback& pp_completion_callback() const { return cc_; }
  bool IsOptional() const { return cc_.func == nullptr; }
  // For a |result| that is not PP_OK_COMPLETIONPENDING, the host did not take
  // the callback: it is run on the main loop with that result, so its data is
  // always freed. Returns PP_OK_COMPLETIONPENDING in that case.
  int32_t MayForce(int32_t result) const;

 private:
  PP_CompletionCallback cc_;
};

class Core {
 public:
  explicit Core(const PPB_Core* interface) : interface_(interface) {}

  void AddRefResource(PP_Resource resource);
  void ReleaseResource(PP_Resource resource);
  PP_Time GetTime();
  // Any thread.
  void CallOnMainThread(int32_t delay_in_milliseconds, const CompletionCallback& callback,
                        int32_t result = 0);
  bool IsMainThread();

 private:
  const PPB_Core* interface_;
};

}  // namespace pp
