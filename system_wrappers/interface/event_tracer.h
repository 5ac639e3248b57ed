// Hooks behind the trace-event call sites of the video code. Without hooks
// every category is disabled and events go nowhere.
#pragma once

#include <cstdint>

namespace TavixRTC {

typedef const unsigned char* (*GetCategoryEnabledPtr)(const char* name);
typedef void (*AddTraceEventPtr)(char phase, const unsigned char* category_enabled,
                                 const char* name, unsigned long long id, int num_args,
                                 const char** arg_names, const unsigned char* arg_types,
                                 const unsigned long long* arg_values, unsigned char flags);

// Installs the two hooks (null removes them).
void SetupEventTracer(GetCategoryEnabledPtr get_category_enabled_ptr,
                      AddTraceEventPtr add_trace_event_ptr);

class EventTracer {
 public:
  // The hook's answer; without a hook a byte that is always 0.
  static const unsigned char* GetCategoryEnabled(const char* name);
  // Hands the event to the hook; nothing without one.
  static void AddTraceEvent(char phase, const unsigned char* category_enabled, const char* name,
                            unsigned long long id, int num_args, const char** arg_names,
                            const unsigned char* arg_types, const unsigned long long* arg_values,
                            unsigned char flags);
};

namespace trace_event_internal {

// Adds the end event of a scope opened with a category flag and a name.
class TraceEndOnScopeClose {
 public:
  TraceEndOnScopeClose() : category_enabled_(nullptr), name_(nullptr) {}
  ~TraceEndOnScopeClose() {
    if (category_enabled_ != nullptr) AddEventIfEnabled();
  }
  void Initialize(const unsigned char* category_enabled, const char* name) {
    category_enabled_ = category_enabled;
    name_ = name;
  }
  void AddEventIfEnabled();

 private:
  const unsigned char* category_enabled_;
  const char* name_;
};

}  // namespace trace_event_internal
}  // namespace TavixRTC
