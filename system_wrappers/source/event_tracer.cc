/*
 * Forwards trace events to two hooks that can be installed at run time. Until then the category
 * lookup reports disabled and events are dropped. The hooks are atomic, but they are stored one
 * after the other, so another thread may briefly see only the first one changed.
 */
#include "system_wrappers/interface/event_tracer.h"

#include <atomic>

namespace TavixRTC {

namespace {
std::atomic<GetCategoryEnabledPtr> g_get_category_enabled{nullptr};
std::atomic<AddTraceEventPtr> g_add_trace_event{nullptr};
// Callers receive the address of this flag, so it needs static storage.
const unsigned char kDisabled = 0;
}  // namespace

void SetupEventTracer(GetCategoryEnabledPtr get_category_enabled_ptr,
                      AddTraceEventPtr add_trace_event_ptr) {
  g_get_category_enabled = get_category_enabled_ptr;
  g_add_trace_event = add_trace_event_ptr;
}

const unsigned char* EventTracer::GetCategoryEnabled(const char* name) {
  // Loading the hook once into a local keeps it from becoming null between the test and the call.
  if (GetCategoryEnabledPtr hook = g_get_category_enabled.load()) return hook(name);
  return &kDisabled;
}

void EventTracer::AddTraceEvent(char phase, const unsigned char* category_enabled,
                                const char* name, unsigned long long id, int num_args,
                                const char** arg_names, const unsigned char* arg_types,
                                const unsigned long long* arg_values, unsigned char flags) {
  if (AddTraceEventPtr hook = g_add_trace_event.load()) {
    hook(phase, category_enabled, name, id, num_args, arg_names, arg_types, arg_values, flags);
  }
}

namespace trace_event_internal {

void TraceEndOnScopeClose::AddEventIfEnabled() {
  // The flag is read again when the scope closes, so no end event is sent if the category has been
  // turned off by then.
  if (*category_enabled_ != 0) {
    EventTracer::AddTraceEvent('E', category_enabled_, name_, 0, 0, nullptr, nullptr, nullptr, 0);
  }
}

}  // namespace trace_event_internal
}  // namespace TavixRTC
