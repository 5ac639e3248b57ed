// The audio half of the RTP sender: encoded audio frames as RTP packets, with
// optional redundancy (RED) and the audio-level header extension, the marker
// at talk-spurt starts, and telephone events from its queue.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/dtmf_queue.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"

namespace TavixRTC {

class Clock;
class CriticalSectionWrapper;

class RTPSenderAudio : public DTMFqueue, public AudioMediaSender {
 public:
  RTPSenderAudio(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender);
  ~RTPSenderAudio() override;

  int32_t RegisterAudioPayload(const char payload_name[32], int8_t payload_type,
                               uint32_t frequency, uint8_t channels, uint32_t rate,
                               RtpPayloadRecord*& payload) override;
  int32_t SendAudio(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                    const uint8_t* payload_data, uint32_t payload_size,
                    const RTPFragmentationHeader* fragmentation) override;
  uint32_t AudioFrequency() const override;
  int32_t RED(int8_t& payload_type) const override;
  int32_t SetRED(int8_t payload_type) override;
  int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) override;
  bool SendTelephoneEventActive(int8_t& telephone_event) const override;
  int32_t SetAudioPacketSize(uint16_t packet_size_samples) override;
  int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t id) override;
  int32_t AudioLevelIndicationStatus(bool& enable, uint8_t& id) const override;
  int32_t SetAudioLevel(uint8_t level_dbov) override;

  int32_t RegisterAudioCallback(RtpAudioFeedback* messages_callback);
  void SetAudioFrequency(uint32_t f);
  bool MarkerBit(FrameType frame_type, int8_t payload_type);
  int32_t SendTelephoneEventPacket(bool ended, uint32_t dtmf_timestamp, uint16_t duration,
                                   bool marker_bit);

 private:
  static constexpr int kPacketBufferSize = 1500;

  const int32_t id_;
  Clock* const clock_;
  RTPSenderInterface* const rtp_sender_;
  std::unique_ptr<CriticalSectionWrapper> audio_feedback_crit_;
  RtpAudioFeedback* audio_feedback_;
  std::unique_ptr<CriticalSectionWrapper> send_audio_crit_;
  uint32_t frequency_;
  uint16_t packet_size_samples_;
  bool dtmf_event_is_on_;
  bool dtmf_event_first_packet_sent_;
  int8_t dtmf_payload_type_;
  uint32_t dtmf_timestamp_;
  uint8_t dtmf_key_;
  uint32_t dtmf_length_samples_;
  uint8_t dtmf_level_;
  int64_t dtmf_time_last_sent_;
  uint32_t dtmf_timestamp_last_sent_;
  int8_t red_payload_type_;
  bool inband_vad_active_;
  int8_t cngnb_payload_type_;
  int8_t cngwb_payload_type_;
  int8_t cngswb_payload_type_;
  int8_t cngfb_payload_type_;
  int8_t last_payload_type_;
  bool include_audio_level_indication_;
  uint8_t audio_level_indication_id_;
  uint8_t audio_level_dbov_;
};

}  // namespace TavixRTC
