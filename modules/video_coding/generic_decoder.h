// Between the receiver and the decoders: remembers, per frame handed to a
// decoder, when decoding started and when the frame is due, and matches the
// decoder's pictures back to that before handing them to the render side.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/video_coding/encoded_frame.h"
#include "modules/video_coding/timing.h"
#include "modules/video_coding/video_codec_interface.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

// The render side's view of decoded pictures.
class VCMReceiveCallback {
 public:
  virtual int32_t FrameToRender(unsigned int uid, I420VideoFrame& frame) = 0;
  virtual int32_t ReceivedDecodedReferenceFrame(uint64_t /*picture_id*/) { return -1; }
  virtual void IncomingCodecChanged(const VideoCodec& /*codec*/) {}
  virtual ~VCMReceiveCallback() {}
};

struct VCMFrameInformation {
  int64_t renderTimeMs = 0;
  int64_t decodeStartTimeMs = 0;
  void* userData = nullptr;
};

class VCMDecodedFrameCallback : public DecodedImageCallback {
 public:
  static constexpr int32_t kMapLength = 32;

  VCMDecodedFrameCallback(VCMTiming& timing, Clock* clock);
  ~VCMDecodedFrameCallback() override;
  void SetUserReceiveCallback(VCMReceiveCallback* receive_callback);
  VCMReceiveCallback* UserReceiveCallback();

  int32_t Decoded(unsigned int uid, I420VideoFrame& decoded_image) override;
  int32_t ReceivedDecodedReferenceFrame(uint64_t picture_id) override;
  int32_t ReceivedDecodedFrame(uint64_t picture_id) override;

  uint64_t LastReceivedPictureID() const;
  int32_t Map(uint32_t timestamp, VCMFrameInformation* frame_info);
  int32_t Pop(uint32_t timestamp);

 private:
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  Clock* clock_;
  VCMReceiveCallback* receive_callback_;
  VCMTiming& timing_;
  VCMTimestampMap timestamp_map_;
  uint64_t last_received_picture_id_;
};

class BcManager;

class VCMGenericDecoder {
 public:
  static constexpr int kDecoderFrameMemoryLength = 32;

  VCMGenericDecoder(VideoDecoder& decoder, int32_t id = 0, bool is_external = false);
  ~VCMGenericDecoder();
  VCMGenericDecoder(const VCMGenericDecoder&) = delete;
  VCMGenericDecoder& operator=(const VCMGenericDecoder&) = delete;

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores);
  int32_t Decode(const VCMEncodedFrame& inputFrame, int64_t now_ms);
  int32_t Release();
  int32_t Reset();
  int32_t SetCodecConfigParameters(const uint8_t* buffer, int32_t size);
  int32_t RegisterDecodeCompleteCallback(VCMDecodedFrameCallback* callback);
  VCMDecodedFrameCallback* DecodeCompleteCallback() const { return callback_; }
  bool External() const { return is_external_; }
  int32_t SetUid(unsigned int uid);
  void RegisterBcManager(BcManager* bc);
  void FlushRemainmingFrames();
  int GetDecodeTimeMs();
  bool GetIsHardware();
  VideoDecoder& decoder() const { return decoder_; }

 private:
  int32_t id_;
  VCMDecodedFrameCallback* callback_;
  VCMFrameInformation frame_infos_[kDecoderFrameMemoryLength];
  uint32_t next_frame_info_idx_;
  VideoDecoder& decoder_;
  VideoCodecType codec_type_;
  bool is_external_;
  BcManager* bc_manager_;
  unsigned int uid_;
};

}  // namespace TavixRTC
