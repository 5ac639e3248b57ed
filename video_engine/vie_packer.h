// The send side of the video engine: encoded frames go to the RTP/RTCP module,
// its packets come back here as its transport and go on to the video engine;
// key-frame requests reach the coding module, bandwidth changes the pacer and
// the per-stream targets, and protection settings flow between the modules.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "modules/bitrate_controller/bitrate_controller.h"
#include "modules/rtp_rtcp/interface/paced_sender.h"
#include "modules/rtp_rtcp/interface/rtcp_observers.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/video_coding/video_coding.h"
#include "modules/video_coding/video_coding_defines.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/process_thread.h"

namespace TavixRTC {

// Declared ahead because the two adapters below keep a pointer to the packer, while the packer in
// turn owns the adapters.
class ViEPacker;

// Implemented by the video engine.
class ViEPackerReceiver {
 public:
  // Takes what ViEPacker::SendPacket takes, without the channel.
  virtual int SendVideoPacket(const void* data, int length, int frame_type, uint32_t timestamp,
                              int a, int b, int c) = 0;
  virtual int SendVideoRTCPPacket(uint32_t channel, const void* data, int length) = 0;
  virtual ~ViEPackerReceiver() {}
};

// An adapter owned by the packer. ViEPacker is not a BitrateObserver itself; its own
// OnNetworkChanged has the same parameters but overrides nothing.
class ViEBitrateObserver : public BitrateObserver {
 public:
  explicit ViEBitrateObserver(ViEPacker* owner) : owner_(owner) {}
  void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_lost, uint32_t rtt) override;

 private:
  // A raw back pointer: the packer owns this object, so whoever else holds the observer must let
  // go of it before the packer is destroyed.
  ViEPacker* owner_;
};

// The pacer's counterpart of the adapter above: its two methods match the packer's
// TimeToSendPacket and TimeToSendPadding, which are plain members there.
class ViEPacedSenderCallback : public PacedSender::Callback {
 public:
  explicit ViEPacedSenderCallback(ViEPacker* owner) : owner_(owner) {}
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number,
                        int64_t capture_time_ms) override;
  int TimeToSendPadding(int bytes) override;

 private:
  ViEPacker* owner_;
};

// Implements three interfaces directly: key-frame feedback from RTCP, protection requests from the
// coding module, and the transport the RTP module sends through. Bandwidth and pacing callbacks
// have their own adapter objects instead, so the methods of those names below carry no override.
class ViEPacker : public RtcpIntraFrameObserver, public VCMProtectionCallback, public Transport {
 public:
  ViEPacker(int32_t engine_id, int32_t channel_id, const Config* config,
            ProcessThread* module_process_thread, VideoCodingModule* vcm,
            Clock* clock = Clock::GetRealTimeClock());
  ~ViEPacker() override;

  // Attached by the owner before Init; not owned.
  void SetRtpRtcpModule(RtpRtcp* rtp_rtcp) { rtp_rtcp_ = rtp_rtcp; }
  void SetBitrateController(BitrateController* controller) { bitrate_controller_ = controller; }

  bool Init();
  int RegisterSendPayload(const VideoCodec& video_codec, bool stop_sending_first);
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t rtp_timestamp,
                   int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                   const RTPFragmentationHeader& fragmentation,
                   const RTPVideoHeader* rtp_video_header, unsigned int extra, int stream_index);
  // The receiver stays the property of the caller; the packer keeps a raw pointer that is null
  // until one is registered.
  void RegisterReceiver(ViEPackerReceiver* receiver);
  void DeregisterReceiver();

  int SendPacket(int channel, const void* data, int length, int frame_type, uint32_t timestamp,
                 int32_t a, int32_t b, int32_t c) override;
  int SendRTCPPacket(int channel, const void* data, int length) override;

  // Matches the callback the pacer sees through ViEPacedSenderCallback, so a change of signature
  // has to be made in both classes.
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms);
  int TimeToSendPadding(int bytes);
  int DelayMs() const;

  void SetNetworkTransmissionState(bool is_transmitting);
  bool NetworkTransmissionState() const;
  // At most 15 sources (the RTP limit): the first 15 are kept.
  void SetCSRCs(int count, const uint32_t* csrcs);
  void DelayChanged(int id, int frame_delay);
  int EstimatedSendBandwidth(uint32_t* bitrate_bps) const;
  int MaxDataPayloadLength() const;
  int UpdateProtectionMethod(bool nack);
  // Has an empty body: a call leaves every bitrate as it was.
  void EnforceMinBitrate() {}

  // The three rate pointers are outputs for the coding module, filled in the same call that brings
  // the new protection parameters.
  int ProtectionRequest(const FecProtectionParams* delta_params,
                        const FecProtectionParams* key_params, uint32_t* sent_video_rate_bps,
                        uint32_t* sent_nack_rate_bps, uint32_t* sent_fec_rate_bps) override;
  void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_lost, uint32_t rtt_ms);

  void OnReceivedIntraFrameRequest(uint32_t ssrc) override;
  void OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) override;
  void OnReceivedRPSI(uint32_t ssrc, uint64_t picture_id) override;
  void OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) override;
  bool SetSsrcs(const std::list<unsigned int>& ssrcs);

  // The flag and its picture id are separate atomics, so reading both takes two loads and does not
  // give one joint snapshot.
  bool has_received_sli() const { return has_received_sli_; }
  uint8_t picture_id_sli() const { return picture_id_sli_; }
  bool has_received_rpsi() const { return has_received_rpsi_; }
  uint64_t picture_id_rpsi() const { return picture_id_rpsi_; }
  // Lends the pacer without passing ownership; the pointer is good only as long as the packer
  // lives.
  PacedSender* paced_sender() const { return paced_sender_.get(); }
  bool video_muted() const { return video_muted_; }
  // What the last bandwidth update gave the pacer (kbit/s).
  struct Padding {
    // Both values start at -1, which keeps "no update yet" apart from a real padding rate of 0.
    int max_padding_kbps = -1;
    int pad_up_to_kbps = -1;
  };
  // Returns a copy, so a later bandwidth update does not change what the caller holds.
  Padding last_padding() const { return last_padding_; }

 private:
  const Config* config_;
  int32_t engine_id_;
  [[maybe_unused]] int32_t channel_id_;  // the trace id of the channel's later lines
  Clock* clock_;
  ViEPackerReceiver* receiver_ = nullptr;
  RtpRtcp* rtp_rtcp_ = nullptr;
  BitrateController* bitrate_controller_ = nullptr;
  std::unique_ptr<CriticalSectionWrapper> callback_cs_;
  std::unique_ptr<CriticalSectionWrapper> data_cs_;
  std::unique_ptr<ViEBitrateObserver> bitrate_observer_;
  std::unique_ptr<ViEPacedSenderCallback> pacing_callback_;
  // Members are destroyed in reverse order of declaration, so the pacer goes before the callback
  // object declared just above it. Keep this order when adding or moving members.
  std::unique_ptr<PacedSender> paced_sender_;
  // Has no initialiser here, unlike the flags below, so its first value must come from the
  // constructor.
  int64_t last_send_time_ms_;
  bool has_simulcast_ = false;
  // Starts as transmitting: until SetNetworkTransmissionState says otherwise, the network counts
  // as up.
  bool network_is_transmitting_ = true;
  std::map<unsigned int, int64_t> time_last_intra_request_ms_;
  bool fec_enabled_ = false;
  bool nack_enabled_ = false;
  ProcessThread* module_process_thread_;
  VideoCodingModule* vcm_;
  // Written by the RTCP receiver's thread, read by the encoder's.
  std::atomic<bool> has_received_sli_{false};
  std::atomic<uint8_t> picture_id_sli_{0};
  std::atomic<bool> has_received_rpsi_{false};
  std::atomic<uint64_t> picture_id_rpsi_{0};
  std::map<unsigned int, int> ssrc_streams_;
  bool video_muted_ = false;
  bool pacer_registered_ = false;
  Padding last_padding_;
};

}  // namespace TavixRTC
