#pragma once

#include <cstdint>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/source/trace_impl.h"

namespace TavixRTC {

class TracePosix : public TraceImpl {
 public:
  TracePosix();
  ~TracePosix() override;

  int AddTime(char* buffer, TraceLevel level) const override;
  int AddBuildInfo(char* buffer) const override;
  int AddDateTimeInfo(char* buffer) const override;

 private:
  // Milliseconds within the second of the previous API-call line and of the
  // previous other line.
  mutable uint32_t prev_api_tick_count_;
  mutable uint32_t prev_tick_count_;
  CriticalSectionWrapper* crit_sect_;
};

}  // namespace TavixRTC
