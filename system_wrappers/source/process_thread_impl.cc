#include "system_wrappers/source/process_thread_impl.h"

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
// Longest sleep between turns, also without modules.
constexpr int32_t kMaxWaitMs = 100;
}  // namespace

ProcessThread* ProcessThread::CreateProcessThread(const char* name) {
  return new ProcessThreadImpl(name);
}

void ProcessThread::DestroyProcessThread(ProcessThread* module) { delete module; }

ProcessThreadImpl::ProcessThreadImpl(const char* name)
    : time_event_(EventWrapper::Create()),
      crit_sect_modules_(CriticalSectionWrapper::CreateCriticalSection()),
      thread_name_(name) {
  Trace::Add(kTraceMemory, kTraceUtility, -1, "%s created", "ProcessThreadImpl");
}

ProcessThreadImpl::~ProcessThreadImpl() {
  delete crit_sect_modules_;
  delete time_event_;
  Trace::Add(kTraceMemory, kTraceUtility, -1, "%s deleted", "~ProcessThreadImpl");
}

int32_t ProcessThreadImpl::Start() {
  CriticalSectionScoped lock(crit_sect_modules_);
  if (thread_ != nullptr) return -1;
  thread_ = ThreadWrapper::CreateThread(Run, this, kNormalPriority,
                                        thread_name_ ? thread_name_ : "ProcessThread");
  if (thread_ == nullptr) return -1;
  unsigned int id = 0;
  if (!thread_->Start(id)) {
    delete thread_;
    thread_ = nullptr;
    return -1;
  }
  return 0;
}

int32_t ProcessThreadImpl::Stop() {
  ThreadWrapper* thread;
  {
    CriticalSectionScoped lock(crit_sect_modules_);
    if (thread_ == nullptr) return 0;
    thread = thread_;
    thread->SetNotAlive();
    // Detached: the thread sees a null field after its wait and ends.
    thread_ = nullptr;
    time_event_->Set();
  }
  if (!thread->Stop()) return -1;
  delete thread;
  return 0;
}

int32_t ProcessThreadImpl::RegisterModule(const Module* module) {
  CriticalSectionScoped lock(crit_sect_modules_);
  for (ListItem* item = modules_.First(); item != nullptr; item = modules_.Next(item)) {
    if (item->GetItem() == module) return -1;
  }
  modules_.PushFront(module);
  // The waiting time is computed again with the new module.
  time_event_->Set();
  return 0;
}

int32_t ProcessThreadImpl::DeRegisterModule(const Module* module) {
  CriticalSectionScoped lock(crit_sect_modules_);
  for (ListItem* item = modules_.First(); item != nullptr; item = modules_.Next(item)) {
    if (item->GetItem() == module) {
      modules_.Erase(item);
      return 0;
    }
  }
  return -1;
}

bool ProcessThreadImpl::Run(void* obj) { return static_cast<ProcessThreadImpl*>(obj)->Process(); }

bool ProcessThreadImpl::Process() {
  int32_t wait_ms = kMaxWaitMs;
  {
    CriticalSectionScoped lock(crit_sect_modules_);
    for (ListItem* item = modules_.First(); item != nullptr; item = modules_.Next(item)) {
      const int32_t t = static_cast<Module*>(item->GetItem())->TimeUntilNextProcess();
      if (t < wait_ms) wait_ms = t;
    }
  }
  if (wait_ms > 0) {
    if (time_event_->Wait(static_cast<unsigned long>(wait_ms)) == kEventError) return true;
    CriticalSectionScoped lock(crit_sect_modules_);
    if (thread_ == nullptr) return false;
  }
  CriticalSectionScoped lock(crit_sect_modules_);
  for (ListItem* item = modules_.First(); item != nullptr; item = modules_.Next(item)) {
    Module* module = static_cast<Module*>(item->GetItem());
    if (module->TimeUntilNextProcess() < 1) module->Process();
  }
  return true;
}

}  // namespace TavixRTC
