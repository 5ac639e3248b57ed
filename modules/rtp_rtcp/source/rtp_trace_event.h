// Trace events of the RTP stack through the installed tracer hooks. Nothing
// depends on them; without a hook they cost one byte test.
#pragma once

#include <cstdint>

#include "system_wrappers/interface/event_tracer.h"

namespace TavixRTC {

constexpr char kRtpTraceCategory[] = "tavixrtc_rtp";
constexpr char kTraceCategory[] = "tavixrtc";

// One event with up to two unsigned arguments (names may be null).
inline void AddRtpTraceEvent(const unsigned char* enabled, char phase, const char* name,
                             uint64_t id, const char* arg1 = nullptr, uint64_t value1 = 0,
                             const char* arg2 = nullptr, uint64_t value2 = 0) {
  if (*enabled == 0) return;
  const char* names[2] = {arg1, arg2};
  const unsigned char kUintType = 2;
  const unsigned char types[2] = {kUintType, kUintType};
  const unsigned long long values[2] = {value1, value2};
  const int count = arg1 == nullptr ? 0 : (arg2 == nullptr ? 1 : 2);
  EventTracer::AddTraceEvent(phase, enabled, name, id, count, names, types, values, 0);
}

}  // namespace TavixRTC

// The category flag of one call site, looked up once.
#define RTP_TRACE_CATEGORY(category)                                                           \
  ([]() {                                                                                      \
    static const unsigned char* enabled = TavixRTC::EventTracer::GetCategoryEnabled(category); \
    return enabled;                                                                            \
  }())
