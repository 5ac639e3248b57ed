// The RTP half of an RTP/RTCP module: stream identity (SSRC, sequence numbers,
// timestamps, CSRCs), send payload types, header extensions, the packet history
// for retransmission and pacing, RTX, padding and send statistics. It writes
// the RTP header; cutting frames into payloads is the media sender's work,
// which calls back through RTPSenderInterface.
#pragma once

#include <cstdint>
#include <list>
#include <vector>
#include <map>
#include <memory>

#include "modules/rtp_rtcp/interface/paced_sender.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rate_statistics.h"
#include "modules/rtp_rtcp/source/rtp_header_extension.h"
#include "modules/rtp_rtcp/source/rtp_packet_history.h"

namespace TavixRTC {

class BcManager;
class Clock;
class CriticalSectionWrapper;
class RtpAudioFeedback;
class SSRCDatabase;
struct FecProtectionParams;
struct VideoCodecInformation;

// A registered send payload type.
struct RtpPayloadRecord {
  char name[32] = {};
  bool audio = false;
  struct {
    uint32_t frequency = 0;
    uint8_t channels = 0;
    uint32_t rate = 0;
  } audio_info;
  struct {
    RtpVideoCodecTypes videoCodecType = kRtpVideoGeneric;
    uint32_t maxRate = 0;
  } video_info;
};

// What the media senders call back into.
class RTPSenderInterface {
 public:
  virtual ~RTPSenderInterface() {}

  virtual uint32_t SSRC() const = 0;
  virtual uint32_t Timestamp() const = 0;
  // Writes the header for the next packet; its length, or -1.
  virtual int32_t BuildRTPheader(uint8_t* buffer, int8_t payload_type, bool marker_bit,
                                 uint32_t capture_timestamp, int64_t capture_time_ms,
                                 bool timestamp_provided = true, bool inc_sequence_number = true,
                                 int32_t use_second_sequence = 0) = 0;
  virtual uint16_t RTPHeaderLength() const = 0;
  virtual uint16_t AllocateSequenceNumber(uint16_t packets_to_send, int32_t which) = 0;
  virtual uint16_t IncrementSequenceNumber() = 0;
  virtual uint16_t SequenceNumber() const = 0;
  virtual uint16_t MaxPayloadLength() const = 0;
  virtual uint16_t MaxDataPayloadLength() const = 0;
  virtual uint16_t PacketOverHead() const = 0;
  virtual uint16_t ActualSendBitrateKbit() const = 0;
  // 0 when the packet left (or was queued by the pacer); -1 when it was
  // refused or could not be sent.
  virtual int32_t SendToNetwork(uint8_t* data_buffer, int payload_length, int rtp_header_length,
                                int64_t capture_time_ms, StorageType storage,
                                PacedSender::Priority priority, FrameType frame_type,
                                uint32_t frame_number, int32_t packet_count, int32_t packet_index,
                                int32_t stream) = 0;
  // True only when the transport accepted the packet.
  virtual bool SendPacketToNetwork(const uint8_t* packet, uint32_t length, FrameType frame_type,
                                   uint32_t frame_number, int32_t packet_count,
                                   int32_t packet_index, int32_t stream) = 0;
  virtual bool SendMessageToNetwork(uint32_t channel, const uint8_t* data, uint32_t length) = 0;
  virtual int32_t PacedSenderUpdateBitrate(int target_bitrate_kbps, int max_padding_bitrate_kbps,
                                           int pad_up_to_bitrate_kbps) = 0;
};

// The video half the RTP sender delegates frames and video settings to.
class VideoMediaSender {
 public:
  virtual ~VideoMediaSender() {}
  // Builds the record of a new payload type; 0, or -1 when refused.
  virtual int32_t RegisterVideoPayload(const char payload_name[32], int8_t payload_type,
                                       uint32_t max_bitrate, RtpPayloadRecord*& payload) = 0;
  virtual int32_t SendVideo(RtpVideoCodecTypes video_type, FrameType frame_type,
                            int8_t payload_type, uint32_t capture_timestamp,
                            int64_t capture_time_ms, const uint8_t* payload_data,
                            uint32_t payload_size, const RTPFragmentationHeader* fragmentation,
                            VideoCodecInformation* codec_info,
                            const RTPVideoTypeHeader* type_header, uint32_t frame_number,
                            int32_t stream) = 0;
  virtual void SetVideoCodecType(RtpVideoCodecTypes type) = 0;
  virtual RtpVideoCodecTypes VideoCodecType() const = 0;
  virtual void SetMaxConfiguredBitrateVideo(uint32_t max_bitrate) = 0;
  virtual uint32_t MaxConfiguredBitrateVideo() const = 0;
  virtual uint16_t FECPacketOverhead() const = 0;
  virtual uint32_t VideoBitrateSent() const = 0;
  virtual uint32_t FecOverheadRate() const = 0;
  virtual VideoCodecInformation* CodecInformationVideo() = 0;
  virtual int SelectiveRetransmissions() const = 0;
  virtual int SetSelectiveRetransmissions(uint8_t settings) = 0;
  virtual int32_t SendRTPIntraRequest() = 0;
  virtual int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red,
                                      uint8_t payload_type_fec) = 0;
  virtual int32_t GenericFECStatus(bool& enable, uint8_t& payload_type_red,
                                   uint8_t& payload_type_fec) const = 0;
  virtual int32_t NewH264PacketizerEnable(bool enable) = 0;
  virtual int32_t SetFecParameters(const FecProtectionParams* delta_params,
                                   const FecProtectionParams* key_params) = 0;
  virtual void SetPacedSenderStatus(bool enable) = 0;
};

// The audio half.
class AudioMediaSender {
 public:
  virtual ~AudioMediaSender() {}
  virtual int32_t RegisterAudioPayload(const char payload_name[32], int8_t payload_type,
                                       uint32_t frequency, uint8_t channels, uint32_t rate,
                                       RtpPayloadRecord*& payload) = 0;
  virtual int32_t SendAudio(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                            const uint8_t* payload_data, uint32_t payload_size,
                            const RTPFragmentationHeader* fragmentation) = 0;
  virtual uint32_t AudioFrequency() const = 0;
  virtual int32_t RED(int8_t& payload_type) const = 0;
  virtual int32_t SetRED(int8_t payload_type) = 0;
  virtual int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) = 0;
  virtual bool SendTelephoneEventActive(int8_t& telephone_event) const = 0;
  virtual int32_t SetAudioPacketSize(uint16_t packet_size_samples) = 0;
  virtual int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t id) = 0;
  virtual int32_t AudioLevelIndicationStatus(bool& enable, uint8_t& id) const = 0;
  virtual int32_t SetAudioLevel(uint8_t level_dbov) = 0;
};

// Makes the media half of a sender (the module gives the real senders; tests
// their own).
class MediaSenderFactory {
 public:
  // The process-wide factory of the real video and audio senders.
  static MediaSenderFactory* Builtin();
  virtual ~MediaSenderFactory() {}
  virtual VideoMediaSender* CreateVideoSender(int32_t id, Clock* clock, RTPSenderInterface* sender,
                                              BcManager* bc_manager) = 0;
  virtual AudioMediaSender* CreateAudioSender(int32_t id, Clock* clock, RTPSenderInterface* sender,
                                              RtpAudioFeedback* audio_feedback) = 0;
};

class RTPSender : public RTPSenderInterface {
 public:
  // Without a factory the built-in media halves are made. A factory answering
  // null leaves no media half: frames are refused (-1) and payload types cannot
  // be registered; headers, packets and padding still work.
  RTPSender(int32_t id, bool audio, Clock* clock, Transport* transport,
            RtpAudioFeedback* audio_feedback, PacedSender* paced_sender, BcManager* bc_manager,
            MediaSenderFactory* media_factory = nullptr);
  ~RTPSender() override;

  // ---- RTPSenderInterface
  uint32_t SSRC() const override;
  uint32_t Timestamp() const override;
  int32_t BuildRTPheader(uint8_t* buffer, int8_t payload_type, bool marker_bit,
                         uint32_t capture_timestamp, int64_t capture_time_ms,
                         bool timestamp_provided = true, bool inc_sequence_number = true,
                         int32_t use_second_sequence = 0) override;
  uint16_t RTPHeaderLength() const override;
  uint16_t AllocateSequenceNumber(uint16_t packets_to_send, int32_t which) override;
  uint16_t IncrementSequenceNumber() override;
  uint16_t SequenceNumber() const override;
  uint16_t MaxPayloadLength() const override;
  uint16_t MaxDataPayloadLength() const override;
  uint16_t PacketOverHead() const override;
  uint16_t ActualSendBitrateKbit() const override;
  int32_t SendToNetwork(uint8_t* data_buffer, int payload_length, int rtp_header_length,
                        int64_t capture_time_ms, StorageType storage,
                        PacedSender::Priority priority, FrameType frame_type, uint32_t frame_number,
                        int32_t packet_count, int32_t packet_index, int32_t stream) override;
  bool SendPacketToNetwork(const uint8_t* packet, uint32_t length, FrameType frame_type,
                           uint32_t frame_number, int32_t packet_count, int32_t packet_index,
                           int32_t stream) override;
  bool SendMessageToNetwork(uint32_t channel, const uint8_t* data, uint32_t length) override;
  int32_t PacedSenderUpdateBitrate(int target_bitrate_kbps, int max_padding_bitrate_kbps,
                                   int pad_up_to_bitrate_kbps) override;

  // ---- payloads
  int32_t RegisterPayload(const char payload_name[32], int8_t payload_type, uint32_t frequency,
                          uint8_t channels, uint32_t rate);
  int32_t DeRegisterSendPayload(int8_t payload_type);
  int8_t SendPayloadType() const;
  int SendPayloadFrequency() const;
  int32_t CheckPayloadType(int8_t payload_type, RtpVideoCodecTypes* video_type);

  // ---- sending
  int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                           int64_t capture_time_ms, const uint8_t* payload_data,
                           uint32_t payload_size, const RTPFragmentationHeader* fragmentation,
                           VideoCodecInformation* codec_info,
                           const RTPVideoTypeHeader* rtp_type_hdr, uint32_t frame_number,
                           int32_t stream);
  bool SendPaddingAccordingToBitrate(int8_t payload_type, uint32_t capture_timestamp,
                                     int64_t capture_time_ms);
  int SendPadData(int payload_type, uint32_t timestamp, int64_t capture_time_ms, int32_t bytes,
                  StorageType store, bool force_full_size, bool only_pad_after_markerbit);
  bool TimeToSendPacket(uint16_t sequence_number, int64_t capture_time_ms);
  int TimeToSendPadding(int bytes);
  int32_t ReSendPacket(uint16_t packet_id, uint32_t min_resend_time = 0);
  void OnReceivedNACK(const std::vector<uint16_t>& nack_sequence_numbers, uint16_t avg_rtt);
  bool ProcessNACKBitRate(uint32_t now);
  void UpdateNACKBitRate(uint32_t bytes, uint32_t now);

  // ---- identity
  void SetSendingStatus(bool enabled);
  void SetSendingMediaStatus(bool enabled);
  bool SendingMedia() const;
  void SetStartTimestamp(uint32_t timestamp, bool force);
  uint32_t StartTimestamp() const;
  void SetSSRC(uint32_t ssrc);
  uint32_t GenerateNewSSRC();
  void SetSequenceNumber(uint16_t seq);
  void SetCSRCStatus(bool include);
  // -1 (the old list kept) for more than kRtpCsrcSize entries.
  int32_t SetCSRCs(const uint32_t* csrcs, uint8_t count);
  int32_t CSRCs(uint32_t* csrcs) const;

  // ---- sizes
  int32_t SetMaxPayloadLength(uint16_t max_payload_length, uint16_t packet_over_head);

  // ---- header extensions (bytes in the header writer)
  int32_t RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id);
  int32_t DeregisterRtpHeaderExtension(RTPExtensionType type);
  uint16_t RtpHeaderExtensionTotalLength() const;
  int32_t SetTransmissionTimeOffset(int32_t transmission_time_offset);
  int32_t SetAbsoluteSendTime(uint32_t absolute_send_time);
  void SetCVO(int rotation);

  int32_t CreateRTPHeader(uint8_t* header, int8_t payload_type, uint32_t ssrc, bool marker_bit,
                          uint32_t timestamp, uint16_t sequence_number, const uint32_t* csrcs,
                          uint8_t num_csrcs) const;
  uint16_t BuildRTPHeaderExtension(uint8_t* data_buffer) const;
  uint8_t BuildTransmissionTimeOffsetExtension(uint8_t* data_buffer) const;
  uint8_t BuildAbsoluteSendTimeExtension(uint8_t* data_buffer) const;
  uint8_t BuildCVOExtension(uint8_t* data_buffer) const;
  // Padding of min(bytes, 224) behind the header, its length in the last byte;
  // 0 (nothing written) for no padding.
  int32_t BuildPaddingPacket(uint8_t* packet, int header_length, int32_t bytes) const;
  bool UpdateTransmissionTimeOffset(uint8_t* rtp_packet, uint16_t rtp_packet_length,
                                    const RTPHeader& rtp_header, int64_t time_diff_ms) const;
  bool UpdateAbsoluteSendTime(uint8_t* rtp_packet, uint16_t rtp_packet_length,
                              const RTPHeader& rtp_header, int64_t now_ms) const;

  // ---- RTX
  void SetRTXStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc);
  void RTXStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const;
  void SetRtxPayloadType(int payload_type);
  // False (nothing written) when the copy would not fit its buffer.
  bool BuildRtxPacket(uint8_t* buffer, uint16_t* length, uint8_t* buffer_rtx);

  // ---- history
  void SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  bool StorePackets() const;

  // ---- statistics
  void SetTargetSendBitrate(uint32_t bits);
  uint32_t BitrateSent() const;
  uint32_t VideoBitrateSent() const;
  uint32_t FecOverheadRate() const;
  uint32_t NackOverheadRate() const;
  uint32_t Packets() const;
  uint32_t Bytes() const;
  void ResetDataCounters();
  void ProcessBitrate() {}

  // ---- video delegations (-1 or 0 for an audio sender)
  int SelectiveRetransmissions() const;
  int SetSelectiveRetransmissions(uint8_t settings);
  VideoCodecInformation* CodecInformationVideo();
  RtpVideoCodecTypes VideoCodecType() const;
  uint32_t MaxConfiguredBitrateVideo() const;
  int32_t SendRTPIntraRequest();
  int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec);
  int32_t GenericFECStatus(bool* enable, uint8_t* payload_type_red,
                           uint8_t* payload_type_fec) const;
  int32_t NewH264PacketizerEnable(bool enable);
  int32_t SetFecParameters(const FecProtectionParams* delta_params,
                           const FecProtectionParams* key_params);
  int32_t SetPacedSenderStatus(bool enable);

  // ---- audio delegations (-1 or false for a video sender)
  int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level);
  bool SendTelephoneEventActive(int8_t* telephone_event) const;
  int32_t SetAudioPacketSize(uint16_t packet_size_samples);
  int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t id);
  int32_t AudioLevelIndicationStatus(bool* enable, uint8_t* id) const;
  int32_t SetAudioLevel(uint8_t level_dbov);
  int32_t SetRED(int8_t payload_type);
  int32_t RED(int8_t* payload_type) const;

 private:
  static constexpr int kNackHistory = 60;
  static uint16_t DrawSequenceNumber();
  // Rewrites one 24-bit element in place; the common body of the two updates.
  bool UpdateExtension(uint8_t* rtp_packet, uint16_t rtp_packet_length, const RTPHeader& header,
                       RTPExtensionType type, uint32_t value) const;

  const int32_t id_;
  const bool audio_configured_;
  std::unique_ptr<AudioMediaSender> audio_;
  std::unique_ptr<VideoMediaSender> video_;
  PacedSender* const paced_sender_;
  CriticalSectionWrapper* const send_critsect_;
  Transport* const transport_;
  bool sending_media_;
  uint16_t max_payload_length_;
  uint16_t target_send_bitrate_;  // kbps
  uint16_t packet_over_head_;
  int8_t payload_type_;
  std::map<int8_t, std::unique_ptr<RtpPayloadRecord>> payload_type_map_;
  RtpHeaderExtensionMap rtp_header_extension_map_;
  int32_t transmission_time_offset_;
  uint32_t absolute_send_time_;
  int rotation_;
  uint32_t nack_byte_count_times_[kNackHistory];
  int32_t nack_byte_count_[kNackHistory];
  RTPPacketHistory packet_history_;
  CriticalSectionWrapper* const statistics_crit_;
  uint32_t packets_sent_;
  uint32_t payload_bytes_sent_;
  bool start_timestamp_forced_;
  uint32_t start_timestamp_;
  SSRCDatabase* const ssrc_db_;
  uint32_t remote_ssrc_;
  bool sequence_number_forced_;
  uint16_t sequence_number_;
  uint16_t second_sequence_number_;
  uint16_t sequence_number_rtx_;
  bool ssrc_forced_;
  uint32_t ssrc_;
  uint32_t timestamp_;
  int64_t capture_time_ms_;
  bool last_packet_marker_bit_;
  uint8_t num_csrcs_;
  uint32_t csrcs_[kRtpCsrcSize];
  bool include_csrcs_;
  RtxMode rtx_;
  uint32_t ssrc_rtx_;
  int payload_type_rtx_;
  Clock* const clock_;
  mutable RateStatistics total_bitrate_;
  mutable RateStatistics nack_bitrate_;
};

}  // namespace TavixRTC
