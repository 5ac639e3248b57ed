/*
 * Wraps the AVC library behind the engine's H.264 encoder and decoder interfaces. InitEncode only
 * fills record_ and the resolution ladder; the library handle is opened later, by Encode or
 * Set264spspps, and made again when a frame arrives in the size of a new rung. Encode gives the
 * library its feedback, bitrate and frame number, and a non-empty result goes to Deliver, which
 * packs it and calls the callback. The current rung is base_ + step_, shared by the resize
 * methods. The decoder takes complete frames and traces a picture back to the unit it came from.
 */
#include "modules/video_coding/codecs/h264/h264_av_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/video_coding/codecs/h264/h264_encoded_output.h"
#include "modules/video_coding/h264/parser_h264.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/tick_time.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

constexpr int kSmallPicture = 57600;
// Rungs are numbered 0 to 13 and the number doubles as the SPS id, so 20, used for stream 1 in
// OpenEncoder, cannot collide with a rung.
constexpr int kMaxLadderLevels = 14;

// Null when there is no configuration or no context; callers then keep their defaults.
tavix::media::MediaEngineParameterCollection* Parameters(const Config* config) {
  if (config == nullptr || config->Context() == nullptr) return nullptr;
  return config->Context()->parameter_collection();
}

// The initialiser is positional: the order here must match the order of the fields in
// AvcEncoderFunctions.
AvcEncoderFunctions LibraryEncoder() {
  return AvcEncoderFunctions{
      initAvcEncoder,          encodeOneAvcFrame,        releaseAvcEncoder,
      setAvcEncComplexity,     setAvcEncHeaderInfo,      setAvcEncFeedbackInfo,
      setAvcEncSpsId,          setAvcEncResizeInfo,      setAvcEncUniqueFrameIdx,
      setAvcEncKeyFrameInterval, setAvcEncRcParameters,  setAvcEncResizeForce,
      getAvcEncResizeInfo,     getAvcEncUniqueFrameIdx,  getAvcEncFrameType,
      getAvcEncConnectionState, getAvcEncQp,             getAvcEncQpStatics,
      getAvcEncResizeRequest};
}

}  // namespace

// Rung 0 is the configured size and each further rung has about half the pixels, with the bitrate
// range (kbit/s) that suits it. The result is empty for a zero size or when the first rung is
// already under 64 in one dimension, so callers must check before indexing.
std::vector<LadderLevel> BuildResolutionLadder(int width, int height, int frame_rate) {
  std::vector<LadderLevel> ladder;
  if (width <= 0 || height <= 0) return ladder;
  float w = static_cast<float>(width);
  const float ratio = static_cast<float>(height) / static_cast<float>(width);
  int lw = width, lh = height;
  for (int k = 0; k < kMaxLadderLevels; ++k) {
    if (k > 0) {
      // w stays unrounded from rung to rung so that rounding errors do not add up. The width is
      // then rounded to a multiple of 4 and the height down to an even number: 640x360 gives w =
      // 452.55, so 452x254, and the next rung is 320x180.
      w *= 0.70711f;
      lw = (static_cast<int>(w) + 2) & ~3;
      lh = static_cast<int>(lw * ratio) & ~1;
    }
    if (lw < 64 || lh < 64) break;
    double pixels = static_cast<double>(lw) * lh / 640.0 / 360.0;
    // frame_rate / 15 is an integer division, so the rate counts in steps of 15. For 640x360, 15
    // to 29 frames/s give 200 to 600 kbit/s and 30 frames/s give 303 to 909; below 15 the factor
    // is 0 and so is the range, which ResizeDecision checks for.
    int low = static_cast<int>(std::pow(pixels, 0.75) *
                               std::pow(static_cast<double>(frame_rate / 15), 0.6) * 200.0);
    ladder.push_back(LadderLevel{lw, lh, k, low, 3 * low});
  }
  return ladder;
}

AVEncoder::AVEncoder(const Config* config, int stream_index)
    : config_(config), stream_index_(stream_index), functions_(LibraryEncoder()),
      parser_(new ParserH264) {}

AVEncoder::~AVEncoder() { Release(); }

int32_t AVEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return 0;
}

// Can be called repeatedly, as InitEncode and the destructor do. The image pointer is cleared
// because it points into image_buffer_; the callback and application_code_ survive for the next
// InitEncode.
int32_t AVEncoder::Release() {
  if (handle_ != nullptr) functions_.releaseAvcEncoder(handle_);
  handle_ = nullptr;
  image_buffer_.clear();
  raw_buffer_.clear();
  image_._buffer = nullptr;
  initialized_ = false;
  return 0;
}

// Starts from a released state and rebuilds every setting, but opens no library handle, so
// settings made between this call and the first Encode still reach the encoder. A zero width or
// height fails after the old encoder is gone and leaves the object uninitialised.
int32_t AVEncoder::InitEncode(const VideoCodec* codec, int32_t, uint32_t) {
  if (codec == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "%s Bad parameters", "InitEncode");
    return VIDEO_CODEC_ERR_PARAMETER;
  }
  int32_t released = Release();
  if (released < 0) return released;
  codec_ = *codec;
  if (codec_.width == 0 || codec_.height == 0) return VIDEO_CODEC_ERR_PARAMETER;
  const auto* p = Parameters(config_);
  int engine_mode = p != nullptr ? p->engine_mode() : 0;
  // 320x180 is exactly 57600 pixels and still counts as small, which selects the lower QP
  // thresholds below.
  bool small = static_cast<int>(codec_.width) * codec_.height <= kSmallPicture;
  record_ = ConfigEncoder{};
  // Mode 1 is the one that exchanges feedback with the library in Encode. Only stream 0 can have
  // it, and engine mode 1 turns it off unless g_tv_fec is set.
  record_.i_mode = stream_index_ == 0 && (engine_mode != 1 || g_tv_fec != 0) ? 1 : 0;
  record_.usage = record_.i_mode == 1 ? 256 : 257;
  // record_ was just reset, so a mode chosen earlier through SetCodecApplicationMode is put back
  // from application_code_.
  record_.i_application = application_code_;
  record_.i_resize_mode = 768;
  record_.i_pre_denoise = 1536;
  record_.i_max_bitrate = static_cast<int32_t>(codec_.maxBitrate);
  record_.i_pic_width = codec_.width;
  record_.i_pic_height = codec_.height;
  // A missing frame rate becomes 15, which also keeps the ladder's bitrate ranges above zero.
  record_.f_fps_max = codec_.maxFramerate > 0 ? codec_.maxFramerate : 15;
  record_.f_fps_floor = 1.0f;
  record_.i_max_qp = static_cast<int32_t>(codec_.qpMax);
  record_.i_min_qp = 10;
  const int32_t thresholds_small[4] = {22, 24, 30, 32}, thresholds[4] = {25, 29, 35, 39};
  std::memcpy(record_.i_qp_threshold, small ? thresholds_small : thresholds,
              sizeof record_.i_qp_threshold);
  record_.i_resize_qp = small ? 37 : 43;
  frame_rate_ = static_cast<uint32_t>(record_.f_fps_max);
  ladder_ = BuildResolutionLadder(codec_.width, codec_.height, static_cast<int>(frame_rate_));
  base_ = step_ = 0;
  size_t pixels = static_cast<size_t>(codec_.width) * codec_.height;
  // Room for one I420 picture: 640x360 gives 345600 bytes. Encode passes this size to the library
  // as the output limit.
  raw_buffer_.assign(pixels * 3 / 2, 0);
  image_buffer_.assign(pixels * 3 / 2 + 4, 0);
  target_kbps_ = static_cast<int>(codec_.startBitrate);
  feedback_ = FeedbackPicInfo{};
  initialized_ = true;
  return VIDEO_CODEC_OK;
}

// Turns i_mode, i_application and i_resize_mode into the dependent fields of record_. It runs at
// each opening on the same record, so its result must not depend on how often it has run.
void AVEncoder::ApplyProfileRules() {
  ConfigEncoder& r = record_;
  if (r.i_mode == 0) {
    r.i_resize_mode = 768;
    r.i_pre_denoise = 1537;
    r.b_frame_skip = r.b_resize = 0;
    r.f_fps_floor = r.f_fps_max;
    r.i_frame_skip_max = 0;
  } else {
    // In mode 1 the default 768 becomes 771, which sends the record into the first branch below.
    if (r.i_resize_mode == 768) r.i_resize_mode = 771;
    r.i_pre_denoise = 1537;
  }
  // Comes after the i_mode rules and overrides them: application 513 gets frame skipping and
  // resizing even in mode 0.
  if (r.i_application == 513 || r.i_resize_mode == 771) {
    r.i_resize_mode = 771;
    r.i_pre_denoise = 1536;
    r.b_frame_skip = r.b_resize = 1;
    // Replaces the maximum taken from the codec settings: 39 + 6 = 45, or 32 + 6 = 38 for a small
    // picture.
    r.i_max_qp = r.i_qp_threshold[3] + 6;
    // Both formulas give 9 at 15 frames/s, so the floor has no jump there; 30 frames/s give 15 and
    // 10 give 6.
    r.f_fps_floor = r.f_fps_max > 15 ? (r.f_fps_max - 15) * 0.4f + 9 : r.f_fps_max * 0.6f;
    r.i_frame_skip_max = 1;
  } else if (r.i_resize_mode == 768) {
    r.b_frame_skip = r.b_resize = 0;
  } else if (r.i_resize_mode == 769) {
    r.b_frame_skip = 1;
    r.b_resize = 0;
    r.i_max_qp = r.i_qp_threshold[2] + 3;
    r.f_fps_floor = 2.0f;
    r.i_frame_skip_max = 2;
  } else if (r.i_resize_mode == 770) {
    r.b_frame_skip = 0;
    r.b_resize = 1;
    r.i_max_qp = r.i_resize_qp + 6;
    r.f_fps_floor = r.f_fps_max;
    r.i_frame_skip_max = 0;
  }
}

// Makes the library encoder from record_, replacing an open one. On failure handle_ stays null, so
// the next Encode tries again.
int AVEncoder::OpenEncoder() {
  parser_->ReinitParser();
  // The resize state is read before the old handle is released and set on the new one, so the
  // bitrate averages ResizeDecision relies on outlast a change of size. A first opening passes
  // zeros.
  ResizeInfo saved{0, 0};
  if (handle_ != nullptr) {
    functions_.getAvcEncResizeInfo(handle_, &saved);
    functions_.releaseAvcEncoder(handle_);
    handle_ = nullptr;
  }
  auto* p = Parameters(config_);
  int content = 0;
  // The content parameter is read at each opening and overrides the application mode; values other
  // than 1 and 2 leave it alone. It must be applied before ApplyProfileRules, which depends on it.
  if (p != nullptr && p->GetInt("che.video.video_content", &content)) {
    if (content == 1) {
      Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "Set movie encoding mode.");
      record_.i_application = 514;
    } else if (content == 2) {
      record_.i_application = 513;
    }
  }
  ApplyProfileRules();
  handle_ = functions_.initAvcEncoder(&record_);
  if (handle_ == nullptr) return -1;
  functions_.setAvcEncResizeInfo(handle_, &saved);
  if (record_.usage != 256)
    functions_.setAvcEncKeyFrameInterval(handle_, stream_index_ == 1 ? 1 : 2);
  // With an empty ladder the level is -1 and the SPS id falls back to 0. Otherwise each rung has
  // its own id, so pictures of different sizes do not share an SPS id.
  int level = std::min<int>(base_ + step_, static_cast<int>(ladder_.size()) - 1);
  functions_.setAvcEncSpsId(handle_, stream_index_ == 1 ? 20 : (level >= 0 ? ladder_[level].sps_id : 0));
  functions_.setAvcEncComplexity(handle_, 1027);
  if (record_.i_pic_width * record_.i_pic_height < kSmallPicture)
    functions_.setAvcEncComplexity(handle_, 1027);
  return 0;
}

// Only stored here; the next Encode hands it to the library. The ladder keeps the ranges computed
// for the rate given to InitEncode.
int32_t AVEncoder::SetFrameRateToEncoder(uint32_t frame_rate) {
  if (!initialized_) return VIDEO_CODEC_UNINITIALIZED;
  frame_rate_ = frame_rate;
  return VIDEO_CODEC_OK;
}

// Kept twice: application_code_ for the next InitEncode, record_ for the next opening. A handle
// that is already open does not change, and other modes are accepted without effect.
int32_t AVEncoder::SetCodecApplicationMode(int mode) {
  if (mode == 2048 || mode == 2049) {
    application_code_ = 513;
    record_.i_application = 513;
  }
  return VIDEO_CODEC_OK;
}

// Null or empty text counts as success and leaves the earlier text in place; text over the limit
// is refused whole, not cut.
int32_t AVEncoder::SetCodecSEIInformation(const char* data, int length) {
  if (data == nullptr || length <= 0) return VIDEO_CODEC_OK;
  if (length > kMaxSeiTextBytes) return VIDEO_CODEC_ERROR;
  parser_->SetMmString(data, static_cast<unsigned>(length));
  return VIDEO_CODEC_OK;
}

int32_t AVEncoder::Set264spspps(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return -1;
  if (!parser_->DeriveH264Parameter(data, static_cast<unsigned>(length))) return -1;
  if (handle_ == nullptr && OpenEncoder() != 0) return -1;
  HeaderInfo header;
  for (int i = 0; i < 61; ++i) header.field[i] = static_cast<int32_t>(parser_->encoder_header[i]);
  return functions_.setAvcEncHeaderInfo(handle_, &header) == 0 ? 0 : -1;
}

// Takes the back channel's values for stream 0; they reach the library with the next Encode.
// frame_idx holds at most 32 entries, oldest first.
void AVEncoder::SetParasFromVNM(BcManager::EncodeParameters& params) {
  if (stream_index_ != 0) return;
  target_kbps_ = params.target_bitrate;
  feedback_values_[0] = params.loss_class;
  feedback_values_[1] = params.connected;
  // A count from the back channel: never negative, at most the 32 entries.
  int n = std::max(0, std::min(params.good_picture_count, BcManager::kMaxGoodPictures));
  const int32_t* entries = params.good_pictures;
  int have = feedback_.i_count;
  if (have + n <= 32) {
    for (int i = 0; i < n; ++i) feedback_.frame_idx[have + i] = static_cast<uint32_t>(entries[i]);
    feedback_.i_count = have + n;
  } else {
    // The new entries end at the 32nd slot; older ones make room.
    int keep = 32 - n;
    // With 30 entries held and 5 new ones, keep is 27: entries 3 to 29 move to the front and the
    // new ones fill slots 27 to 31. The ranges can overlap, hence memmove.
    std::memmove(feedback_.frame_idx, feedback_.frame_idx + (have - keep),
                 sizeof(uint32_t) * keep);
    for (int i = 0; i < n; ++i) feedback_.frame_idx[keep + i] = static_cast<uint32_t>(entries[i]);
    feedback_.i_count = 32;
  }
}

// Asks the listener for the neighbouring rung: request 1 goes one smaller, 2 one larger. step_
// stays between 0 and 2, so at most two rungs below base_ are reachable until ResizeDecision moves
// base_.
int AVEncoder::NotifyVideoFrameResize(int request) {
  if (request > 2 || request < 0) return -1;
  if (listener_ == nullptr) return -1;
  if (request == 0) return 0;
  int level = base_ + step_;
  if (level < 0 || level >= static_cast<int>(ladder_.size())) return 0;
  // While the frames do not yet have the size of the current rung, an earlier request is still
  // open; a further one would move step_ ahead of the source.
  if (codec_.width != ladder_[level].width || codec_.height != ladder_[level].height) return 0;
  if (request == 2 && step_ > 0 && level > 0) {
    listener_->onRequestVideoFrameResize(ladder_[level - 1].width, ladder_[level - 1].height);
    --step_;
  } else if (request == 1 && step_ < 2 && level + 1 < static_cast<int>(ladder_.size())) {
    listener_->onRequestVideoFrameResize(ladder_[level + 1].width, ladder_[level + 1].height);
    ++step_;
  }
  return 0;
}

// Follows a change of frame size and then compares the measured bitrate and QP with the range of
// rung base_. Needs an open handle; a negative result makes Encode fail for this frame.
int AVEncoder::ResizeDecision(const I420VideoFrame& frame) {
  int level = base_ + step_;
  if (ladder_.empty() || level >= static_cast<int>(ladder_.size())) return 0;
  if (frame.width() != ladder_[level].width) {
    ++skipped_;
    ++skipped_after_resize_;
  }
  if (frame.width() != codec_.width || frame.height() != codec_.height) {
    codec_.width = static_cast<uint16_t>(frame.width());
    codec_.height = static_cast<uint16_t>(frame.height());
    // Only the size of the current rung is accepted. codec_ has already taken the new size, while
    // record_ still describes the open encoder.
    if (frame.width() != ladder_[level].width || frame.height() != ladder_[level].height) return -1;
    record_.i_pic_width = frame.width();
    record_.i_pic_height = frame.height();
    size_t pixels = static_cast<size_t>(frame.width()) * frame.height();
    raw_buffer_.assign(pixels * 3 / 2, 0);
    // The library is configured for one size, so a new size needs a new handle, opened after
    // record_ has been updated.
    if (OpenEncoder() != 0) return -1;
  }
  ResizeInfo info{0, 0};
  functions_.getAvcEncResizeInfo(handle_, &info);
  int qp = functions_.getAvcEncQpStatics(handle_);
  const LadderLevel& b = ladder_[base_];
  // Below 15 frames/s every range is 0: every frame would ask for a larger
  // picture, so no resize is decided at all.
  if (b.high_kbps == 0) return 0;
  // Both averages must be above the range, so a short peak is not enough. Alternatively a low QP
  // shows bits to spare: below 22, or below 19 for a small picture, and only while step_ is 0.
  if ((info.f_bitrate_fast > b.high_kbps && info.f_bitrate_slow > b.high_kbps) ||
      (qp < record_.i_qp_threshold[0] - 3 && step_ == 0)) {
    functions_.setAvcEncResizeForce(handle_, 2);
    if (base_ > 0 && step_ != 2) {
      // The sum base_ + step_ is unchanged, so the picture size stays the same. What moves is the
      // window: base 1, step 0 becomes base 0, step 1, and now NotifyVideoFrameResize may go up a
      // rung.
      --base_;
      ++step_;
    }
  } else if (info.f_bitrate_fast < b.low_kbps && info.f_bitrate_slow < b.low_kbps &&
             qp > record_.i_resize_qp - 3) {
    functions_.setAvcEncResizeForce(handle_, 1);
    // The reverse shift: base 0, step 2 becomes base 1, step 1, which leaves room for one more
    // step down.
    if (step_ > 0 && base_ + 1 < static_cast<int>(ladder_.size())) {
      ++base_;
      --step_;
    }
  }
  return 0;
}

// Encodes one frame synchronously; the callback runs inside this call. The handle must exist
// before ResizeDecision queries it, and the size check must follow ResizeDecision because that may
// reopen the encoder with a new size.
int32_t AVEncoder::Encode(const I420VideoFrame& frame, const CodecSpecificInfo*,
                          const std::vector<VideoFrameType>* frame_types) {
  ++calls_;
  if (!initialized_) return VIDEO_CODEC_UNINITIALIZED;
  if (frame.IsZeroSize()) return VIDEO_CODEC_ERR_PARAMETER;
  if (callback_ == nullptr) return VIDEO_CODEC_UNINITIALIZED;
  if (handle_ == nullptr && OpenEncoder() != 0) return VIDEO_CODEC_ERROR;
  VideoFrameType requested =
      frame_types != nullptr && !frame_types->empty() ? (*frame_types)[0] : kDeltaFrame;
  if (stream_index_ == 0 && ResizeDecision(frame) < 0) return VIDEO_CODEC_ERROR;
  // The library reads the configured size: a frame of another size would
  // be read past its planes.
  if (frame.width() != record_.i_pic_width || frame.height() != record_.i_pic_height)
    return VIDEO_CODEC_ERR_SIZE;
  // The picture only points at the frame's planes; nothing is copied. The cast is needed because
  // Image has non-const pointers.
  Image picture{};
  const PlaneType planes[3] = {kYPlane, kUPlane, kVPlane};
  for (int i = 0; i < 3; ++i) {
    picture.plane[i] = const_cast<uint8_t*>(frame.buffer(planes[i]));
    picture.i_stride[i] = frame.stride(planes[i]);
  }
  picture.i_image_width = frame.width();
  picture.i_image_height = frame.height();
  if (record_.i_mode == 1)
    functions_.setAvcEncFeedbackInfo(handle_, &feedback_, feedback_values_[0] + 1,
                                     requested == kKeyFrame ? 1 : 0, connection_state_ == 0);
  functions_.setAvcEncRcParameters(handle_, target_kbps_, static_cast<int32_t>(frame_rate_));
  int64_t start = TickTime::MillisecondTimestamp();
  // The number is proposed before encoding and read back only after success, so a failed call
  // leaves unique_frame_index_ as it was and the next frame proposes the same number.
  functions_.setAvcEncUniqueFrameIdx(handle_, unique_frame_index_ + 1);
  int n = functions_.encodeOneAvcFrame(handle_, &picture, raw_buffer_.data(),
                                       static_cast<int32_t>(raw_buffer_.size()),
                                       static_cast<uint64_t>(start));
  if (n < 0) return VIDEO_CODEC_ERROR;
  unique_frame_index_ = functions_.getAvcEncUniqueFrameIdx(handle_);
  if (stream_index_ == 0) {
    int t = static_cast<int>(TickTime::MillisecondTimestamp() - start);
    time_total_ += t;
    // Zero means no time recorded yet, so the first measured time replaces it.
    time_min_ = time_min_ == 0 ? t : std::min(time_min_, t);
    time_max_ = std::max(time_max_, t);
    int request = functions_.getAvcEncResizeRequest(handle_);
    if (request == 1 || request == 2) NotifyVideoFrameResize(request);
  }
  if (record_.i_mode == 1) {
    connection_state_ = functions_.getAvcEncConnectionState(handle_);
    // The entries have been handed over and must not be reported twice. After a failed encode this
    // line is not reached and they stay for the next frame.
    feedback_.i_count = 0;
  }
  int type = functions_.getAvcEncFrameType(handle_);
  // Zero bytes means the library dropped the frame: that is a success without a callback.
  if (n == 0) {
    if (stream_index_ == 0) ++skipped_;
    return VIDEO_CODEC_OK;
  }
  return Deliver(frame, n, type);
}

// Reports the frame to bc_, packs the raw bytes into image_buffer_ and passes the image to the
// callback. Library frame types 1 and 2 both count as key frames.
int AVEncoder::Deliver(const I420VideoFrame& frame, int bytes, int type) {
  bool key = type == 1 || type == 2;
  if (stream_index_ == 0) {
    qp_total_ += functions_.getAvcEncQp(handle_);
    ++encoded_;
    if (record_.i_mode == 1 && bc_ != nullptr) {
      BcManager::EncodeResult result;
      result.frame_index = static_cast<uint32_t>(unique_frame_index_);
      result.frame_type = key ? kKeyFrame : kDeltaFrame;
      result.connected = connection_state_;
      bc_->OnEncoderStatus(static_cast<unsigned int>(stream_index_), result);
    }
  }
  RTPFragmentationHeader fragmentation;
  unsigned length = WriteEncodedOutput(parser_.get(), callback_, stream_index_ == 0,
                                       raw_buffer_.data(), static_cast<unsigned>(bytes),
                                       static_cast<unsigned>(unique_frame_index_), &image_buffer_,
                                       &fragmentation);
  // Taken after the packing, which receives the buffer by address. The image only borrows
  // image_buffer_, and the next delivered frame is written over it.
  image_._buffer = image_buffer_.data();
  image_._length = length;
  image_._size = static_cast<uint32_t>(image_buffer_.size());
  image_._frameType = key ? kKeyFrame : kDeltaFrame;
  image_._timeStamp = frame.timestamp();
  image_.capture_time_ms_ = frame.render_time_ms();
  image_.rotation_ = frame.get_rotation();
  image_._encodedWidth = static_cast<uint32_t>(frame.width());
  image_._encodedHeight = static_cast<uint32_t>(frame.height());
  image_._completeFrame = true;
  callback_->Encoded(image_, nullptr, &fragmentation, static_cast<unsigned int>(unique_frame_index_),
                     stream_index_);
  return VIDEO_CODEC_OK;
}

// Reading also resets: the figures cover the time since the previous successful call, so two
// readers would take counts from each other. With no encoded frame the average QP is 0.
int32_t AVEncoder::GetEncoderStatistics(EncoderStats* stats) {
  if (!initialized_ || stats == nullptr) return -1;
  stats->skipped_frames = skipped_;
  stats->encoded_frames = encoded_;
  stats->encode_time_total_ms = time_total_;
  stats->encode_time_min_ms = time_min_;
  stats->encode_time_max_ms = time_max_;
  stats->avg_qp = encoded_ > 0 ? qp_total_ / encoded_ : 0;
  if (encoded_ == 0) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "%s encoded 0 frames ",
               "GetEncoderStatistics");
    // Reports an error when frames are lost to a size mismatch: more than 4 of them, or when they
    // make up all skipped frames, such as 3 of 3.
    if (skipped_after_resize_ > 4 || (skipped_ > 0 && skipped_after_resize_ == skipped_))
      Trace::Add(kTraceError, kTraceVideoCoding, -1,
                 "%s skipped frames in total: %d, skipped frame after resize:%d",
                 "GetEncoderStatistics", skipped_, skipped_after_resize_);
  }
  calls_ = encoded_ = skipped_ = skipped_after_resize_ = qp_total_ = 0;
  time_total_ = time_min_ = time_max_ = 0;
  return 0;
}

// --- Decoder ---

AVDecoder::AVDecoder()
    : functions_{initAvcDecoder, decodeOneAvcFrame, releaseAvcDecoder} {}

AVDecoder::~AVDecoder() { Release(); }

// Keeps the settings and core count for Reset and starts with a fresh library handle. The callback
// is not touched.
int32_t AVDecoder::InitDecode(const VideoCodec* settings, int32_t number_of_cores) {
  if (settings == nullptr) return VIDEO_CODEC_ERR_PARAMETER;
  settings_ = *settings;
  cores_ = number_of_cores;
  if (Release() < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "%s Release failed settings %p cores %d",
               "InitDecode", static_cast<const void*>(settings), number_of_cores);
    return VIDEO_CODEC_ERROR;
  }
  handle_ = functions_.initAvcDecoder();
  if (handle_ == nullptr) return VIDEO_CODEC_ERROR;
  // The unit number reported by avc_dec_picture_unit is compared with this count, so the count
  // restarts with the new handle.
  units_given_ = 0;
  initialized_ = true;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "Finish init decoder.");
  return VIDEO_CODEC_OK;
}

int32_t AVDecoder::Release() {
  if (handle_ != nullptr) {
    functions_.releaseAvcDecoder(handle_);
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "Destroy decoder.");
  }
  handle_ = nullptr;
  initialized_ = false;
  return VIDEO_CODEC_OK;
}

// The local copy keeps InitDecode from assigning settings_ to itself.
int32_t AVDecoder::Reset() {
  if (!initialized_) return VIDEO_CODEC_UNINITIALIZED;
  VideoCodec settings = settings_;
  return InitDecode(&settings, cores_);
}

// Returns the time summed over the Decode calls since the last query, then starts again from zero.
int AVDecoder::GetDecodeTimeMs() {
  int t = decode_time_ms_;
  decode_time_ms_ = 0;
  return t;
}

// Decodes one complete frame and delivers at most one picture, synchronously, through the
// callback.
int32_t AVDecoder::Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*,
                          const CodecSpecificInfo*, int64_t) {
  if (image._buffer == nullptr || image._length == 0 || !image._completeFrame)
    return VIDEO_CODEC_ERR_PARAMETER;
  if (callback_ == nullptr || !initialized_) return VIDEO_CODEC_UNINITIALIZED;
  if (image._length > AVC_DEC_MAX_UNIT_BYTES) return VIDEO_CODEC_ERROR;
  Image picture{};
  // Stored before decoding and counted even if decoding fails, so that the index keeps counting
  // units given rather than pictures received.
  units_[units_given_ % kUnitRing] = UnitInfo{image._timeStamp, image.rotation_};
  ++units_given_;
  int64_t start = TickTime::MillisecondTimestamp();
  int result = functions_.decodeOneAvcFrame(handle_, image._buffer,
                                            static_cast<int32_t>(image._length), &picture);
  decode_time_ms_ += static_cast<int>(TickTime::MillisecondTimestamp() - start);
  bool key = result == 1 && picture.i_pict_type == 1;
  if (result < 0 || (result == 1 && picture.b_intact != 1)) {
    // A picture that is not intact is not shown: it counts as a failure.
    if (bc_ != nullptr) bc_->OnDecodingResult(uid_, key, -1);
    return VIDEO_CODEC_ERROR;
  }
  // No error but also no picture: the caller gets an error, while bc_ is told nothing.
  if (result != 1) return VIDEO_CODEC_ERROR;
  int w = picture.i_image_width, h = picture.i_image_height;
  // Chroma rows are rounded up: a height of 181 has 91.
  int ch = (h + 1) / 2;
  if (w <= 0 || h <= 0 ||
      frame_.CreateFrame(picture.i_stride[0] * h, picture.plane[0], picture.i_stride[1] * ch,
                         picture.plane[1], picture.i_stride[2] * ch, picture.plane[2], w, h,
                         picture.i_stride[0], picture.i_stride[1], picture.i_stride[2]) != 0)
    return VIDEO_CODEC_ERROR;
  if (bc_ != nullptr) bc_->OnDecodingResult(uid_, key, 0);
  UnitInfo unit{image._timeStamp, image.rotation_};
  int64_t from = avc_dec_picture_unit(handle_);
  // The picture may belong to an earlier unit: after 10 units, numbered 0 to 9, from = 8 is the
  // one before the last. The last condition rejects units whose ring slot has been overwritten;
  // then the current image's timestamp and rotation are used.
  if (from >= 0 && from < units_given_ && units_given_ - from <= kUnitRing)
    unit = units_[from % kUnitRing];
  frame_.set_timestamp(unit.timestamp);
  frame_.set_rotation(unit.rotation);
  callback_->Decoded(uid_, frame_);
  return VIDEO_CODEC_OK;
}

// The caller owns the returned decoder.
VideoDecoder* CreateAVDecoder() { return new AVDecoder(); }

}  // namespace TavixRTC
