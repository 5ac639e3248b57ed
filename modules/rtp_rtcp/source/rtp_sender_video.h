// The video half of the RTP sender: in the system's own video mode every frame
// leaves as FEC video packets of a FecEncoder; otherwise it is cut with the
// standard payload formats (VP8, H.264 or a one-byte generic header), optionally
// wrapped in RED with ULPFEC parity. It is also the back-channel manager's
// sender: back-channel messages leave through Send.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/producer_fec.h"
#include "modules/rtp_rtcp/source/rate_statistics.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"

namespace TavixRTC {

class FecEncoder;

class RTPSenderVideo : public IBcSender, public VideoMediaSender {
 public:
  RTPSenderVideo(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender, BcManager* manager);
  ~RTPSenderVideo() override;

  // ---- IBcSender: the message leaves on the control path; its length.
  int Send(unsigned int uid, const uint8_t* data, int length) override;

  // ---- VideoMediaSender
  int32_t RegisterVideoPayload(const char payload_name[32], int8_t payload_type,
                               uint32_t max_bitrate, RtpPayloadRecord*& payload) override;
  int32_t SendVideo(RtpVideoCodecTypes video_type, FrameType frame_type, int8_t payload_type,
                    uint32_t capture_timestamp, int64_t capture_time_ms,
                    const uint8_t* payload_data, uint32_t payload_size,
                    const RTPFragmentationHeader* fragmentation,
                    VideoCodecInformation* codec_info, const RTPVideoTypeHeader* type_header,
                    uint32_t frame_number, int32_t stream) override;
  void SetVideoCodecType(RtpVideoCodecTypes type) override;
  RtpVideoCodecTypes VideoCodecType() const override;
  void SetMaxConfiguredBitrateVideo(uint32_t max_bitrate) override;
  uint32_t MaxConfiguredBitrateVideo() const override;
  uint16_t FECPacketOverhead() const override;
  uint32_t VideoBitrateSent() const override;
  uint32_t FecOverheadRate() const override;
  VideoCodecInformation* CodecInformationVideo() override;
  int SelectiveRetransmissions() const override;
  int SetSelectiveRetransmissions(uint8_t settings) override;
  int32_t SendRTPIntraRequest() override;
  int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red,
                              uint8_t payload_type_fec) override;
  int32_t GenericFECStatus(bool& enable, uint8_t& payload_type_red,
                           uint8_t& payload_type_fec) const override;
  int32_t NewH264PacketizerEnable(bool enable) override;
  int32_t SetFecParameters(const FecProtectionParams* delta_params,
                           const FecProtectionParams* key_params) override;
  void SetPacedSenderStatus(bool enable) override;

  // One packet to the RTP sender; its result. The video rate counts it.
  int32_t SendVideoPacket(uint8_t* data_buffer, int payload_length, int rtp_header_length,
                          uint32_t capture_timestamp, int64_t capture_time_ms,
                          StorageType storage, bool protect, FrameType frame_type,
                          uint32_t frame_number, int32_t total_packets, int32_t packet_index,
                          int32_t stream);
  // The media packet as RED, then the ULPFEC packets it completed; the number
  // of packets sent for it (1 + FEC packets), or -1 when the RED packet could
  // not be built.
  int32_t SendVideoPacketAsRed(uint8_t* data_buffer, int payload_length, int rtp_header_length,
                               uint32_t capture_timestamp, int64_t capture_time_ms,
                               StorageType media_packet_storage, bool protect,
                               FrameType frame_type, uint32_t frame_number,
                               int32_t total_packets, int32_t packet_index, int32_t stream);

  // The payload type the own mode writes for a frame's payload type.
  static int8_t OwnModePayloadType(int8_t payload_type);

 private:
  int32_t TrackViewSendVideo(FrameType frame_type, int8_t payload_type,
                             uint32_t capture_timestamp, int64_t capture_time_ms,
                             const uint8_t* data, uint32_t size, uint32_t frame_number,
                             int32_t stream);
  int32_t SendGeneric(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                      int64_t capture_time_ms, const uint8_t* payload, uint32_t size,
                      uint32_t frame_number, int32_t stream);
  int32_t SendVP8(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                  int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                  const RTPFragmentationHeader* fragmentation,
                  const RTPVideoTypeHeader* type_header, uint32_t frame_number, int32_t stream);
  int32_t SendH264(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                   int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                   const RTPFragmentationHeader* fragmentation,
                   const RTPVideoTypeHeader* type_header, uint32_t frame_number, int32_t stream);
  // Gives the producer the parameters of this frame type; whether FEC is used.
  bool PrepareFec(FrameType frame_type, int32_t stream, int num_first_partition);
  // One packet of a standard-format frame, through RED when |use_fec|; the
  // number of packets sent, or -1.
  int32_t SendOne(bool use_fec, uint8_t* buffer, int payload_length, int header_length,
                  uint32_t capture_timestamp, int64_t capture_time_ms, StorageType storage,
                  bool protect, FrameType frame_type, uint32_t frame_number, int32_t total,
                  int32_t index, int32_t stream);
  int64_t NowMs() const;

  const int32_t id_;
  RTPSenderInterface* const rtp_sender_;
  std::unique_ptr<CriticalSectionWrapper> crit_;
  std::unique_ptr<CriticalSectionWrapper> codec_crit_;
  RtpVideoCodecTypes video_type_;
  VideoCodecInformation* video_codec_information_;
  uint32_t max_bitrate_;
  int32_t retransmission_settings_;
  ForwardErrorCorrection fec_;
  bool fec_enabled_;
  int8_t payload_type_red_;
  int8_t payload_type_fec_;
  FecProtectionParams delta_fec_params_;
  FecProtectionParams key_fec_params_;
  ProducerFec producer_fec_;
  std::unique_ptr<FecEncoder> fec_encoder_;
  std::unique_ptr<FecEncoder> fec_encoder_low_;
  // Switched by the video engine's API thread while the encode thread sends.
  std::atomic<bool> paced_;
  std::atomic<bool> new_h264_packetizer_;
  std::unique_ptr<CriticalSectionWrapper> stats_crit_;
  Clock* const clock_;
  mutable RateStatistics fec_bitrate_;
  mutable RateStatistics video_bitrate_;
  BcManager* const bc_manager_;
};

}  // namespace TavixRTC
