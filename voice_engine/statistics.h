// The engine's last-error record and initialised flag, shared by every view.
#pragma once

#include <cstdint>
#include <memory>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

class Statistics {
 public:
  explicit Statistics(uint32_t instance_id);
  Statistics(const Statistics&) = delete;
  Statistics& operator=(const Statistics&) = delete;

  int32_t SetInitialized();
  int32_t SetUnInitialized();
  bool Initialized() const;

  int32_t SetLastError(int32_t error) const;
  // Levels above the debug level (2048) store the error without a trace line.
  int32_t SetLastError(int32_t error, TraceLevel level) const;
  int32_t SetLastError(int32_t error, TraceLevel level, const char* message) const;
  int32_t LastError() const;

  uint32_t instance_id() const { return instance_id_; }

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_;
  const uint32_t instance_id_;
  mutable int32_t last_error_ = 0;
  bool initialized_ = false;
};

}  // namespace TavixRTC
