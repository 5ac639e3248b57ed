// Feedback-mode reference choice for VP8: golden and alt-ref are refreshed
// alternately, a refresh counts once the receiver acknowledges it (RPSI), and
// a loss report (SLI) makes the next frame predict from the acknowledged one.
#pragma once

#include <cstdint>

namespace TavixRTC {

class ReferencePictureSelection {
 public:
  ReferencePictureSelection();

  void Init();
  void ReceivedRPSI(int rpsi_picture_id);
  // True when the refresh should be sent: at most one per round trip.
  bool ReceivedSLI(uint32_t now_ts);
  int EncodeFlags(int picture_id, bool send_refresh, uint32_t now_ts);
  void EncodedKeyFrame(int picture_id);
  void SetRtt(int rtt_ms);

 private:
  // Timestamps are 90 kHz and wrap: compare them as signed differences.
  static int32_t TimestampDiff(uint32_t later, uint32_t earlier) {
    return static_cast<int32_t>(later - earlier);
  }

  const double kRttConfidence = 1.33;
  bool update_golden_next_ = true;
  bool established_golden_ = false;
  bool received_ack_ = false;
  int last_sent_ref_picture_id_ = 0;
  uint32_t last_sent_ref_update_time_ = 0;
  int established_ref_picture_id_ = 0;
  uint32_t last_refresh_time_ = 0;
  uint32_t rtt_ = 0;
};

}  // namespace TavixRTC
