// The receive side of the video transport. In own-video mode one unpacker
// serves every remote user: each user with a receive coding module gets an FEC
// decoder whose thread hands back rebuilt frames, and RTCP carries the back
// channel. In standard mode each remote user has an unpacker of its own:
// packets pass the header parser, receive statistics, RED/ULPFEC and RTX
// unwrapping and the RTP receiver. Payloads leave through ViEUnpackerReceiver.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "modules/rtp_rtcp/interface/fec_receiver.h"
#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/rtp_rtcp/interface/remote_bitrate_estimator.h"
#include "modules/rtp_rtcp/interface/rtp_dump.h"
#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"
#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "system_wrappers/interface/stream_gate.h"
#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/rtp_rtcp/source/fec/fec_decoder.h"
#include "modules/video_coding/video_codec_interface.h"
#include "modules/video_coding/video_coding.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "video_engine/include/media_video_types.h"

namespace TavixRTC {

class Encryption;

// Implemented by the video engine.
class ViEUnpackerReceiver {
 public:
  virtual int32_t OnReceivePayload(uint32_t uid, const uint8_t* payload, uint32_t length,
                                   const TavixRtcRTPHeader* header, int flag) = 0;
  virtual void RegisterDecoderBcManager(uint32_t uid, BcManager* bc_manager) = 0;
  virtual int32_t OnInitializeDecoder(int32_t id, int8_t payload_type,
                                      const char payload_name[32], int frequency,
                                      uint8_t channels, uint32_t rate) = 0;

 protected:
  ~ViEUnpackerReceiver() {}
};

class ViEUnpackerBcManager {
 public:
  virtual void RegisterBcManager2Encoder(uint32_t uid, BcManager* bc_manager) = 0;

 protected:
  ~ViEUnpackerBcManager() {}
};

class ViEUnpacker : public RtpData, public RtpFeedback, public RemoteBitrateObserver,
                    public FecFrameReceiver {
 public:
  typedef tavix::media::IVideoListener::PacketInfo PacketInfo;

  ViEUnpacker(int32_t engine_id, BcManager* bc_manager);
  ~ViEUnpacker() override;

  bool SetReceiveCodec(const VideoCodec& video_codec);
  bool RegisterPayload(const VideoCodec& video_codec);
  void SetNackStatus(bool enable, int max_nack_reordering_threshold);
  void SetRtxStatus(bool enable, uint32_t ssrc);
  void SetRtxPayloadType(int payload_type);
  uint32_t GetRemoteSsrc() const;
  int GetCsrcs(uint32_t* csrcs) const;
  int RegisterExternalDecryption(Encryption* decryption);
  int DeregisterExternalDecryption();
  bool RegisterRtpHeaderExtension(RTPExtensionType type, int id);
  bool DeregisterRtpHeaderExtension(RTPExtensionType type);
  bool SetReceiveTimestampOffsetStatus(bool enable, int id);
  bool SetReceiveAbsoluteSendTimeStatus(bool enable, int id);
  void SetRtpRtcpModule(RtpRtcp* module);
  RtpReceiver* GetRtpReceiver() const { return rtp_receiver_.get(); }
  ReceiveStatistics* GetReceiveStatistics() const { return rtp_receive_statistics_.get(); }
  void RegisterSimulcastRtpRtcpModules(const std::list<RtpRtcp*>& rtp_modules);
  void SetRemoteBitrateEstimator(RemoteBitrateEstimator* estimator) {
    remote_bitrate_estimator_ = estimator;
  }
  void StartReceive();
  void StopReceive();
  int StartRTPDump(const char file_name[1024]);
  int StopRTPDump();
  void RegisterReceiver(ViEUnpackerReceiver* receiver);
  void DeregisterReceiver();
  void RegisterEncoderMsg(ViEUnpackerBcManager* bc_partner);
  int FecDecoderBufferingEnable(bool enable);

  int ReceivedRTPPacket(uint32_t uid, const void* rtp_packet, int rtp_packet_length,
                        int64_t receive_time_ms, VideoCodingModule* vcm,
                        int requested_stream_type, const PacketInfo* info);
  int ReceivedRTCPPacket(uint32_t uid, const void* rtcp_packet, int rtcp_packet_length,
                         int requested_stream_type);
  int InsertRemoteUser(uint32_t uid, VideoCodingModule* vcm, int requested_stream_type);

  virtual int RequestRemoteKeyFrame(uint32_t uid);
  virtual int HandleStreamTypeChange(uint32_t uid, int type);
  virtual int RemoveRemoteVideo(uint32_t uid);
  virtual bool StopDecodeThread(uint32_t uid);

  int GetLossRateAfterFec(uint32_t uid);
  int SetRequestedStreamType2Bcm(uint32_t uid, int type);
  int GetFecDecoderDelayInMs(uint32_t uid);
  int SetFecDecoderDelayInMs(uint32_t uid, int ms);
  bool TrackViewRtpFecParser(uint32_t uid, const uint8_t* data, int length, bool key_frame);
  bool EstimatedReceiveBandwidth(unsigned int* available_bandwidth) const;
  int GetLastReceivedTimestamp(uint32_t& timestamp) const;
  int GetLastReceivedTimeMs(uint64_t& time_ms) const;
  int GetNTP(uint32_t& seconds, uint32_t& fraction) const;
  int RegisterAllBackChannelManager() { return 0; }

  // RtpData (standard mode) and FecFrameReceiver (own-video mode).
  int32_t OnReceivedPayloadData(const uint8_t* payload_data, uint32_t payload_size,
                                const TavixRtcRTPHeader* rtp_header) override;
  bool OnRecoveredPacket(const uint8_t* packet, int packet_length) override;
  int32_t OnReceivedPayloadData(uint32_t uid, const uint8_t* data, size_t size,
                                const TavixRtcRTPHeader* header, bool low_stream) override;
  // RtpFeedback.
  int32_t OnInitializeDecoder(int32_t id, int8_t payload_type, const char payload_name[32],
                              int frequency, uint8_t channels, uint32_t rate) override;
  void OnIncomingSSRCChanged(int32_t id, uint32_t ssrc) override;
  void OnIncomingCSRCChanged(int32_t, uint32_t, bool) override {}
  void ResetStatistics(uint32_t ssrc) override;
  // RemoteBitrateObserver.
  void OnReceiveBitrateChanged(const std::vector<unsigned int>&, unsigned int) override {}

  // What tests look at.
  bool HasUser(uint32_t uid) const;
  bool HasDecoder(uint32_t uid) const;
  // FEC video packets of |uid| turned away as implausible for its stream.
  uint64_t RefusedPackets(uint32_t uid) const;
  uint16_t first_sequence_number_of_frame() const { return first_seq_of_frame_; }

 private:
  struct UserRecord {
    std::unique_ptr<FecDecoder> decoder;
    bool has_decoder = false;
    int stream_type = -1;
    int requested_stream_type = 0;
    // Packets numbered, timed or framed where the user's stream cannot be
    // stop here (see stream_gate.h).
    StreamGate gate{StreamGate::VideoLimits()};
  };

  void CreateDecoder(uint32_t uid, UserRecord& user);
  bool ReceivePacket(const uint8_t* packet, int packet_length, const RTPHeader& header,
                     bool in_order, int64_t receive_time_ms);
  bool ParseAndHandleEncapsulatingHeader(const uint8_t* packet, int packet_length,
                                         const RTPHeader& header);
  bool IsPacketInOrder(const RTPHeader& header) const;
  bool IsPacketRetransmitted(const RTPHeader& header, bool in_order) const;
  ViEUnpackerReceiver* Receiver() const;

  int32_t engine_id_;
  std::unique_ptr<CriticalSectionWrapper> receive_cs_;
  std::unique_ptr<RtpHeaderParser> rtp_header_parser_;
  std::unique_ptr<RTPPayloadRegistry> rtp_payload_registry_;
  std::unique_ptr<RtpReceiver> rtp_receiver_;
  std::unique_ptr<ReceiveStatistics> rtp_receive_statistics_;
  std::unique_ptr<FecReceiver> fec_receiver_;
  RemoteBitrateEstimator* remote_bitrate_estimator_ = nullptr;
  RtpRtcp* rtp_rtcp_ = nullptr;
  std::list<RtpRtcp*> rtp_rtcp_simulcast_;
  Encryption* external_decryption_ = nullptr;
  std::unique_ptr<uint8_t[]> decryption_buffer_;
  RtpDump* rtp_dump_ = nullptr;
  bool receiving_ = false;
  uint8_t restored_packet_[1500];
  bool restored_packet_in_use_ = false;
  // Cleared by every payload, from the FEC decoders' threads (one per user)
  // as well as the receive thread: atomics.
  std::atomic<uint32_t> ntp_secs_{0};
  std::atomic<uint32_t> ntp_frac_{0};
  ViEUnpackerReceiver* receiver_ = nullptr;
  ViEUnpackerBcManager* bc_partner_ = nullptr;
  std::map<uint32_t, UserRecord> users_;
  std::unique_ptr<CriticalSectionWrapper> users_cs_;
  bool fec_buffering_ = false;
  uint32_t last_frame_number_ = 0;
  uint8_t last_sender_version_ = 0;
  BcManager* bc_manager_;
  uint32_t last_uid_ = 0;
  uint16_t first_seq_of_frame_ = 0;
  bool no_frame_number_ = true;
};

}  // namespace TavixRTC
