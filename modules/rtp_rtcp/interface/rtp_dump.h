// Writes RTP and RTCP packets to an rtpdump file (the "#!rtpplay1.0" line, a
// zeroed file header, then one record of length, packet length and time offset
// per packet), for offline inspection.
#pragma once

#include <cstdint>

namespace TavixRTC {

class Clock;

class RtpDump {
 public:
  // The record times come from |wall_clock|'s NTP time (null: the real clock).
  static RtpDump* CreateRtpDump(Clock* wall_clock = nullptr);
  static void DestroyRtpDump(RtpDump* object);

  // Starts a new file, replacing one of that name. 0 or -1.
  virtual int32_t Start(const char* file_name) = 0;
  virtual int32_t Stop() = 0;
  virtual bool IsActive() const = 0;
  // 0 (also while not started: nothing is written), -1 for an empty packet, one
  // too long for a record, or a failed write.
  virtual int32_t DumpPacket(const uint8_t* packet, uint16_t length) = 0;

  virtual ~RtpDump() {}
};

}  // namespace TavixRTC
