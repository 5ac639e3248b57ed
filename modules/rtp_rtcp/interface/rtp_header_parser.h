// Parses received RTP packets against a table of registered header
// extensions; registrations may come from another thread than the parses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

class RtpHeaderParser {
 public:
  // A parser with no extension registered; the caller owns it.
  static RtpHeaderParser* Create();
  // Whether the buffer looks like an RTCP packet rather than RTP.
  static bool IsRtcp(const uint8_t* packet, size_t length);

  virtual ~RtpHeaderParser() {}
  // Clears |header| and fills it; false for a packet that is no valid RTP.
  virtual bool Parse(const uint8_t* packet, size_t length, RTPHeader* header) const = 0;
  virtual bool RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
  virtual bool DeregisterRtpHeaderExtension(RTPExtensionType type) = 0;
};

}  // namespace TavixRTC
