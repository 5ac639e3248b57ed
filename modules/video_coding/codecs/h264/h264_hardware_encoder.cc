/*
 * Encodes one or two H.264 streams from the same input: a main stream on hardware or software, and
 * a small low stream in software. InitEncode derives the low stream's settings from the main ones;
 * Encode then feeds the main encoder and, while SetParasFromVNM has the low stream switched on,
 * passes a smaller picture at a reduced rate to the low encoder. If the hardware encoder fails, at
 * the start or on a frame, the software one takes over. Settings, callback, listener and manager
 * are remembered, so ResetEncoder can restart an encoder with them.
 */
#include "modules/video_coding/codecs/h264/h264_hardware_encoder.h"

#include <libyuv.h>

#include <cmath>

#include "modules/video_coding/codec_database.h"
#include "modules/video_coding/codecs/h264/h264_av_codec.h"
#include "modules/video_coding/codecs/h264/h264_video_toolbox_encoder.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/tick_time.h"

namespace TavixRTC {

void LowStreamDecimator::Reset() { next_ms_ = -1; }

bool LowStreamDecimator::DropFrame(int64_t now_ms) {
  if (target_ == 0) return true;
  // At 5 fps the period is 200 ms. A first frame at 1000 sets the next slot to 1200: one at 1199
  // is dropped, one at 1210 passes and moves the slot to 1400, and one at 1700, more than a period
  // late, sets it to 1900.
  int64_t period = 1000 / target_;
  if (next_ms_ >= 0 && now_ms < next_ms_) return true;
  // Late frames do not earn a burst: the next slot counts from now.
  next_ms_ = (next_ms_ < 0 || now_ms - next_ms_ > period) ? now_ms + period : next_ms_ + period;
  return false;
}

VideoEncoder* H264HardwareEncoder::Create(const Config* config, bool custom_mode) {
  VideoEncoder* hardware = nullptr;
  // Both software encoders are made in any case: the main one is the fallback, and the low stream
  // has no hardware slot filled.
  if (!custom_mode && CanUseHardwareEncoder(config))
    hardware = new H264VideoToolboxEncoder(config, 0);
  return new H264HardwareEncoder(config, new AVEncoder(config, 0), hardware,
                                 new AVEncoder(config, 1));
}

H264HardwareEncoder::H264HardwareEncoder(const Config* config, VideoEncoder* main_software,
                                         VideoEncoder* main_hardware,
                                         VideoEncoder* low_software)
    : config_(config) {
  // The first index is the stream, the second 0 for software and 1 for hardware. The slots own the
  // encoders; active_ only points at them.
  slots_[0][0].reset(main_software);
  slots_[0][1].reset(main_hardware);
  slots_[1][0].reset(low_software);
  use_hardware_[0] = main_hardware != nullptr;
  active_[0] = use_hardware_[0] ? main_hardware : main_software;
  active_[1] = low_software;
}

H264HardwareEncoder::~H264HardwareEncoder() { Release(); }

namespace {
int RoundUpTo(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }
}  // namespace

void H264HardwareEncoder::ShapeLowStream(const VideoCodec& s) {
  const int w = s.width, h = s.height;
  int engine_mode = 0;
  if (config_ != nullptr && config_->Context() != nullptr &&
      config_->Context()->parameter_collection() != nullptr)
    engine_mode = config_->Context()->parameter_collection()->engine_mode();
  int lw = 160, lh = 160, kbps = 68, fps = 5;
  if (w <= 0 || h <= 0) return;
  if (g_tv_fec != 0 || engine_mode != 1) {
    // 320x240 gives 144x108, and at 15 fps and 400 kbps a factor of about 0.132, so 52 kbps. From
    // 640 up the longer side becomes 288: 1280x720 gives 288x162, with the factor held at its
    // floor of 0.1 at 15 fps, and 720x1280 gives 164x288, as 162 rounds up to a multiple of 4.
    if (std::max(w, h) < 640) {
      lw = RoundUpTo(static_cast<int>((w / 2) * 0.9), 4);
      lh = RoundUpTo(h * lw / w, 2);
    } else if (w <= h) {
      lw = RoundUpTo(w * 288 / h, 4);
      lh = 288;
    } else {
      lw = 288;
      lh = RoundUpTo(h * 288 / w, 2);
    }
    double f = std::max(0.1, std::pow(static_cast<double>(lw) / w, 1.5) *
                                 std::pow(5.0 / std::max<int>(1, s.maxFramerate), 0.75));
    kbps = static_cast<int>(s.maxBitrate * f);
  } else {
    struct Row {
      double ratio;
      int w, h, kbps;
    } rows[] = {{0.5625, 192, 108, 50}, {0.75, 160, 120, 45}, {1.0, 160, 160, 68},
                {1.33, 120, 160, 45},   {1.78, 108, 192, 50}};
    // Height over width, so 0.75 is landscape: 640x480 misses the first row by 0.19 and takes
    // 160x120 at 45 kbps. The first row within 0.1 wins, not the nearest.
    double a = static_cast<double>(h) / w;
    bool found = false;
    for (const Row& r : rows)
      if (std::fabs(a - r.ratio) <= 0.1) {
        lw = r.w;
        lh = r.h;
        kbps = r.kbps;
        found = true;
        break;
      }
    if (!found) {
      // 1200x400 fits no row: the width stays 160 and the height becomes 53, made even as 52, with
      // 68 kbps kept.
      if (a < 1) lh = static_cast<int>(160 * a) & ~1;
      if (a > 1) lw = static_cast<int>(160 / a) & ~1;
    }
    if (s.lowStreamWidth != 0) lw = s.lowStreamWidth;
    if (s.lowStreamHeight != 0) lh = s.lowStreamHeight;
    if (s.lowStreamBitrate != 0) kbps = static_cast<int>(s.lowStreamBitrate);
    fps = s.lowStreamFramerate != 0 ? s.lowStreamFramerate : 5;
  }
  low_settings_.width = static_cast<uint16_t>(lw);
  low_settings_.height = static_cast<uint16_t>(lh);
  low_settings_.maxFramerate = static_cast<uint8_t>(fps);
  low_settings_.codecSpecific.H264.keyFrameInterval = fps;
  low_settings_.startBitrate = low_settings_.maxBitrate = static_cast<uint32_t>(kbps);
}

int32_t H264HardwareEncoder::InitEncode(const VideoCodec* settings, int32_t cores,
                                        uint32_t max_payload) {
  if (settings == nullptr) return VIDEO_CODEC_ERR_PARAMETER;
  main_settings_ = low_settings_ = *settings;
  cores_ = cores;
  max_payload_ = max_payload;
  // Neither off nor on yet, so the first Encode does not restart the low encoder that is
  // initialized below.
  low_state_ = -1;
  ShapeLowStream(*settings);
  low_picture_.CreateEmptyFrame(low_settings_.width, low_settings_.height, low_settings_.width,
                                low_settings_.width / 2, low_settings_.width / 2);
  decimator_.Reset();
  decimator_.SetTargetFrameRate(low_settings_.maxFramerate);
  int32_t result = active_[0]->InitEncode(&main_settings_, cores, max_payload);
  if (result != 0 && use_hardware_[0]) {
    // This path passes on no callback or listener given earlier, so register them after
    // InitEncode.
    active_[0] = slots_[0][0].get();
    use_hardware_[0] = false;
    result = active_[0]->InitEncode(&main_settings_, cores, max_payload);
  }
  if (result != 0) return result;
  return active_[1]->InitEncode(&low_settings_, cores, max_payload);
}

int32_t H264HardwareEncoder::ResetEncoder(VideoEncoder* encoder, const VideoCodec& settings) {
  encoder->Release();
  int32_t result = encoder->InitEncode(&settings, cores_, max_payload_) +
                   encoder->RegisterEncodeCompleteCallback(callback_);
  encoder->SetListener(listener_);
  encoder->SetGlobalBcManager(bc_);
  return result;
}

// Moves one stream between its encoders; returns -1 when the wanted slot is empty, as for hardware
// on stream 1. Hardware that will not start on the main stream gives way to software again.
int32_t H264HardwareEncoder::SwitchSWHWEncoder(bool use_hardware, unsigned int stream) {
  if (stream > 1 || slots_[stream][use_hardware ? 1 : 0] == nullptr) return -1;
  VideoEncoder* wanted = slots_[stream][use_hardware ? 1 : 0].get();
  if (active_[stream] == wanted) return 0;
  // Read before Release and set again after the restart, so frame numbering runs on in the new
  // encoder.
  int index = active_[stream]->GetUniqueFrameIdx();
  active_[stream]->Release();
  active_[stream] = wanted;
  use_hardware_[stream] = use_hardware;
  const VideoCodec& settings = stream == 0 ? main_settings_ : low_settings_;
  int32_t result = ResetEncoder(wanted, settings);
  if (stream == 0 && result != 0 && use_hardware) {
    active_[0] = slots_[0][0].get();
    use_hardware_[0] = false;
    result = ResetEncoder(active_[0], settings);
  }
  active_[stream]->SetUniqueFrameIdx(index);
  return result;
}

int32_t H264HardwareEncoder::Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                                    const std::vector<VideoFrameType>* frame_types) {
  if (!main_paused_) {
    int32_t result = active_[0]->Encode(frame, info, frame_types);
    if (result != 0) {
      if (!use_hardware_[0]) return result;
      // The same frame is encoded again in software, so a hardware failure does not cost it.
      result = SwitchSWHWEncoder(false, 0);
      if (result != 0) return result;
      result = active_[0]->Encode(frame, info, frame_types);
      if (result != 0) return result;
    }
  }
  // Going from 0 to on means the low stream was off for a while: its encoder starts afresh and
  // does not predict from pictures coded before the gap.
  if (low_state_ == 0 && low_on_) ResetEncoder(active_[1], low_settings_);
  low_state_ = low_on_ ? 1 : 0;
  // The off test comes first, so the decimator's slots do not move while the stream is off.
  if (!low_on_ || decimator_.DropFrame(TickTime::MillisecondTimestamp())) return 0;
  if (frame.texture_id != 0) {
    low_picture_.texture_id = frame.texture_id;
    low_picture_.texture_kind = frame.texture_kind;
    low_picture_.texture_context = frame.texture_context;
  } else {
    libyuv::I420Scale(frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane),
                      frame.stride(kUPlane), frame.buffer(kVPlane), frame.stride(kVPlane),
                      frame.width(), frame.height(), low_picture_.buffer(kYPlane),
                      low_picture_.stride(kYPlane), low_picture_.buffer(kUPlane),
                      low_picture_.stride(kUPlane), low_picture_.buffer(kVPlane),
                      low_picture_.stride(kVPlane), low_picture_.width(), low_picture_.height(),
                      libyuv::kFilterBox);
  }
  low_picture_.set_render_time_ms(frame.render_time_ms());
  low_picture_.set_timestamp(frame.timestamp());
  return active_[1]->Encode(low_picture_, info, frame_types) == 0 ? 0 : -1;
}

int32_t H264HardwareEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return active_[0]->RegisterEncodeCompleteCallback(callback) +
         active_[1]->RegisterEncodeCompleteCallback(callback);
}

int32_t H264HardwareEncoder::Release() {
  if (active_[1] != nullptr) active_[1]->Release();
  return active_[0] != nullptr ? active_[0]->Release() : 0;
}

int32_t H264HardwareEncoder::SetChannelParameters(uint32_t loss, int rtt) {
  return active_[0]->SetChannelParameters(loss, rtt);
}
int32_t H264HardwareEncoder::SetRates(uint32_t kbit, uint32_t fps) {
  return active_[0]->SetRates(kbit, fps);
}
int32_t H264HardwareEncoder::SetFrameRateToEncoder(uint32_t fps) {
  // Remembered so that a later switch of encoder starts at this rate; capped, as 300 would wrap to
  // 44 in eight bits.
  main_settings_.maxFramerate = static_cast<uint8_t>(std::min<uint32_t>(fps, 255));
  return active_[0]->SetFrameRateToEncoder(fps);
}
int32_t H264HardwareEncoder::SetCodecApplicationMode(int mode) {
  return active_[0]->SetCodecApplicationMode(mode);
}
int32_t H264HardwareEncoder::SetCodecSEIInformation(const char* data, int length) {
  return active_[0]->SetCodecSEIInformation(data, length);
}
void H264HardwareEncoder::SetListener(VideoQualityListener* listener) {
  listener_ = listener;
  active_[0]->SetListener(listener);
}
int32_t H264HardwareEncoder::GetEncoderStatistics(EncoderStats* stats) {
  return active_[0]->GetEncoderStatistics(stats);
}
void H264HardwareEncoder::SetGlobalBcManager(BcManager* bc) {
  bc_ = bc;
  active_[0]->SetGlobalBcManager(bc);
}
void H264HardwareEncoder::SetParasFromVNM(BcManager::EncodeParameters& params) {
  low_on_ = params.stream_count > 1;
  active_[0]->SetParasFromVNM(params);
  // Read after the call, so it sees whatever the encoder wrote into params, taken by non-const
  // reference. The pause stops just the main stream; the low one goes on if it is on.
  main_paused_ = params.frame_type == 4;
}

}  // namespace TavixRTC
