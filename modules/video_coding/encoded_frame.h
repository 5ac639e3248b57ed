// An encoded frame with its own buffer, render time, payload type,
// codec-specific information and fragmentation header.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/video_coding/video_codec_interface.h"

namespace TavixRTC {

class VCMEncodedFrame : public EncodedImage {
 public:
  VCMEncodedFrame();
  explicit VCMEncodedFrame(const EncodedImage& image);
  VCMEncodedFrame(const VCMEncodedFrame& other);
  VCMEncodedFrame& operator=(const VCMEncodedFrame&) = delete;
  virtual ~VCMEncodedFrame();

  // Grows the buffer to |size| bytes, keeping its content. 0, or -1 when the
  // memory cannot be had.
  int32_t VerifyAndAllocate(uint32_t size);
  virtual void Reset();
  void Free();

  void SetRenderTime(int64_t render_time_ms) { render_time_ms_ = render_time_ms; }
  int64_t RenderTimeMs() const { return render_time_ms_; }
  uint32_t TimeStamp() const { return _timeStamp; }
  uint8_t PayloadType() const { return payload_type_; }
  VideoFrameType FrameType() const { return _frameType; }
  bool Complete() const { return _completeFrame; }
  bool MissingFrame() const { return missing_frame_; }
  uint32_t Length() const { return _length; }
  const uint8_t* Buffer() const { return _buffer; }
  const EncodedImage& EncodedImageRef() const { return *this; }
  const CodecSpecificInfo* CodecSpecific() const { return &codec_specific_info_; }
  VideoCodecType Codec() const { return codec_; }
  const RTPFragmentationHeader* FragmentationHeader() const;

  void SetPayloadType(uint8_t payload_type) { payload_type_ = payload_type; }
  void SetMissingFrame(bool missing) { missing_frame_ = missing; }
  void SetCodec(VideoCodecType codec) { codec_ = codec; }

  void CopyCodecSpecific(const RTPVideoHeader* header);
  void SetE264FrameNum(const RTPVideoHeader* header);
  void SetE264Info(uint32_t order_value, uint32_t reorder_depth, bool restart);

  static VideoFrameType ConvertFrameType(enum FrameType frame_type);
  static enum FrameType ConvertFrameType(VideoFrameType frame_type);
  static void ConvertFrameTypes(const std::vector<enum FrameType>& frame_types,
                                std::vector<VideoFrameType>* video_frame_types);

 protected:
  int64_t render_time_ms_;
  uint8_t payload_type_;
  bool missing_frame_;
  CodecSpecificInfo codec_specific_info_;
  VideoCodecType codec_;
  RTPFragmentationHeader fragmentation_;
};

}  // namespace TavixRTC
