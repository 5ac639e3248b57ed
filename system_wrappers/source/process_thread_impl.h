#pragma once

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/list_wrapper.h"
#include "system_wrappers/interface/process_thread.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace TavixRTC {

class ProcessThreadImpl : public ProcessThread {
 public:
  explicit ProcessThreadImpl(const char* name);
  ~ProcessThreadImpl() override;

  int32_t Start() override;
  int32_t Stop() override;
  int32_t RegisterModule(const Module* module) override;
  int32_t DeRegisterModule(const Module* module) override;

 private:
  static bool Run(void* obj);
  bool Process();
  // Calls |call| once for each registered module; the module lock is held.
  template <typename Call>
  void ForEachModule(Call call);

  EventWrapper* time_event_;
  CriticalSectionWrapper* crit_sect_modules_;
  ListWrapper modules_;  // newest first
  uint32_t list_changes_ = 0;  // counts registrations and removals
  ThreadWrapper* thread_ = nullptr;
  const char* thread_name_;
};

}  // namespace TavixRTC
