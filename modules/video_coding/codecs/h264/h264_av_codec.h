// The software H.264 adapters: AVEncoder drives the encoder table of
// video_codecs (resolution ladder, back-channel feedback, SEI insertion and
// NAL fragmentation); AVDecoder drives the decoder table and shows intact
// pictures only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/video_coding/video_codec_interface.h"
#include "video_codecs/h264dec/h264_decoder.h"
#include "video_codecs/h264enc/h264_encoder.h"

// Declared at global scope because the parser lies outside TavixRTC. AVEncoder owns it through a
// unique_ptr, so its constructor and destructor have to be defined where the full type is known.
class ParserH264;

namespace TavixRTC {

class Config;

// The encoder table in the order the adapter fills it.
struct AvcEncoderFunctions {
  // Gives the handle that the other entries take as their first argument, until releaseAvcEncoder
  // ends it.
  AvcEncHandle* (*initAvcEncoder)(ConfigEncoder*);
  int32_t (*encodeOneAvcFrame)(AvcEncHandle*, Image*, uint8_t*, int32_t, uint64_t);
  int32_t (*releaseAvcEncoder)(AvcEncHandle*);
  int32_t (*setAvcEncComplexity)(AvcEncHandle*, int32_t);
  int32_t (*setAvcEncHeaderInfo)(AvcEncHandle*, const HeaderInfo*);
  int32_t (*setAvcEncFeedbackInfo)(AvcEncHandle*, const FeedbackPicInfo*, int32_t, int32_t,
                                   int32_t);
  int32_t (*setAvcEncSpsId)(AvcEncHandle*, int32_t);
  int32_t (*setAvcEncResizeInfo)(AvcEncHandle*, const ResizeInfo*);
  int32_t (*setAvcEncUniqueFrameIdx)(AvcEncHandle*, int32_t);
  int32_t (*setAvcEncKeyFrameInterval)(AvcEncHandle*, int32_t);
  int32_t (*setAvcEncRcParameters)(AvcEncHandle*, int32_t, int32_t);
  int32_t (*setAvcEncResizeForce)(AvcEncHandle*, int32_t);
  int32_t (*getAvcEncResizeInfo)(AvcEncHandle*, ResizeInfo*);
  int32_t (*getAvcEncUniqueFrameIdx)(AvcEncHandle*);
  int32_t (*getAvcEncFrameType)(AvcEncHandle*);
  int32_t (*getAvcEncConnectionState)(AvcEncHandle*);
  int32_t (*getAvcEncQp)(AvcEncHandle*);
  int32_t (*getAvcEncQpStatics)(AvcEncHandle*);
  int32_t (*getAvcEncResizeRequest)(AvcEncHandle*);
};

struct AvcDecoderFunctions {
  // Takes no settings, unlike its encoder counterpart, so picture size and the like can reach the
  // decoder only with the stream bytes.
  AvcDecHandle* (*initAvcDecoder)();
  int32_t (*decodeOneAvcFrame)(AvcDecHandle*, const uint8_t*, int32_t, Image*);
  int32_t (*releaseAvcDecoder)(AvcDecHandle*);
};

struct LadderLevel {
  int width;
  int height;
  int sps_id;
  int low_kbps;
  int high_kbps;
};

// The resolution ladder of a picture size at a frame rate.
std::vector<LadderLevel> BuildResolutionLadder(int width, int height, int frame_rate);

// One instance serves one stream. H264HardwareEncoder makes two, and its ResetEncoder sets the
// order of calls for a restart: Release, InitEncode, the callback, the listener, the BcManager.
// Release must therefore leave the object fit for another InitEncode, and these pointers are
// handed in anew each time.
class AVEncoder : public VideoEncoder {
 public:
  AVEncoder(const Config* config, int stream_index);
  ~AVEncoder() override;

  int32_t InitEncode(const VideoCodec* codec, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                 const std::vector<VideoFrameType>* frame_types) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  // Loss, round trip time and the rates of SetRates are accepted without effect; 0 keeps callers
  // that forward them, such as H264HardwareEncoder, from seeing an error.
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }
  int32_t SetFrameRateToEncoder(uint32_t frame_rate) override;
  int32_t SetCodecApplicationMode(int mode) override;
  int32_t SetCodecSEIInformation(const char* data, int length) override;
  int32_t Set264spspps(const uint8_t* data, int length) override;
  int32_t CodecConfigParameters(uint8_t*, int32_t) override { return 0; }
  // Keeps a bare pointer, as SetGlobalBcManager does: the target is not owned and has to stay
  // valid while the encoder may use it.
  void SetListener(VideoQualityListener* listener) override { listener_ = listener; }
  int32_t GetEncoderStatistics(EncoderStats* stats) override;
  void SetGlobalBcManager(BcManager* bc) override { bc_ = bc; }
  void SetParasFromVNM(BcManager::EncodeParameters& params) override;
  // H264HardwareEncoder reads this from the encoder it stops and sets it in the one it starts, so
  // the frame count runs on across a change between software and hardware.
  int GetUniqueFrameIdx() override { return unique_frame_index_; }
  void SetUniqueFrameIdx(int index) override { unique_frame_index_ = index; }

  // Read-outs for tests.
  const ConfigEncoder& config_record() const { return record_; }
  const std::vector<LadderLevel>& ladder() const { return ladder_; }
  int ladder_base() const { return base_; }
  int ladder_step() const { return step_; }
  int feedback_count() const { return feedback_.i_count; }
  const FeedbackPicInfo& feedback() const { return feedback_; }
  // More than a read-out: it runs the private method itself, with any change of state that brings.
  int notify_resize_for_test(int request) { return NotifyVideoFrameResize(request); }

 private:
  int OpenEncoder();
  void ApplyProfileRules();
  int ResizeDecision(const I420VideoFrame& frame);
  int NotifyVideoFrameResize(int request);
  int Deliver(const I420VideoFrame& frame, int bytes, int frame_type);

  const Config* config_;
  // Fixed for life: H264HardwareEncoder::Create passes 0 for the main stream and 1 for the low
  // one.
  const int stream_index_;
  bool initialized_ = false;
  VideoCodec codec_{};
  ConfigEncoder record_{};
  AvcEncoderFunctions functions_;
  // A bare handle that no member's destructor frees; it has to go back through functions_ before
  // it is dropped or replaced.
  AvcEncHandle* handle_ = nullptr;
  EncodedImageCallback* callback_ = nullptr;
  VideoQualityListener* listener_ = nullptr;
  BcManager* bc_ = nullptr;
  std::unique_ptr<ParserH264> parser_;
  EncodedImage image_;
  std::vector<uint8_t> image_buffer_;
  std::vector<uint8_t> raw_buffer_;
  std::vector<char> pending_sei_;
  std::vector<LadderLevel> ladder_;
  int base_ = 0;
  int step_ = 0;
  FeedbackPicInfo feedback_{};
  int feedback_values_[2] = {0, 0};
  int target_kbps_ = 0;
  int connection_state_ = 0;
  int unique_frame_index_ = -1;
  uint32_t frame_rate_ = 15;
  int application_code_ = 512;
  // Statistics since the last read.
  int calls_ = 0;
  int encoded_ = 0;
  int skipped_ = 0;
  int skipped_after_resize_ = 0;
  int qp_total_ = 0;
  int time_total_ = 0;
  int time_min_ = 0;
  int time_max_ = 0;
};

class AVDecoder : public VideoDecoder {
 public:
  AVDecoder();
  ~AVDecoder() override;

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation, const CodecSpecificInfo* info,
                 int64_t render_time_ms) override;
  // Only stores the pointer, which is not owned, so no decoder handle is needed yet.
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override;
  int32_t Reset() override;
  int32_t SetCodecConfigParameters(const uint8_t*, int32_t) override { return 0; }
  void SetUid(unsigned int uid) override { uid_ = uid; }
  void RegisterBcManager(BcManager* bc) override { bc_ = bc; }
  int GetDecodeTimeMs() override;
  bool GetIsHardware() override { return false; }

 private:
  I420VideoFrame frame_;
  VideoCodec settings_{};
  bool initialized_ = false;
  DecodedImageCallback* callback_ = nullptr;
  AvcDecoderFunctions functions_;
  AvcDecHandle* handle_ = nullptr;
  unsigned int uid_ = 0;
  BcManager* bc_ = nullptr;
  int decode_time_ms_ = 0;
  int32_t cores_ = 1;
  // Time stamp and rotation of the units still inside the decoder: with
  // reordering a picture comes out for an earlier unit than the one given.
  struct UnitInfo {
    uint32_t timestamp;
    int rotation;
  };
  // Used as a ring, unit 70 takes the place of unit 6, so an entry holds good only until 64 more
  // units have been given.
  static constexpr int kUnitRing = 64;
  UnitInfo units_[kUnitRing] = {};
  // A 64-bit count, so it does not wrap within any real session and can name both the unit and,
  // modulo kUnitRing, its slot.
  int64_t units_given_ = 0;
};

VideoDecoder* CreateAVDecoder();

}  // namespace TavixRTC
