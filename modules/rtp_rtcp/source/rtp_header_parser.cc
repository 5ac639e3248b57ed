#include "modules/rtp_rtcp/interface/rtp_header_parser.h"

#include "modules/rtp_rtcp/source/rtp_header_extension.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

class RtpHeaderParserImpl : public RtpHeaderParser {
 public:
  RtpHeaderParserImpl() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}
  ~RtpHeaderParserImpl() override { delete lock_; }

  bool Parse(const uint8_t* packet, size_t length, RTPHeader* header) const override {
    *header = RTPHeader();
    RtpHeaderExtensionMap map;
    {
      CriticalSectionScoped cs(lock_);
      map_.GetCopy(&map);
    }
    RtpUtility::RTPHeaderParser parser(packet, length);
    if (!parser.Parse(*header, &map)) {
      Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "IncomingPacket invalid RTP header");
      return false;
    }
    return true;
  }

  bool RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) override {
    CriticalSectionScoped cs(lock_);
    return map_.Register(type, id) == 0;
  }

  bool DeregisterRtpHeaderExtension(RTPExtensionType type) override {
    CriticalSectionScoped cs(lock_);
    return map_.Deregister(type) == 0;
  }

 private:
  CriticalSectionWrapper* const lock_;
  RtpHeaderExtensionMap map_;
};

RtpHeaderParser* RtpHeaderParser::Create() {
  return new RtpHeaderParserImpl;
}

bool RtpHeaderParser::IsRtcp(const uint8_t* packet, size_t length) {
  return RtpUtility::RTPHeaderParser(packet, length).RTCP();
}

}  // namespace TavixRTC
