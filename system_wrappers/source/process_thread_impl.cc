#include "system_wrappers/source/process_thread_impl.h"

#include <algorithm>
#include <vector>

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
  ++list_changes_;
  // The waiting time is computed again with the new module.
  time_event_->Set();
  return 0;
}

int32_t ProcessThreadImpl::DeRegisterModule(const Module* module) {
  CriticalSectionScoped lock(crit_sect_modules_);
  for (ListItem* item = modules_.First(); item != nullptr; item = modules_.Next(item)) {
    if (item->GetItem() == module) {
      modules_.Erase(item);
      ++list_changes_;
      return 0;
    }
  }
  return -1;
}

bool ProcessThreadImpl::Run(void* obj) { return static_cast<ProcessThreadImpl*>(obj)->Process(); }

template <typename Call>
void ProcessThreadImpl::ForEachModule(Call call) {
  // A module may register or deregister modules (itself included) from its
  // own calls, on this thread: the item in hand may then be gone. After such a
  // change the walk starts again from the front, skipping the modules already
  // called, so each module is called once, newest first.
  std::vector<const Module*> called;
  ListItem* item = modules_.First();
  while (item != nullptr) {
    Module* module = static_cast<Module*>(item->GetItem());
    if (std::find(called.begin(), called.end(), module) != called.end()) {
      item = modules_.Next(item);
      continue;
    }
    called.push_back(module);
    const uint32_t changes = list_changes_;
    call(module);
    item = changes == list_changes_ ? modules_.Next(item) : modules_.First();
  }
}

bool ProcessThreadImpl::Process() {
  int32_t wait_ms = kMaxWaitMs;
  {
    CriticalSectionScoped lock(crit_sect_modules_);
    ForEachModule([&wait_ms](Module* module) {
      wait_ms = std::min(wait_ms, module->TimeUntilNextProcess());
    });
  }
  if (wait_ms > 0) {
    if (time_event_->Wait(static_cast<unsigned long>(wait_ms)) == kEventError) return true;
    CriticalSectionScoped lock(crit_sect_modules_);
    if (thread_ == nullptr) return false;
  }
  CriticalSectionScoped lock(crit_sect_modules_);
  ForEachModule([](Module* module) {
    if (module->TimeUntilNextProcess() < 1) module->Process();
  });
  return true;
}

}  // namespace TavixRTC
