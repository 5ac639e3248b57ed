#include "modules/video_coding/encoded_frame.h"

#include <cstring>
#include <new>

namespace TavixRTC {

namespace {
void ClearCodecSpecific(CodecSpecificInfo* info) {
  memset(info, 0, sizeof(*info));
  info->codecType = kVideoCodecUnknown;
}
}  // namespace

VCMEncodedFrame::VCMEncodedFrame()
    : render_time_ms_(-1), payload_type_(0), missing_frame_(false), codec_(kVideoCodecUnknown) {
  ClearCodecSpecific(&codec_specific_info_);
}

VCMEncodedFrame::VCMEncodedFrame(const EncodedImage& image)
    : EncodedImage(image),
      render_time_ms_(-1),
      payload_type_(0),
      missing_frame_(false),
      codec_(kVideoCodecUnknown) {
  ClearCodecSpecific(&codec_specific_info_);
  _buffer = nullptr;
  _size = 0;
  _length = 0;
  if (image._buffer != nullptr && image._length > 0) {
    _buffer = new uint8_t[image._length];
    memcpy(_buffer, image._buffer, image._length);
    _size = image._length;
    _length = image._length;
  }
}

VCMEncodedFrame::VCMEncodedFrame(const VCMEncodedFrame& other)
    : EncodedImage(other),
      render_time_ms_(other.render_time_ms_),
      payload_type_(other.payload_type_),
      missing_frame_(other.missing_frame_),
      codec_specific_info_(other.codec_specific_info_),
      codec_(other.codec_) {
  _buffer = nullptr;
  _size = 0;
  if (other._buffer != nullptr && other._size > 0) {
    _buffer = new uint8_t[other._size];
    memcpy(_buffer, other._buffer, other._length);
    _size = other._size;
  }
  fragmentation_.CopyFrom(other.fragmentation_);
}

VCMEncodedFrame::~VCMEncodedFrame() { Free(); }

void VCMEncodedFrame::Free() {
  Reset();
  delete[] _buffer;
  _buffer = nullptr;
  _size = 0;
}

void VCMEncodedFrame::Reset() {
  render_time_ms_ = -1;
  _timeStamp = 0;
  payload_type_ = 0;
  _frameType = kDeltaFrame;
  _encodedWidth = 0;
  _encodedHeight = 0;
  _completeFrame = false;
  missing_frame_ = false;
  _length = 0;
  ClearCodecSpecific(&codec_specific_info_);
  codec_ = kVideoCodecUnknown;
}

int32_t VCMEncodedFrame::VerifyAndAllocate(uint32_t size) {
  if (size <= _size) return 0;
  uint8_t* new_buffer = new (std::nothrow) uint8_t[size];
  if (new_buffer == nullptr) return -1;
  if (_buffer != nullptr) {
    memcpy(new_buffer, _buffer, _size);
    delete[] _buffer;
  }
  _buffer = new_buffer;
  _size = size;
  return 0;
}

const RTPFragmentationHeader* VCMEncodedFrame::FragmentationHeader() const {
  return &fragmentation_;
}

void VCMEncodedFrame::CopyCodecSpecific(const RTPVideoHeader* header) {
  if (header == nullptr) return;
  switch (header->codec) {
    case kRtpVideoH264: {
      CodecSpecificInfoH264& h264 = codec_specific_info_.codecSpecific.H264;
      h264.flags[0] = header->h264.flags[0];
      h264.flags[1] = header->h264.flags[1];
      h264.value = header->h264.value;
      h264.frameNumber = header->h264.frameNumber;
      codec_specific_info_.codecType = kVideoCodecH264;
      return;
    }
    case kRtpVideoVp8: {
      CodecSpecificInfoVP8& vp8 = codec_specific_info_.codecSpecific.VP8;
      if (codec_specific_info_.codecType != kVideoCodecVP8) {
        vp8.pictureId = -1;
        vp8.temporalIdx = 0;
        vp8.layerSync = false;
        vp8.keyIdx = -1;
        codec_specific_info_.codecType = kVideoCodecVP8;
      }
      vp8.nonReference = header->vp8.nonReference;
      if (static_cast<uint16_t>(header->vp8.pictureId) != 0xFFFF)
        vp8.pictureId = header->vp8.pictureId;
      if (header->vp8.temporalIdx != 0xFF) {
        vp8.temporalIdx = header->vp8.temporalIdx;
        vp8.layerSync = header->vp8.layerSync;
      }
      if (header->vp8.keyIdx != -1) vp8.keyIdx = static_cast<int8_t>(header->vp8.keyIdx);
      return;
    }
    default:
      codec_specific_info_.codecType = kVideoCodecUnknown;
      return;
  }
}

void VCMEncodedFrame::SetE264FrameNum(const RTPVideoHeader* header) {
  if (header == nullptr || header->codec != kRtpVideoH264) return;
  codec_specific_info_.codecSpecific.H264.frameNumber = header->h264.frameNumber;
}

void VCMEncodedFrame::SetE264Info(uint32_t order_value, uint32_t reorder_depth, bool restart) {
  codec_specific_info_.codecType = kVideoCodecH264;
  codec_specific_info_.codecSpecific.H264.orderValue = order_value;
  codec_specific_info_.codecSpecific.H264.reorderDepth = reorder_depth;
  codec_specific_info_.codecSpecific.H264.restart = restart;
}

VideoFrameType VCMEncodedFrame::ConvertFrameType(enum FrameType frame_type) {
  return ConvertFrameTypeToVideoFrameType(frame_type);
}

enum FrameType VCMEncodedFrame::ConvertFrameType(VideoFrameType frame_type) {
  return ConvertVideoFrameTypeToFrameType(frame_type);
}

void VCMEncodedFrame::ConvertFrameTypes(const std::vector<enum FrameType>& frame_types,
                                        std::vector<VideoFrameType>* video_frame_types) {
  video_frame_types->clear();
  for (enum FrameType type : frame_types) video_frame_types->push_back(ConvertFrameType(type));
}

}  // namespace TavixRTC
