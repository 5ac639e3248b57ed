/*
 * Declares the file-backed RtpDump, which owns its lock and file but only borrows the clock, so
 * the clock must outlive it.
 */
#pragma once

#include <memory>

#include "modules/rtp_rtcp/interface/rtp_dump.h"

namespace TavixRTC {

// Incomplete here, so the destructor must stay defined in the source file, where unique_ptr can
// see both types.
class CriticalSectionWrapper;
class FileWrapper;

class RtpDumpImpl : public RtpDump {
 public:
  explicit RtpDumpImpl(Clock* wall_clock);
  ~RtpDumpImpl() override;

  int32_t Start(const char* file_name) override;
  int32_t Stop() override;
  bool IsActive() const override;
  int32_t DumpPacket(const uint8_t* packet, uint16_t length) override;

  // Payload types 192 and 200-207 in the second byte.
  static bool RTCP(const uint8_t* packet);

 private:
  uint32_t GetTimeInMS() const;

  Clock* const clock_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::unique_ptr<FileWrapper> file_;
  uint32_t start_time_;
};

}  // namespace TavixRTC
