#include "modules/video_coding/generic_decoder.h"

#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

VCMDecodedFrameCallback::VCMDecodedFrameCallback(VCMTiming& timing, Clock* clock)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      clock_(clock),
      receive_callback_(nullptr),
      timing_(timing),
      timestamp_map_(kMapLength),
      last_received_picture_id_(0) {}

VCMDecodedFrameCallback::~VCMDecodedFrameCallback() {}

void VCMDecodedFrameCallback::SetUserReceiveCallback(VCMReceiveCallback* receive_callback) {
  CriticalSectionScoped cs(crit_sect_.get());
  receive_callback_ = receive_callback;
}

VCMReceiveCallback* VCMDecodedFrameCallback::UserReceiveCallback() {
  CriticalSectionScoped cs(crit_sect_.get());
  return receive_callback_;
}

int32_t VCMDecodedFrameCallback::Decoded(unsigned int uid, I420VideoFrame& decoded_image) {
  VCMFrameInformation* frame_info;
  VCMReceiveCallback* callback;
  {
    CriticalSectionScoped cs(crit_sect_.get());
    frame_info = static_cast<VCMFrameInformation*>(timestamp_map_.Pop(decoded_image.timestamp()));
    callback = receive_callback_;
  }
  if (frame_info == nullptr) return -1;
  timing_.StopDecodeTimer(decoded_image.timestamp(), frame_info->decodeStartTimeMs,
                          clock_->TimeInMilliseconds());
  if (callback != nullptr) {
    decoded_image.set_render_time_ms(frame_info->renderTimeMs);
    const int32_t callback_return = callback->FrameToRender(uid, decoded_image);
    if (callback_return < 0) {
      Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "Render callback returned error: %d",
                 callback_return);
    }
  }
  return 0;
}

int32_t VCMDecodedFrameCallback::ReceivedDecodedReferenceFrame(uint64_t picture_id) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (receive_callback_ != nullptr) return receive_callback_->ReceivedDecodedReferenceFrame(picture_id);
  return -1;
}

int32_t VCMDecodedFrameCallback::ReceivedDecodedFrame(uint64_t picture_id) {
  CriticalSectionScoped cs(crit_sect_.get());
  last_received_picture_id_ = picture_id;
  return 0;
}

uint64_t VCMDecodedFrameCallback::LastReceivedPictureID() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return last_received_picture_id_;
}

int32_t VCMDecodedFrameCallback::Map(uint32_t timestamp, VCMFrameInformation* frame_info) {
  CriticalSectionScoped cs(crit_sect_.get());
  return timestamp_map_.Add(timestamp, frame_info);
}

int32_t VCMDecodedFrameCallback::Pop(uint32_t timestamp) {
  CriticalSectionScoped cs(crit_sect_.get());
  return timestamp_map_.Pop(timestamp) == nullptr ? -1 : 0;
}

VCMGenericDecoder::VCMGenericDecoder(VideoDecoder& decoder, int32_t id, bool is_external)
    : id_(id),
      callback_(nullptr),
      next_frame_info_idx_(0),
      decoder_(decoder),
      codec_type_(kVideoCodecUnknown),
      is_external_(is_external),
      bc_manager_(nullptr),
      uid_(0) {}

VCMGenericDecoder::~VCMGenericDecoder() {}

int32_t VCMGenericDecoder::InitDecode(const VideoCodec* settings, int32_t number_of_cores) {
  codec_type_ = static_cast<VideoCodecType>(settings->codecType);
  return decoder_.InitDecode(settings, number_of_cores);
}

int32_t VCMGenericDecoder::Decode(const VCMEncodedFrame& frame, int64_t now_ms) {
  frame_infos_[next_frame_info_idx_].decodeStartTimeMs = now_ms;
  frame_infos_[next_frame_info_idx_].renderTimeMs = frame.RenderTimeMs();
  if (callback_ != nullptr) callback_->Map(frame.TimeStamp(), &frame_infos_[next_frame_info_idx_]);
  Trace::Add(kTraceDebug, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16), "Decoding timestamp %u",
             frame.TimeStamp());
  next_frame_info_idx_ = (next_frame_info_idx_ + 1) % kDecoderFrameMemoryLength;
  const int32_t ret =
      decoder_.Decode(frame.EncodedImageRef(), frame.MissingFrame(), frame.FragmentationHeader(),
                      frame.CodecSpecific(), frame.RenderTimeMs());
  if (ret != 0 && bc_manager_ != nullptr) bc_manager_->OnDecodingResult(uid_, false, ret);
  if (ret < 0 || ret == 1 || ret == 2) {
    // No picture follows for this time stamp; a late one is dropped.
    if (callback_ != nullptr) callback_->Pop(frame.TimeStamp());
  }
  return ret;
}

int32_t VCMGenericDecoder::Release() { return decoder_.Release(); }

int32_t VCMGenericDecoder::Reset() { return decoder_.Reset(); }

int32_t VCMGenericDecoder::SetCodecConfigParameters(const uint8_t* buffer, int32_t size) {
  return decoder_.SetCodecConfigParameters(buffer, size);
}

int32_t VCMGenericDecoder::RegisterDecodeCompleteCallback(VCMDecodedFrameCallback* callback) {
  callback_ = callback;
  return decoder_.RegisterDecodeCompleteCallback(callback);
}

int32_t VCMGenericDecoder::SetUid(unsigned int uid) {
  uid_ = uid;
  decoder_.SetUid(uid);
  return 0;
}

void VCMGenericDecoder::RegisterBcManager(BcManager* bc) {
  bc_manager_ = bc;
  decoder_.RegisterBcManager(bc);
}

void VCMGenericDecoder::FlushRemainmingFrames() { decoder_.FlushRemainmingFrames(); }

int VCMGenericDecoder::GetDecodeTimeMs() { return decoder_.GetDecodeTimeMs(); }

bool VCMGenericDecoder::GetIsHardware() { return decoder_.GetIsHardware(); }

}  // namespace TavixRTC
