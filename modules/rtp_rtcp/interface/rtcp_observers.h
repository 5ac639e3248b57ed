// Report blocks, VoIP metrics and the observer faces the RTCP receiver calls;
// the bitrate controller and the video engine implement them.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

namespace TavixRTC {

struct RTCPReportBlock {
  uint32_t remoteSSRC = 0;
  uint32_t sourceSSRC = 0;
  uint8_t fractionLost = 0;
  uint32_t cumulativeLost = 0;
  uint32_t extendedHighSeqNum = 0;
  uint32_t jitter = 0;
  uint32_t lastSR = 0;
  uint32_t delaySinceLastSR = 0;
};

struct RTCPVoIPMetric {
  uint8_t lossRate = 0, discardRate = 0, burstDensity = 0, gapDensity = 0;
  uint16_t burstDuration = 0, gapDuration = 0, roundTripDelay = 0, endSystemDelay = 0;
  uint8_t signalLevel = 0, noiseLevel = 0, RERL = 0, Gmin = 0, Rfactor = 0, extRfactor = 0,
          MOSLQ = 0, MOSCQ = 0, RXconfig = 0;
  uint16_t JBnominal = 0, JBmax = 0, JBabsMax = 0;
};

typedef std::vector<RTCPReportBlock> ReportBlockList;

class RtcpBandwidthObserver {
 public:
  virtual ~RtcpBandwidthObserver() {}
  // REMB, or the bounding set's minimum, in bits per second.
  virtual void OnReceivedEstimatedBitrate(uint32_t bitrate) = 0;
  virtual void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, uint16_t rtt,
                                            int64_t now_ms) = 0;
};

class RtcpIntraFrameObserver {
 public:
  virtual ~RtcpIntraFrameObserver() {}
  virtual void OnReceivedIntraFrameRequest(uint32_t ssrc) = 0;
  virtual void OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) = 0;
  virtual void OnReceivedRPSI(uint32_t ssrc, uint64_t picture_id) = 0;
  virtual void OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) = 0;
};

class RtcpFeedback {
 public:
  virtual ~RtcpFeedback() {}
  virtual void OnApplicationDataReceived(int32_t id, uint8_t sub_type, uint32_t name,
                                         uint16_t length, const uint8_t* data) = 0;
  virtual void OnXRVoIPMetricReceived(int32_t id, const RTCPVoIPMetric* metric) = 0;
  virtual void OnReceiveReportReceived(int32_t id, uint32_t sender_ssrc) = 0;
};

class RtcpRttObserver {
 public:
  virtual ~RtcpRttObserver() {}
  virtual void OnRttUpdate(uint32_t rtt_ms) = 0;
};

}  // namespace TavixRTC
