#include "modules/video_coding/generic_encoder.h"

#include <cstdlib>

#include "system_wrappers/interface/clock.h"

namespace TavixRTC {

// --- VCMEncodedFrameCallback ---

VCMEncodedFrameCallback::VCMEncodedFrameCallback()
    : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

VCMEncodedFrameCallback::~VCMEncodedFrameCallback() { delete lock_; }

int32_t VCMEncodedFrameCallback::SetTransportCallback(VCMPacketizationCallback* transport) {
  CriticalSectionScoped cs(lock_);
  send_callback_ = transport;
  return 0;
}

void VCMEncodedFrameCallback::SetMediaOpt(media_optimization::MediaOptimization* media_opt) {
  CriticalSectionScoped cs(lock_);
  media_opt_ = media_opt;
}

int32_t VCMEncodedFrameCallback::EncodeSEI(char** data, int* length) {
  CriticalSectionScoped cs(lock_);
  if (send_callback_ != nullptr) send_callback_->onEncodeVideoSEI(data, length);
  return 0;
}

namespace {
// The RTP video header that the codec-specific info describes, or none.
bool CopyCodecSpecific(const CodecSpecificInfo* info, RTPVideoHeader* header) {
  if (info == nullptr) return false;
  switch (info->codecType) {
    case kVideoCodecVP8: {
      const CodecSpecificInfoVP8& vp8 = info->codecSpecific.VP8;
      header->codec = kRtpVideoVp8;
      header->vp8.pictureId = vp8.pictureId;
      header->vp8.nonReference = vp8.nonReference;
      header->vp8.tl0PicIdx = static_cast<int16_t>(vp8.tl0PicIdx);
      header->vp8.temporalIdx = vp8.temporalIdx;
      header->vp8.layerSync = vp8.layerSync;
      header->vp8.keyIdx = vp8.keyIdx;
      header->vp8.partitionId = 0;
      header->vp8.beginningOfPartition = false;
      header->simulcastIdx = vp8.simulcastIdx;
      return true;
    }
    case kVideoCodecGeneric:
      header->codec = kRtpVideoGeneric;
      header->simulcastIdx = info->codecSpecific.generic.simulcast_idx;
      return true;
    default:
      return false;
  }
}
}  // namespace

int32_t VCMEncodedFrameCallback::Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                                         const RTPFragmentationHeader* fragmentation,
                                         unsigned int unique_frame_index, int stream_index) {
  CriticalSectionScoped cs(lock_);
  const FrameType frame_type = ConvertVideoFrameTypeToFrameType(image._frameType);
  if (stream_index == 0 && video_file_callback_ != nullptr)
    video_file_callback_->OnEncodedFrame(image._timeStamp, payload_type_, image._buffer,
                                         image._length);
  if (send_callback_ == nullptr) return VCM_UNINITIALIZED;

  RTPVideoHeader header;
  const bool has_header = CopyCodecSpecific(info, &header);
  if (has_header && payload_type_ == kVp8PayloadType) {
    const uint32_t w = image._encodedWidth;
    const uint32_t h = image._encodedHeight;
    header.sizeTag = static_cast<uint8_t>((w / 32) % 128 + w / 16 + h / 16);
  }
  // Encoders without fragments (the raw codec) hand no header: the packetiser
  // gets an empty one rather than a null reference.
  RTPFragmentationHeader empty_fragmentation;
  const RTPFragmentationHeader& frag =
      fragmentation != nullptr ? *fragmentation : empty_fragmentation;
  const int32_t ret = send_callback_->SendData(
      frame_type, payload_type_, image._timeStamp, image.capture_time_ms_, image._buffer,
      image._length, frag, has_header ? &header : nullptr, unique_frame_index, stream_index);
  if (ret < 0) return ret;
  if (stream_index != 0) return 0;
  encoded_bytes_ = image._length;
  if (media_opt_ != nullptr) {
    media_opt_->UpdateWithEncodedData(image._length, image._timeStamp, 0, frame_type);
    if (internal_source_) return media_opt_->DropFrame() ? 1 : 0;
  }
  return 0;
}

// --- VCMGenericEncoder ---

VCMGenericEncoder::VCMGenericEncoder(const Config* config, VideoEncoder& encoder,
                                     bool internal_source)
    : config_(config), encoder_(encoder), internal_source_(internal_source) {
  encode_params_.frame_type = kDeltaFrame;
  encode_params_.target_bitrate = -1;
}

VCMGenericEncoder::~VCMGenericEncoder() {}

int32_t VCMGenericEncoder::Release() {
  bit_rate_ = 0;
  frame_rate_ = 0;
  vcm_encoded_frame_callback_ = nullptr;
  return encoder_.Release();
}

int32_t VCMGenericEncoder::InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                                      uint32_t max_payload_size) {
  bit_rate_ = settings->startBitrate * 1000;
  frame_rate_ = settings->maxFramerate;
  codec_type_ = static_cast<VideoCodecType>(settings->codecType);
  last_width_ = settings->width;
  last_height_ = settings->height;
  if (vcm_encoded_frame_callback_ != nullptr) vcm_encoded_frame_callback_->SetCodecType(codec_type_);
  return encoder_.InitEncode(settings, number_of_cores, max_payload_size);
}

int32_t VCMGenericEncoder::Encode(const I420VideoFrame& input_frame,
                                  const CodecSpecificInfo* codec_specific,
                                  const std::vector<FrameType>& frame_types) {
  std::vector<VideoFrameType> video_frame_types = ConvertFrameTypesToVideoFrameTypes(frame_types);
  if (bc_manager_ != nullptr) {
    bc_manager_->SetEncoderParameters(0, input_frame.width(), input_frame.height(),
                                      static_cast<int>(frame_rate_));
    bc_manager_->Process(video_frame_types.empty() ? kDeltaFrame : video_frame_types[0]);
    encode_params_ = BcManager::EncodeParameters();
    encode_params_.frame_type = kDeltaFrame;
    encode_params_.target_bitrate = -1;
    bc_manager_->GetEncoderParameters(0, encode_params_);
    int loss = 0;
    int rtt = 0;
    bc_manager_->GetCurrentLossRtt(loss, rtt);
    const int64_t now = Clock::GetRealTimeClock()->TimeInMilliseconds();
    const bool unchanged = encode_params_.target_bitrate == last_target_bitrate_ &&
                           loss == last_loss_ && last_rtt_ >= 1 &&
                           std::abs(rtt - last_rtt_) <= 99 && now - last_protection_time_ms_ <= 999;
    if (!unchanged) {
      last_target_bitrate_ = encode_params_.target_bitrate;
      last_loss_ = loss;
      last_rtt_ = rtt;
      last_protection_time_ms_ = now;
      protected_target_ = encode_params_.target_bitrate;
      ProtectionBitrateCalculator* calculator =
          media_opt_ != nullptr ? media_opt_->GetProBrCalculator() : nullptr;
      if (calculator != nullptr && calculator->CurrentProMethod() != media_optimization::kNone) {
        const int64_t target_bps = static_cast<int64_t>(encode_params_.target_bitrate) * 1000;
        const uint32_t clamped = target_bps < 0 ? 0 : static_cast<uint32_t>(target_bps);
        protected_target_ = static_cast<int32_t>(
            calculator->SetTargetRates(clamped, static_cast<int>(media_opt_->SentFrameRate()),
                                       static_cast<uint8_t>(loss * 255 / 100), rtt) /
            1000);
      }
    }
    if (protected_target_ > 0) encode_params_.target_bitrate = protected_target_;
    encoder_.SetParasFromVNM(encode_params_);
    if (!video_frame_types.empty())
      video_frame_types[0] = static_cast<VideoFrameType>(encode_params_.frame_type);
  }
  return encoder_.Encode(input_frame, codec_specific, &video_frame_types);
}

int32_t VCMGenericEncoder::SetRates(uint32_t new_bitrate_bps, uint32_t frame_rate) {
  const int32_t ret = encoder_.SetRates((new_bitrate_bps + 500) / 1000, frame_rate);
  if (ret < 0) return ret;
  bit_rate_ = new_bitrate_bps;
  frame_rate_ = frame_rate;
  return 0;
}

int32_t VCMGenericEncoder::SetMaxVideoBitrate(uint32_t bitrate_bps) {
  max_bitrate_kbps_ = bitrate_bps / 1000;
  if (bc_manager_ != nullptr) bc_manager_->SetMaxBitrate(max_bitrate_kbps_);
  return 0;
}

int32_t VCMGenericEncoder::SetChannelParameters(int32_t packet_loss, int rtt) {
  return encoder_.SetChannelParameters(packet_loss, rtt);
}
int32_t VCMGenericEncoder::SetFrameRateToEncoder(uint32_t frame_rate) {
  return encoder_.SetFrameRateToEncoder(frame_rate);
}
int32_t VCMGenericEncoder::SetCodecApplicationMode(int mode) {
  return encoder_.SetCodecApplicationMode(mode);
}
int32_t VCMGenericEncoder::SetCodecSEIInformation(const char* data, int length) {
  return encoder_.SetCodecSEIInformation(data, length);
}
int32_t VCMGenericEncoder::Set264spspps(const uint8_t* data, int length) {
  return encoder_.Set264spspps(data, length);
}
int32_t VCMGenericEncoder::SetPeriodicKeyFrames(bool enable) {
  return encoder_.SetPeriodicKeyFrames(enable);
}
int32_t VCMGenericEncoder::CodecConfigParameters(uint8_t* buffer, int32_t size) {
  return encoder_.CodecConfigParameters(buffer, size);
}
void VCMGenericEncoder::SetListener(VideoQualityListener* listener) { encoder_.SetListener(listener); }
void VCMGenericEncoder::StartVideoFile(const char* file_name) { encoder_.StartVideoFile(file_name); }
void VCMGenericEncoder::StopVideoFile() { encoder_.StopVideoFile(); }
void VCMGenericEncoder::RegisterBcManager(unsigned int uid, BcManager* bc) {
  encoder_.RegisterBcManager(uid, bc);
}
void VCMGenericEncoder::DeRegisterBcManager() { encoder_.DeRegisterBcManager(); }
void VCMGenericEncoder::DeRegisterBcManager(unsigned int uid) { encoder_.DeRegisterBcManager(uid); }
void VCMGenericEncoder::ForceQuickEncKeyFrame(bool) {
  if (bc_manager_ != nullptr) bc_manager_->ForceQuickEncKeyFrame();
}
int32_t VCMGenericEncoder::GetEncoderStatistics(EncoderStats* stats) {
  return encoder_.GetEncoderStatistics(stats);
}
int32_t VCMGenericEncoder::SwitchSWHWEncoder(bool to_hardware, unsigned int value) {
  return encoder_.SwitchSWHWEncoder(to_hardware, value);
}

void VCMGenericEncoder::SetGlobalBcManager(BcManager* bc) {
  bc_manager_ = bc;
  encoder_.SetGlobalBcManager(bc);
}

int32_t VCMGenericEncoder::RegisterEncodeCallback(VCMEncodedFrameCallback* callback) {
  vcm_encoded_frame_callback_ = callback;
  callback->SetCodecType(codec_type_);
  callback->SetInternalSource(internal_source_);
  return encoder_.RegisterEncodeCompleteCallback(callback);
}

int32_t VCMGenericEncoder::RequestFrame(const std::vector<FrameType>& frame_types) {
  I420VideoFrame image;
  std::vector<VideoFrameType> video_frame_types = ConvertFrameTypesToVideoFrameTypes(frame_types);
  return encoder_.Encode(image, nullptr, &video_frame_types);
}

// --- Frame types ---

FrameType ConvertVideoFrameTypeToFrameType(VideoFrameType type) {
  switch (type) {
    case kKeyFrame: return kVideoFrameKey;
    case kDeltaFrame: return kVideoFrameDelta;
    case kGoldenFrame: return kVideoFrameGolden;
    case kAltRefFrame: return kVideoFrameAltRef;
    case kIntervalFrame: return kEmptyFrame;
    case kOtherFrame: return kVideoFrameOther;
    default: return kVideoFrameDelta;
  }
}

VideoFrameType ConvertFrameTypeToVideoFrameType(FrameType type) {
  switch (type) {
    case kVideoFrameKey: return kKeyFrame;
    case kVideoFrameDelta: return kDeltaFrame;
    case kVideoFrameGolden: return kGoldenFrame;
    case kVideoFrameAltRef: return kAltRefFrame;
    default: return kDeltaFrame;
  }
}

std::vector<VideoFrameType> ConvertFrameTypesToVideoFrameTypes(
    const std::vector<FrameType>& types) {
  std::vector<VideoFrameType> out;
  out.reserve(types.size());
  for (FrameType t : types) out.push_back(ConvertFrameTypeToVideoFrameType(t));
  return out;
}

}  // namespace TavixRTC
