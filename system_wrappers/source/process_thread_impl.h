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

  EventWrapper* time_event_;
  CriticalSectionWrapper* crit_sect_modules_;
  ListWrapper modules_;  // newest first
  ThreadWrapper* thread_ = nullptr;
  const char* thread_name_;
};

}  // namespace TavixRTC
