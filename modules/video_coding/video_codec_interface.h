// The shared vocabulary of video coding: codec settings, encoded frames,
// per-frame codec information and the encoder and decoder interfaces.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "common_video/i420_video_frame.h"

namespace TavixRTC {

class Config;

enum VideoCodecType {
  kVideoCodecVP8 = 0,
  kVideoCodecH264 = 1,
  kVideoCodecGeneric = 5,
  kVideoCodecUnknown = 6,
};

constexpr int kPayloadNameSize = 32;
constexpr int kMaxSimulcastStreams = 4;

// Results of encoders and decoders.
constexpr int32_t VIDEO_CODEC_OK = 0;
constexpr int32_t VIDEO_CODEC_ERROR = -1;
constexpr int32_t VIDEO_CODEC_CONVERSION_FAILED = -3;
constexpr int32_t VIDEO_CODEC_ERR_PARAMETER = -4;
constexpr int32_t VIDEO_CODEC_ERR_SIZE = -5;
constexpr int32_t VIDEO_CODEC_UNINITIALIZED = -7;

struct VideoCodecVP8 {
  bool pictureLossIndicationOn;
  bool feedbackModeOn;
  int complexity;
  int resilience;
  uint8_t numberOfTemporalLayers;
  bool denoisingOn;
  bool errorConcealmentOn;
  bool automaticResizeOn;
  bool frameDroppingOn;
  int keyFrameInterval;
};

struct VideoCodecH264 {
  int profile;
  bool frameDroppingOn;
  int keyFrameInterval;
  const uint8_t* spsData;
  size_t spsLen;
  const uint8_t* ppsData;
  size_t ppsLen;
};

union VideoCodecUnion {
  VideoCodecVP8 VP8;
  VideoCodecH264 H264;
};

struct SimulcastStream {
  unsigned short width;
  unsigned short height;
  unsigned char numberOfTemporalLayers;
  unsigned int maxBitrate;  // kbit/s
  unsigned int targetBitrate;
  unsigned int minBitrate;
  unsigned int qpMax;
};

// A flat record: copied and compared whole, so it is zeroed before use.
struct VideoCodec {
  uint32_t codecType;
  char plName[kPayloadNameSize];
  uint8_t plType;
  uint16_t width;
  uint16_t height;
  uint32_t startBitrate;  // kbit/s
  uint32_t maxBitrate;    // kbit/s; 0 derives it from the picture size
  uint32_t minBitrate;
  uint8_t maxFramerate;
  VideoCodecUnion codecSpecific;
  uint32_t qpMax;
  uint8_t numberOfSimulcastStreams;
  SimulcastStream simulcastStream[kMaxSimulcastStreams];
  uint32_t mode;
  uint8_t useHardware;
  uint8_t registrationMark;  // cleared by every send-codec registration
  uint16_t lowStreamWidth;
  uint16_t lowStreamHeight;
  uint16_t lowStreamFramerate;
  uint32_t lowStreamBitrate;
  const Config* extra_options;
};

struct EncodedImage {
  uint32_t _encodedWidth = 0;
  uint32_t _encodedHeight = 0;
  uint32_t _timeStamp = 0;
  int64_t ntp_time_ms_ = 0;
  int64_t capture_time_ms_ = 0;
  VideoFrameType _frameType = kDeltaFrame;
  uint8_t* _buffer = nullptr;
  uint32_t _length = 0;
  uint32_t _size = 0;
  bool _completeFrame = false;
  int rotation_ = 0;
};

struct EncoderStats {
  int32_t reserved0 = 0;
  int32_t reserved1 = 0;
  int32_t avg_qp = 0;
  int32_t avg_target_kbps = 0;
  int32_t encode_time_total_ms = 0;
  int32_t encode_time_min_ms = 0;
  int32_t encode_time_max_ms = 0;
  int32_t input_frames = 0;
  int32_t encoded_frames = 0;
  int32_t encode_failures = 0;
  int32_t skipped_frames = 0;
  int32_t reserved2 = 0;
  int32_t reserved3 = 0;
  int32_t max_encode_gap_ms = 0;
};

struct CodecSpecificInfoVP8 {
  bool hasReceivedSLI;
  uint8_t pictureIdSLI;
  bool hasReceivedRPSI;
  uint64_t pictureIdRPSI;
  int16_t pictureId;  // negative: none
  bool nonReference;
  uint8_t simulcastIdx;
  uint8_t temporalIdx;
  bool layerSync;
  int tl0PicIdx;  // negative: none
  int8_t keyIdx;  // negative: none
};

struct CodecSpecificInfoGeneric {
  uint8_t simulcast_idx;
};

// What the receive side knows of an H.264 frame: the packet header's fields
// and, from the bit-stream parser, the picture's display order value, its
// stream's reorder depth and whether it starts a new display sequence.
struct CodecSpecificInfoH264 {
  uint8_t flags[2];
  uint32_t value;
  uint32_t frameNumber;
  uint32_t orderValue;
  uint32_t reorderDepth;
  bool restart;
};

union CodecSpecificInfoUnion {
  CodecSpecificInfoGeneric generic;
  CodecSpecificInfoVP8 VP8;
  CodecSpecificInfoH264 H264;
};

struct CodecSpecificInfo {
  uint32_t codecType;
  CodecSpecificInfoUnion codecSpecific;
};

// Frame-type conversions between the encoders' and the module's view.
FrameType ConvertVideoFrameTypeToFrameType(VideoFrameType type);
VideoFrameType ConvertFrameTypeToVideoFrameType(FrameType type);
std::vector<VideoFrameType> ConvertFrameTypesToVideoFrameTypes(
    const std::vector<FrameType>& types);

// The encoders' output.
class EncodedImageCallback {
 public:
  virtual ~EncodedImageCallback() {}
  virtual int32_t Encoded(EncodedImage& encoded_image,
                          const CodecSpecificInfo* codec_specific_info,
                          const RTPFragmentationHeader* fragmentation,
                          unsigned int unique_frame_index, int stream_index) = 0;
  virtual int32_t EncodeSEI(char** data, int* length) = 0;
};

class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() {}
  virtual int32_t Decoded(unsigned int uid, I420VideoFrame& decoded_image) = 0;
  virtual int32_t ReceivedDecodedReferenceFrame(uint64_t /*picture_id*/) { return -1; }
  virtual int32_t ReceivedDecodedFrame(uint64_t /*picture_id*/) { return -1; }
};

class VideoQualityListener {
 public:
  virtual ~VideoQualityListener() {}
  virtual void onLocalVideoQualityStat(int quality) = 0;
  virtual void onRequestVideoFrameResize(int width, int height) = 0;
  virtual void onReportVideoFile() = 0;
  virtual void onParserStat(unsigned int uid, bool ok) = 0;
  virtual void onDecoderStat(unsigned int uid, bool ok, unsigned int value, int code,
                             bool flag) = 0;
  virtual void onDecoderIn(unsigned int uid) = 0;
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() {}
  virtual int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                             uint32_t max_payload_size) = 0;
  virtual int32_t SwitchSWHWEncoder(bool /*to_hardware*/, unsigned int /*value*/) { return 0; }
  virtual int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                         const std::vector<VideoFrameType>* frame_types) = 0;
  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t SetChannelParameters(uint32_t packet_loss, int rtt) = 0;
  virtual int32_t SetRates(uint32_t new_bitrate_kbit, uint32_t frame_rate) = 0;
  virtual int32_t SetFrameRateToEncoder(uint32_t frame_rate) = 0;
  virtual int32_t SetCodecApplicationMode(int mode) = 0;
  virtual int32_t SetCodecSEIInformation(const char* data, int length) = 0;
  virtual int32_t Set264spspps(const uint8_t* /*data*/, int /*length*/) { return -1; }
  virtual int32_t SetPeriodicKeyFrames(bool /*enable*/) { return -1; }
  virtual int32_t CodecConfigParameters(uint8_t* /*buffer*/, int32_t /*size*/) { return -1; }
  virtual void SetListener(VideoQualityListener* /*listener*/) {}
  virtual void StartVideoFile(const char* /*file_name*/) {}
  virtual void StopVideoFile() {}
  virtual void RegisterBcManager(unsigned int /*uid*/, BcManager* /*bc*/) {}
  virtual void DeRegisterBcManager() {}
  virtual void DeRegisterBcManager(unsigned int /*uid*/) {}
  virtual void ForceQuickEncKeyFrame(bool /*enable*/) {}
  virtual int32_t GetEncoderStatistics(EncoderStats* /*stats*/) { return 0; }
  virtual void SetGlobalBcManager(BcManager* /*bc*/) {}
  virtual void SetParasFromVNM(BcManager::EncodeParameters& /*params*/) {}
  virtual int GetUniqueFrameIdx() { return 0; }
  virtual void SetUniqueFrameIdx(int /*index*/) {}
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() {}
  virtual int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) = 0;
  virtual int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                         const RTPFragmentationHeader* fragmentation,
                         const CodecSpecificInfo* codec_specific_info,
                         int64_t render_time_ms) = 0;
  virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t Reset() = 0;
  virtual int32_t SetCodecConfigParameters(const uint8_t* /*buffer*/, int32_t /*size*/) {
    return -1;
  }
  virtual VideoDecoder* Copy() { return nullptr; }
  virtual void SetUid(unsigned int uid) = 0;
  virtual void RegisterBcManager(BcManager* bc) = 0;
  virtual void FlushRemainmingFrames() {}
  virtual int GetDecodeTimeMs() { return 0; }
  virtual bool GetIsHardware() { return false; }
};

}  // namespace TavixRTC
