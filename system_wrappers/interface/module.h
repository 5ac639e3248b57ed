// Components that run a little work every few milliseconds on a process thread.
#pragma once

#include <cstdint>

namespace TavixRTC {

class Module {
 public:
  virtual int32_t ChangeUniqueId(const int32_t /*id*/) { return 0; }
  // Milliseconds until the module wants Process; 0 or less means now.
  virtual int32_t TimeUntilNextProcess() = 0;
  virtual int32_t Process() = 0;

 protected:
  virtual ~Module() {}
};

class RefCountedModule : public Module {
 public:
  // These count nothing; reference-counted modules override them.
  virtual int32_t AddRef() { return 1; }
  virtual int32_t Release() { return 1; }

 protected:
  ~RefCountedModule() override {}
};

}  // namespace TavixRTC
