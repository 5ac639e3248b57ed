#include "video_engine/vie_packer.h"

#include <algorithm>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/video_coding/codec_database.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {
namespace {
constexpr int kMinKeyFrameRequestIntervalMs = 300;
constexpr int kMaxCsrcs = 15;

// The codec's streams, never more than its array holds.
size_t StreamCount(const VideoCodec& codec) {
  return std::min<size_t>(codec.numberOfSimulcastStreams, kMaxSimulcastStreams);
}
}  // namespace

void ViEBitrateObserver::OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_lost,
                                          uint32_t rtt) {
  owner_->OnNetworkChanged(bitrate_bps, fraction_lost, rtt);
}

bool ViEPacedSenderCallback::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number,
                                              int64_t capture_time_ms) {
  return owner_->TimeToSendPacket(ssrc, sequence_number, capture_time_ms);
}

int ViEPacedSenderCallback::TimeToSendPadding(int bytes) {
  return owner_->TimeToSendPadding(bytes);
}

ViEPacker::ViEPacker(int32_t engine_id, int32_t channel_id, const Config* config,
                     ProcessThread* module_process_thread, VideoCodingModule* vcm, Clock* clock)
    : config_(config),
      engine_id_(engine_id),
      channel_id_(channel_id),
      clock_(clock),
      callback_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      data_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      bitrate_observer_(new ViEBitrateObserver(this)),
      pacing_callback_(new ViEPacedSenderCallback(this)),
      paced_sender_(new PacedSender(pacing_callback_.get(), 2000, 1.5f)),
      last_send_time_ms_(clock->TimeInMilliseconds()),
      module_process_thread_(module_process_thread),
      vcm_(vcm) {
  Trace::Add(kTraceMemory, kTraceVideoEngine, engine_id_, "%s(engine_id: %d) 0x%p - Constructor",
             "ViEPacker", engine_id, static_cast<void*>(this));
}

ViEPacker::~ViEPacker() {
  Trace::Add(kTraceMemory, kTraceVideoEngine, engine_id_, "ViEPacker Destructor 0x%p, engine_id: %d",
             static_cast<void*>(this), engine_id_);
  if (bitrate_controller_ != nullptr)
    bitrate_controller_->RemoveBitrateObserver(bitrate_observer_.get());
  if (pacer_registered_ && module_process_thread_ != nullptr)
    module_process_thread_->DeRegisterModule(paced_sender_.get());
}

bool ViEPacker::Init() {
  if (module_process_thread_ != nullptr) {
    if (module_process_thread_->RegisterModule(paced_sender_.get()) != 0) {
      Trace::Add(kTraceError, kTraceVideoEngine, engine_id_, "%s RegisterModule failure", "Init");
      return false;
    }
    pacer_registered_ = true;
  }
  for (VideoCodecType type : {kVideoCodecH264, kVideoCodecVP8}) {
    VideoCodec codec;
    if (VideoCodingModule::Codec(config_, type, &codec) != 0) {
      Trace::Add(kTraceError, kTraceVideoEngine, engine_id_, "%s Codec failure", "Init");
      return false;
    }
    has_simulcast_ = codec.numberOfSimulcastStreams > 1;
    if (rtp_rtcp_ == nullptr || rtp_rtcp_->RegisterSendPayload(codec) != 0) {
      Trace::Add(kTraceError, kTraceVideoEngine, engine_id_, "%s RegisterSendPayload failure",
                 "Init");
      return false;
    }
  }
  rtp_rtcp_->SetRTCPStatus(kRtcpCompound);
  return true;
}

int ViEPacker::RegisterSendPayload(const VideoCodec& video_codec, bool stop_sending_first) {
  if (rtp_rtcp_->RegisterSendPayload(video_codec) != 0) {
    Trace::Add(kTraceError, kTraceVideoEngine, engine_id_,
               "Could register RTP module video payload");
    return -1;
  }
  if (stop_sending_first) rtp_rtcp_->SetSendingStatus(false);
  const std::vector<uint32_t> stream_bitrates = AllocateStreamBitrates(
      video_codec.startBitrate * 1000, video_codec.simulcastStream, StreamCount(video_codec));
  rtp_rtcp_->SetTargetSendBitrate(stream_bitrates);
  has_simulcast_ = video_codec.numberOfSimulcastStreams > 1;
  if (!rtp_rtcp_->Sending() && rtp_rtcp_->SetSendingStatus(true) != 0) {
    Trace::Add(kTraceError, kTraceVideoEngine, engine_id_, "Could start RTP module sending");
    return -1;
  }
  if (bitrate_controller_ != nullptr)
    bitrate_controller_->SetBitrateObserver(bitrate_observer_.get(),
                                            video_codec.startBitrate * 1000,
                                            video_codec.minBitrate * 1000, 3000000);
  return 0;
}

int32_t ViEPacker::SendData(FrameType frame_type, uint8_t payload_type, uint32_t rtp_timestamp,
                            int64_t capture_time_ms, const uint8_t* payload_data,
                            uint32_t payload_size, const RTPFragmentationHeader& fragmentation,
                            const RTPVideoHeader* rtp_video_header, unsigned int extra,
                            int stream_index) {
  {
    CriticalSectionScoped cs(data_cs_.get());
    last_send_time_ms_ = clock_->TimeInMilliseconds();
    if (!rtp_rtcp_->SendingMedia()) return 0;
  }
  return rtp_rtcp_->SendOutgoingData(frame_type, static_cast<int8_t>(payload_type), rtp_timestamp,
                                     capture_time_ms, payload_data, payload_size, &fragmentation,
                                     rtp_video_header, extra, stream_index);
}

void ViEPacker::RegisterReceiver(ViEPackerReceiver* receiver) {
  CriticalSectionScoped cs(data_cs_.get());
  receiver_ = receiver;
}

void ViEPacker::DeregisterReceiver() {
  CriticalSectionScoped cs(data_cs_.get());
  receiver_ = nullptr;
}

int ViEPacker::SendPacket(int, const void* data, int length, int frame_type, uint32_t timestamp,
                          int32_t a, int32_t b, int32_t c) {
  CriticalSectionScoped cs(data_cs_.get());
  if (receiver_ == nullptr) return 0;
  return receiver_->SendVideoPacket(data, length, frame_type, timestamp, a, b, c);
}

int ViEPacker::SendRTCPPacket(int channel, const void* data, int length) {
  CriticalSectionScoped cs(data_cs_.get());
  if (receiver_ == nullptr) return 0;
  return receiver_->SendVideoRTCPPacket(static_cast<uint32_t>(channel), data, length);
}

bool ViEPacker::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number,
                                 int64_t capture_time_ms) {
  return rtp_rtcp_->TimeToSendPacket(ssrc, sequence_number, capture_time_ms);
}

int ViEPacker::TimeToSendPadding(int bytes) {
  if (!has_simulcast_) return 0;
  return rtp_rtcp_->TimeToSendPadding(bytes);
}

int ViEPacker::DelayMs() const { return paced_sender_->QueueInMs(); }

void ViEPacker::SetNetworkTransmissionState(bool is_transmitting) {
  {
    CriticalSectionScoped cs(data_cs_.get());
    network_is_transmitting_ = is_transmitting;
  }
  if (is_transmitting)
    paced_sender_->Resume();
  else
    paced_sender_->Pause();
}

bool ViEPacker::NetworkTransmissionState() const {
  CriticalSectionScoped cs(data_cs_.get());
  return network_is_transmitting_;
}

void ViEPacker::SetCSRCs(int count, const uint32_t* csrcs) {
  Trace::Add(kTraceStream, kTraceVideoEngine, engine_id_, "%s: ", "SetCSRCs");
  if (count < 1 || csrcs == nullptr) return;
  const int kept = std::min(count, kMaxCsrcs);
  uint32_t list[kRtpCsrcSize] = {};
  for (int i = 0; i < kept; ++i) list[i] = csrcs[i] == 1 ? rtp_rtcp_->SSRC() : csrcs[i];
  rtp_rtcp_->SetCSRCs(list, static_cast<uint8_t>(kept));
}

void ViEPacker::DelayChanged(int, int frame_delay) {
  Trace::Add(kTraceStream, kTraceVideoEngine, engine_id_, "%s: %u", "DelayChanged",
             static_cast<unsigned>(frame_delay));
  rtp_rtcp_->SetCameraDelay(frame_delay);
}

int ViEPacker::EstimatedSendBandwidth(uint32_t* bitrate_bps) const {
  if (bitrate_controller_ == nullptr) return -1;
  return bitrate_controller_->AvailableBandwidth(bitrate_bps) ? 0 : -1;
}

int ViEPacker::MaxDataPayloadLength() const { return rtp_rtcp_->MaxDataPayloadLength(); }

int ViEPacker::UpdateProtectionMethod(bool nack) {
  bool fec = false;
  uint8_t red_pt = 0, fec_pt = 0;
  if (rtp_rtcp_->GenericFECStatus(fec, red_pt, fec_pt) != 0) return -1;
  if (fec == fec_enabled_ && nack == nack_enabled_) return 0;
  fec_enabled_ = fec;
  nack_enabled_ = nack;
  VCMVideoProtection method = kProtectionKeyOnLoss;
  if (fec && nack)
    method = kProtectionNackFEC;
  else if (fec)
    method = kProtectionFEC;
  else if (nack)
    method = kProtectionNackSender;
  vcm_->SetVideoProtection(method, true);
  vcm_->RegisterProtectionCallback(fec || nack ? this : nullptr);
  return 0;
}

int ViEPacker::ProtectionRequest(const FecProtectionParams* delta_params,
                                 const FecProtectionParams* key_params,
                                 uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                                 uint32_t* sent_fec_rate_bps) {
  Trace::Add(kTraceStream, kTraceVideoEngine, engine_id_,
             "%s, deltaFECRate: %u, key_fecrate: %u, delta_use_uep_protection: %d, "
             "key_use_uep_protection: %d, delta_max_fec_frames: %d, key_max_fec_frames: %d, "
             "delta_mask_type: %d, key_mask_type: %d, ",
             "ProtectionRequest", delta_params->fec_rate, key_params->fec_rate,
             delta_params->use_uep_protection, key_params->use_uep_protection,
             delta_params->max_fec_frames, key_params->max_fec_frames,
             delta_params->fec_mask_type, key_params->fec_mask_type);
  if (rtp_rtcp_->SetFecParameters(delta_params, key_params) != 0) {
    Trace::Add(kTraceError, kTraceVideoEngine, engine_id_, "%s: Could not update FEC parameters",
               "ProtectionRequest");
  }
  uint32_t total = 0;
  rtp_rtcp_->BitrateSent(&total, sent_video_rate_bps, sent_fec_rate_bps, sent_nack_rate_bps);
  return 0;
}

void ViEPacker::OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_lost, uint32_t rtt_ms) {
  if (g_tv_fec != 0) return;
  vcm_->SetChannelParameters(bitrate_bps, fraction_lost, rtt_ms);
  const bool muted = vcm_->VideoMuted();
  VideoCodec codec;
  if (vcm_->SendCodec(&codec) != 0) return;
  const size_t streams = StreamCount(codec);
  const std::vector<uint32_t> stream_bitrates =
      AllocateStreamBitrates(bitrate_bps, codec.simulcastStream, streams);
  const int bitrate_kbps = static_cast<int>(bitrate_bps / 1000);
  int max_padding_kbps = 0;
  int pad_up_to_kbps = 0;
  if (streams == 0) {
    max_padding_kbps = pad_up_to_kbps = static_cast<int>(codec.minBitrate);
  } else {
    for (size_t i = streams; i-- > 0;) {
      if (i < stream_bitrates.size() && stream_bitrates[i] > 0) {
        max_padding_kbps = static_cast<int>(std::min<uint32_t>(
            codec.simulcastStream[i].minBitrate, (stream_bitrates[i] + 500) / 1000));
        break;
      }
    }
    pad_up_to_kbps = static_cast<int>(codec.simulcastStream[streams - 1].minBitrate);
    for (size_t i = 0; i + 1 < streams; ++i)
      pad_up_to_kbps += static_cast<int>(codec.simulcastStream[i].targetBitrate);
  }
  if (muted || streams > 1)
    pad_up_to_kbps = std::min(pad_up_to_kbps, bitrate_kbps);
  else
    pad_up_to_kbps = 0;
  {
    CriticalSectionScoped cs(data_cs_.get());
    if (clock_->TimeInMilliseconds() - last_send_time_ms_ > 2000) max_padding_kbps = 0;
  }
  paced_sender_->UpdateBitrate(bitrate_kbps, max_padding_kbps, pad_up_to_kbps);
  last_padding_.max_padding_kbps = max_padding_kbps;
  last_padding_.pad_up_to_kbps = pad_up_to_kbps;
  rtp_rtcp_->SetTargetSendBitrate(stream_bitrates);
  video_muted_ = muted;
}

void ViEPacker::OnReceivedIntraFrameRequest(uint32_t ssrc) {
  Trace::Add(kTraceStateInfo, kTraceVideoEngine, engine_id_, "%s", "OnReceivedIntraFrameRequest");
  int stream_index = -1;
  {
    CriticalSectionScoped cs(data_cs_.get());
    auto stream = ssrc_streams_.find(ssrc);
    if (stream == ssrc_streams_.end()) {
      Trace::Add(kTraceWarning, kTraceVideoEngine, engine_id_,
                 "OnReceivedIntraFrameRequest: ssrc not found: %u, map size %d", ssrc,
                 static_cast<int>(ssrc_streams_.size()));
      return;
    }
    const int64_t now = clock_->TimeInMilliseconds();
    auto last = time_last_intra_request_ms_.find(ssrc);
    // An ssrc's first request always passes: with "never" read as time 0 it
    // was refused whenever the clock stood below 300 ms.
    if (last != time_last_intra_request_ms_.end() &&
        now - last->second < kMinKeyFrameRequestIntervalMs) {
      Trace::Add(kTraceStream, kTraceVideoEngine, engine_id_,
                 "%s: Not encoding new intra due to timing", "OnReceivedIntraFrameRequest");
      return;
    }
    time_last_intra_request_ms_[ssrc] = now;
    stream_index = stream->second;
  }
  vcm_->IntraFrameRequest(stream_index);
}

void ViEPacker::OnReceivedSLI(uint32_t, uint8_t picture_id) {
  picture_id_sli_ = picture_id;
  has_received_sli_ = true;
}

void ViEPacker::OnReceivedRPSI(uint32_t, uint64_t picture_id) {
  picture_id_rpsi_ = picture_id;
  has_received_rpsi_ = true;
}

void ViEPacker::OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) {
  CriticalSectionScoped cs(data_cs_.get());
  auto it = ssrc_streams_.find(old_ssrc);
  if (it == ssrc_streams_.end()) return;
  ssrc_streams_[new_ssrc] = it->second;
  ssrc_streams_.erase(old_ssrc);
  auto time = time_last_intra_request_ms_.find(old_ssrc);
  if (time != time_last_intra_request_ms_.end()) {
    time_last_intra_request_ms_[new_ssrc] = time->second;
    time_last_intra_request_ms_.erase(old_ssrc);
  }
}

bool ViEPacker::SetSsrcs(const std::list<unsigned int>& ssrcs) {
  VideoCodec codec;
  if (vcm_->SendCodec(&codec) != 0) return false;
  if (codec.numberOfSimulcastStreams > 0 && ssrcs.size() != codec.numberOfSimulcastStreams)
    return false;
  CriticalSectionScoped cs(data_cs_.get());
  ssrc_streams_.clear();
  time_last_intra_request_ms_.clear();
  int index = 0;
  for (unsigned int ssrc : ssrcs) ssrc_streams_[ssrc] = index++;
  return true;
}

}  // namespace TavixRTC
