// One thread that calls every registered Module when its time comes.
#pragma once

#include <cstdint>

#include "system_wrappers/interface/module.h"

namespace TavixRTC {

class ProcessThread {
 public:
  // |name| names the thread ("ProcessThread" when null) and must outlive the object.
  static ProcessThread* CreateProcessThread(const char* name = nullptr);
  // Stop first: destruction does not stop the thread. Null is allowed.
  static void DestroyProcessThread(ProcessThread* module);

  // -1 when already started.
  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;
  // -1 when already registered.
  virtual int32_t RegisterModule(const Module* module) = 0;
  // Returns after any running Process of the module has finished; -1 when not
  // registered. A module may also deregister itself (or others) from its own
  // Process, on the process thread.
  virtual int32_t DeRegisterModule(const Module* module) = 0;

 protected:
  virtual ~ProcessThread() {}
};

}  // namespace TavixRTC
