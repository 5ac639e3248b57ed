/*
 * Turns I420 frames into VP8 through two libvpx contexts: the main stream and a half-size low
 * stream. InitEncode builds the configuration, and rate or size changes afterwards edit cfg_,
 * which is compared with applied_cfg_ and handed to libvpx just before a frame is coded. Encode
 * picks the input (caller's frame, denoised copy or file picture) and points raw_ at it, then
 * takes one of two paths. Own mode plans its references, judges the coded size and may take a
 * frame back; the other path gets its flags from the temporal layers or the feedback logic.
 * CollectPackets gathers both streams into the one image_ buffer, so the main frame has to be
 * delivered before the low one is collected.
 */
#include "modules/video_coding/codecs/vp8/vp8_encoder.h"

#include <sys/random.h>

#include <libyuv.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/video_coding/codec_database.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/event_tracer.h"
#include "system_wrappers/interface/jtag.h"
#include "system_wrappers/interface/scoped_normal_scheduling.h"
#include "system_wrappers/interface/trace.h"
#include "video_codecs/vp8/vp8_ref_image.h"
#include "common_video/video_frame_utils.h"

namespace TavixRTC {

namespace {
// The value is a power of two: 0 means 1 << 0 = 1 token partition. With the first partition, which
// holds modes and motion vectors, a frame comes out in at most 2 fragments, hence the + 1.
constexpr int kTokenPartitions = 0;
constexpr int kMaxFragments = (1 << kTokenPartitions) + 1;
// One over the square root of two: applied to width and height together it halves the pixel count
// at each ladder level.
constexpr double kLadderRatio = 0.7071067812;

// A short or failed read falls back to the wall clock in milliseconds. The seed feeds the starting
// picture id and the temporal layers' starting value and no key material.
uint32_t SeedFromKernel() {
  uint32_t seed = 0;
  if (getrandom(&seed, sizeof(seed), 0) != static_cast<ssize_t>(sizeof(seed))) {
    seed = static_cast<uint32_t>(Clock::GetRealTimeClock()->TimeInMilliseconds());
  }
  return seed;
}

// Fills in a libvpx image header over memory that belongs to someone else. Nothing is copied or
// allocated, so the planes must outlive the use of img, and img must not be passed to
// vpx_img_free.
void PointImage(vpx_image_t* img, int width, int height, uint8_t* y, int sy, uint8_t* u, int su,
                uint8_t* v, int sv) {
  img->fmt = VPX_IMG_FMT_I420;
  img->w = img->d_w = static_cast<unsigned int>(width);
  img->h = img->d_h = static_cast<unsigned int>(height);
  img->x_chroma_shift = 1;
  img->y_chroma_shift = 1;
  img->bps = 12;
  img->bit_depth = 8;
  img->planes[VPX_PLANE_Y] = y;
  img->planes[VPX_PLANE_U] = u;
  img->planes[VPX_PLANE_V] = v;
  img->stride[VPX_PLANE_Y] = sy;
  img->stride[VPX_PLANE_U] = su;
  img->stride[VPX_PLANE_V] = sv;
}

// The limits are 1280x960 and 640x480, and both comparisons are strict: 640x480 stays on one
// thread whatever the core count, while 1280x720 (921600 pixels) on 8 cores gets two, as it is
// past the second limit and not the first.
int ThreadsFor(int cores, int width, int height) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (cores >= 6 && pixels > 1228800) return 3;
  if (cores >= 3 && pixels > 307200) return 2;
  return 1;
}
}  // namespace

constexpr char kVp8TraceCategory[] = "tavixrtc";
constexpr char kEncodeScope[] = "VP8::Encode";
constexpr unsigned char kTraceUintArgument = 2;

VideoEncoder* VP8EncoderImpl::Create() {
  return new VP8EncoderImpl();
}

// Translates a worst base index, on the 0 to 127 scale that VP8E_GET_LAST_QUANTIZER reports, to
// the 0 to 63 scale of rc_max_quantizer. The steps are checked from the top down, so 60 gives 40,
// and whatever lies below 51 gives 32.
int VP8EncoderImpl::MaxQuantizerForIndex(int qindex) {
  // Found by encoding and reading the base index back; see the tests.
  if (qindex >= 67) return 43;
  if (qindex >= 59) return 40;
  if (qindex >= 51) return 36;
  return 32;
}

VP8EncoderImpl::VP8EncoderImpl() : rng_(SeedFromKernel()) {}

// The input file and the denoiser are closed here and not in Release, because InitEncode runs
// Release and both are meant to outlast a new configuration.
VP8EncoderImpl::~VP8EncoderImpl() {
  StopVideoFile();
  Release();
  video_denoiser_destroy(denoiser_);
}

// Each resource has its own open flag, so this may run twice or after an InitEncode that stopped
// halfway. A failed destroy does not end the work: the rest is still freed and the error is
// returned at the end. InitEncode calls this first, so DeRegisterBcManager runs on a new
// configuration as well.
int32_t VP8EncoderImpl::Release() {
  int32_t result = 0;
  buffer_.clear();
  buffer_.shrink_to_fit();
  image_._buffer = nullptr;
  image_._size = 0;
  if (encoder_open_) {
    if (vpx_codec_destroy(&encoder_) != VPX_CODEC_OK) result = VIDEO_CODEC_CONVERSION_FAILED;
    encoder_open_ = false;
  }
  if (low_open_) {
    if (vpx_codec_destroy(&low_encoder_) != VPX_CODEC_OK) result = VIDEO_CODEC_CONVERSION_FAILED;
    low_open_ = false;
  }
  if (saved_last_alloc_) {
    vpx_img_free(&saved_last_);
    saved_last_alloc_ = false;
  }
  layers_.reset();
  inited_ = false;
  DeRegisterBcManager();
  return result;
}

// Settings are checked before Release, so a refused call leaves a running encoder open. Past that
// point the old contexts are gone, and a failure leaves inited_ false, which makes Encode and
// SetRates refuse until a later call succeeds.
int32_t VP8EncoderImpl::InitEncode(const VideoCodec* settings, int32_t cores,
                                   uint32_t /*max_payload_size*/) {
  // libvpx's threads are made here, always on the normal policy, which the
  // thread that drives them shares while it does.
  ScopedNormalScheduling normal_policy;
  if (settings == nullptr || settings->maxFramerate == 0) return VIDEO_CODEC_ERR_PARAMETER;
  if (settings->maxBitrate > 0 && settings->startBitrate > settings->maxBitrate)
    return VIDEO_CODEC_ERR_PARAMETER;
  if (settings->width == 0 || settings->height == 0 || cores < 1) return VIDEO_CODEC_ERR_PARAMETER;
  trace_enabled_ = EventTracer::GetCategoryEnabled(kVp8TraceCategory);
  if (settings->codecSpecific.VP8.resilience == 2) return VIDEO_CODEC_ERR_PARAMETER;
  feedback_mode_ = settings->codecSpecific.VP8.feedbackModeOn;
  const int32_t released = Release();
  if (released < 0) return released;

  codec_ = *settings;
  own_mode_ = OwnVideoModeOn(settings->extra_options);
  timestamp_ = 0;
  const Config empty;
  const Config& options = settings->extra_options ? *settings->extra_options : empty;
  const int layer_count = std::max<int>(settings->codecSpecific.VP8.numberOfTemporalLayers, 1);
  layers_.reset(options.Get<TemporalLayers::Factory>().Create(layer_count,
                                                              static_cast<uint8_t>(rng_() & 255)));
  // Picture ids are 15 bits wide; the random start lies in 0 to 32767 and GetEncodedPartitions
  // wraps at the same mask.
  picture_id_ = static_cast<int>(rng_() & 0x7fff);

  const int w = settings->width, h = settings->height;
  // One raw picture is the starting size of the output buffer and no upper bound: CollectPackets
  // grows it when a coded frame needs more.
  buffer_.assign(static_cast<size_t>(CalcBufferSize(kI420, w, h)), 0);
  image_._buffer = buffer_.data();
  image_._size = static_cast<uint32_t>(buffer_.size());
  image_._completeFrame = true;

  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg_, 0) != VPX_CODEC_OK ||
      vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &low_cfg_, 0) != VPX_CODEC_OK) {
    return VIDEO_CODEC_ERROR;
  }
  cfg_.g_w = static_cast<unsigned int>(w);
  cfg_.g_h = static_cast<unsigned int>(h);
  cfg_.rc_target_bitrate = settings->startBitrate;
  layers_->ConfigureBitrates(settings->startBitrate, settings->maxBitrate, settings->maxFramerate,
                             &cfg_);
  // Time runs in 90 kHz ticks, so the durations passed to vpx_codec_encode are 90000 divided by
  // the frame rate: 3000 at 30 frames a second.
  cfg_.g_timebase.num = 1;
  cfg_.g_timebase.den = 90000;
  const int resilience = settings->codecSpecific.VP8.resilience;
  // Feedback mode heals losses from older references, which only works when
  // no frame's entropy state depends on a frame the receiver may have lost.
  cfg_.g_error_resilient = resilience == 1 || layer_count > 1 || feedback_mode_ ? 1 : 0;
  // With no look-ahead libvpx returns a frame's packets right after the call that coded it. Both
  // paths depend on this, since they collect once per encode and pair the output with the current
  // input frame.
  cfg_.g_lag_in_frames = 0;
  cfg_.g_threads = static_cast<unsigned int>(ThreadsFor(cores, w, h));
  cfg_.rc_dropframe_thresh = own_mode_ ? 0 : (settings->codecSpecific.VP8.frameDroppingOn ? 30 : 0);
  cfg_.g_pass = VPX_RC_ONE_PASS;
  // libvpx's own resizing would change the size behind the ladder's back.
  cfg_.rc_resize_allowed = own_mode_ ? 0 : settings->codecSpecific.VP8.automaticResizeOn;
  cfg_.rc_end_usage = VPX_CBR;
  cfg_.rc_min_quantizer = 2;
  // A qpMax of 0 or above 63 counts as unset and becomes 56. In own mode ApplyOwnModeRate replaces
  // this value with one chosen by picture size.
  cfg_.rc_max_quantizer = settings->qpMax > 0 && settings->qpMax <= 63 ? settings->qpMax : 56;
  cfg_.rc_undershoot_pct = 100;
  cfg_.rc_overshoot_pct = 15;
  // These three are milliseconds of data at the target rate: a 1 s buffer that starts half full
  // and aims for 600 ms. Own mode overwrites them from bit counts in ApplyOwnModeRate.
  cfg_.rc_buf_sz = 1000;
  cfg_.rc_buf_initial_sz = 500;
  cfg_.rc_buf_optimal_sz = 600;
  const int kf_interval = settings->codecSpecific.VP8.keyFrameInterval;
  // libvpx may place key frames itself only outside feedback and own mode. In those two modes
  // references are chosen per frame, and a key frame nobody planned would replace all the buffers
  // the plan counts on.
  if (!feedback_mode_ && !own_mode_ && kf_interval > 0) {
    cfg_.kf_mode = VPX_KF_AUTO;
    cfg_.kf_max_dist = static_cast<unsigned int>(kf_interval);
  } else {
    cfg_.kf_mode = VPX_KF_DISABLED;
  }
  // The limit is a percentage of the average frame's bits. At 30 frames a second it is 900, or
  // nine frames' worth; at 15 it is 450. Both come to 0.3 s of bandwidth. At 10 frames a second or
  // fewer the floor of 300 applies.
  max_intra_pct_ = std::max(static_cast<int>(settings->maxFramerate * 300 / 10), 300);
  // In real-time mode a negative value fixes the speed at its absolute value, and larger means
  // faster and coarser. Lower complexity therefore maps to a more negative number, and unlisted
  // settings get the fastest one used here.
  switch (settings->codecSpecific.VP8.complexity) {
    case 3:
      cpu_speed_ = -3;
      break;
    case 2:
      cpu_speed_ = -4;
      break;
    case 1:
      cpu_speed_ = -5;
      break;
    default:
      cpu_speed_ = -6;
      break;
  }
  rps_.Init();
  frame_counter_ = 0;
  denoise_on_ = settings->codecSpecific.VP8.denoisingOn;
  limiter_.Reset();
  // A starting pace only. It takes effect once SetParasFromVNM turns frame_limit_on_ on, and
  // EncodeOwnMode lowers it to the configured rate when that is below 12.
  limiter_.set_rate(12.0);
  frame_limit_on_ = false;

  // The resize ladder (own mode): level 0 is the configured size.
  double fps = settings->maxFramerate;
  // A rate above 60 is replaced rather than clamped, with 15 for widths up to 640 and 30 beyond.
  // codec_.maxFramerate has to change with it, because the limiter and the adaptation use it as
  // their ceiling.
  if (own_mode_ && fps > 60) {
    fps = w <= 640 ? 15 : 30;
    codec_.maxFramerate = static_cast<uint8_t>(fps);
  }
  for (int i = 0; i < 4; ++i) ladder_w_[i] = ladder_h_[i] = 0;
  ladder_w_[0] = w;
  ladder_h_[0] = h;
  // The pixel limit admits pictures up to exactly 640x360 (230400). With the ladder off, levels 1
  // to 3 stay zero, which NotifyVideoFrameResize reads as having nowhere to go.
  const bool ladder_on = own_mode_ && static_cast<int64_t>(w) * h < 230401 && fps >= 11;
  if (ladder_on) {
    double fw = w, fh = h;
    for (int k = 1; k < 4; ++k) {
      // Each level scales the previous level's unrounded size.
      fw *= kLadderRatio;
      fh *= kLadderRatio;
      // Adding one and clearing the low bit rounds to the nearest even number, as 4:2:0 chroma
      // needs even sizes. 640x360 gives 452x254, 320x180 and 226x128: the height 127.28 becomes
      // 128.28, then 128.
      ladder_w_[k] = static_cast<int>(fw + 1) & ~1;
      ladder_h_[k] = static_cast<int>(fh + 1) & ~1;
    }
  }

  record_ = vp8::Vp8Record();
  record_.framerate = std::min(12.0, fps);
  refs_.Reset();
  mirror_.Reset();
  previous_key_ = true;
  pending_ack_count_ = 0;
  target_kbps_ = static_cast<int>(settings->startBitrate);
  if (own_mode_) {
    cfg_.kf_mode = VPX_KF_DISABLED;
    record_.framerate = fps;
    // No frame may hang on an unconfirmed one until the back channel is
    // connected; the connection value then allows one.
    record_.max_unacked_run = 0;
    const vp8::Vp8SizeSettings s = vp8::SettingsForPixels(static_cast<int64_t>(w) * h);
    // The bucket needs its levels before ApplyOwnModeRate, which changes only the maximum. Both
    // run before vpx_codec_enc_init, so the context opens with the own-mode rate and buffer sizes
    // already in cfg_.
    bucket_.Reset(s.optimal_buffer_bits, s.max_buffer_bits);
    ApplyOwnModeRate();
  }

  // Output by partition makes libvpx return each partition as a packet of its own, which is what
  // lets CollectPackets fill the fragmentation table with real boundaries.
  const vpx_codec_flags_t flags = VPX_CODEC_USE_OUTPUT_PARTITION;
  if (vpx_codec_enc_init(&encoder_, vpx_codec_vp8_cx(), &cfg_, flags) != VPX_CODEC_OK) {
    return VIDEO_CODEC_UNINITIALIZED;
  }
  encoder_open_ = true;
  applied_cfg_ = cfg_;
  // Half of the configured size with a floor of 16 in each direction. This size is kept when the
  // main stream later changes size: Encode scales whatever picture it gets to these dimensions.
  low_cfg_.g_w = static_cast<unsigned int>(std::max(w / 2, 16));
  low_cfg_.g_h = static_cast<unsigned int>(std::max(h / 2, 16));
  low_cfg_.g_timebase = cfg_.g_timebase;
  low_cfg_.rc_end_usage = VPX_CBR;
  // A quarter of the start rate, at least 30 kbit/s: 400 gives 100, while 100 gives 30. Later rate
  // calls edit cfg_ and leave this value alone.
  low_cfg_.rc_target_bitrate = std::max(settings->startBitrate / 4, 30u);
  low_cfg_.g_error_resilient = 1;
  low_cfg_.kf_mode = VPX_KF_DISABLED;
  low_cfg_.g_lag_in_frames = 0;
  // Even with the low stream switched off its context is opened here, so SetParasFromVNM can turn
  // the stream on between two frames without any set-up. If opening fails, the main context is
  // closed again too.
  if (vpx_codec_enc_init(&low_encoder_, vpx_codec_vp8_cx(), &low_cfg_, flags) != VPX_CODEC_OK) {
    Release();
    return VIDEO_CODEC_UNINITIALIZED;
  }
  low_open_ = true;
  const int lw = static_cast<int>(low_cfg_.g_w), lh = static_cast<int>(low_cfg_.g_h);
  low_planes_.assign(static_cast<size_t>(lw) * lh * 3 / 2 + lw + lh, 0);
  // low_raw_ holds bare pointers into low_planes_, so resizing that vector means calling
  // PointImage again. The planes lie one after the other: luma, then U, then V.
  PointImage(&low_raw_, lw, lh, low_planes_.data(), lw, low_planes_.data() + lw * lh, lw / 2,
             low_planes_.data() + lw * lh + (lw / 2) * (lh / 2), lw / 2);

  ApplyControls();
  vpx_codec_control(&low_encoder_, VP8E_SET_CPUUSED, cpu_speed_);
  ForceQuickEncKeyFrame(true);
  inited_ = true;
  return 0;
}

// Controls belong to a libvpx context and vanish with it, so this must follow each opening of the
// main encoder, in InitEncode and in ReopenEncoder alike.
void VP8EncoderImpl::ApplyControls() {
  vpx_codec_control(&encoder_, VP8E_SET_STATIC_THRESHOLD, 1);
  vpx_codec_control(&encoder_, VP8E_SET_CPUUSED, cpu_speed_);
  vpx_codec_control(&encoder_, VP8E_SET_TOKEN_PARTITIONS, kTokenPartitions);
  vpx_codec_control(&encoder_, VP8E_SET_NOISE_SENSITIVITY,
                    codec_.codecSpecific.VP8.denoisingOn ? 1 : 0);
  vpx_codec_control(&encoder_, VP8E_SET_MAX_INTRA_BITRATE_PCT, max_intra_pct_);
}

// Closes the main context and opens another from cfg_, which the caller has already set to the new
// size. The reference bookkeeping has to be cleared along with it, since the new context holds
// none of the pictures refs_ and mirror_ describe. The low context stays open.
bool VP8EncoderImpl::ReopenEncoder() {
  // libvpx refuses to grow a picture past the size it was opened with; a
  // new size starts with a key frame either way.
  if (encoder_open_) vpx_codec_destroy(&encoder_);
  encoder_open_ = false;
  if (vpx_codec_enc_init(&encoder_, vpx_codec_vp8_cx(), &cfg_, VPX_CODEC_USE_OUTPUT_PARTITION) !=
      VPX_CODEC_OK) {
    return false;
  }
  encoder_open_ = true;
  applied_cfg_ = cfg_;
  ApplyControls();
  if (own_mode_) {
    // Frame numbers start again: the low stream's pictures are renumbered
    // by the next key frame.
    refs_.Reset();
    mirror_.Reset();
    previous_key_ = true;
  }
  return true;
}

// Derives the whole own-mode rate setup from target_kbps_ and the current picture size, so it must
// run again when either changes. It writes to cfg_ alone; libvpx sees the result at the next
// ApplyConfigIfChanged. TargetBandwidth has to yield a positive number of bits per second, because
// the buffer sizes are divided by it.
void VP8EncoderImpl::ApplyOwnModeRate() {
  const int bandwidth = vp8::TargetBandwidth(target_kbps_);
  const vp8::Vp8SizeSettings s = vp8::SettingsForPixels(static_cast<int64_t>(cfg_.g_w) * cfg_.g_h);
  cfg_.rc_target_bitrate = static_cast<unsigned int>(bandwidth / 1000);
  // libvpx takes buffer sizes in ms at the target rate.
  cfg_.rc_buf_sz = static_cast<unsigned int>(int64_t{s.max_buffer_bits} * 1000 / bandwidth);
  // For example, a level of 300000 bits at 600000 bits per second is 300000 * 1000 / 600000 = 500
  // ms. The product is formed in 64 bits, since 300 million is already close to what 32 bits can
  // hold for larger levels.
  cfg_.rc_buf_optimal_sz =
      static_cast<unsigned int>(int64_t{s.optimal_buffer_bits} * 1000 / bandwidth);
  cfg_.rc_buf_initial_sz = cfg_.rc_buf_optimal_sz;
  cfg_.rc_max_quantizer = static_cast<unsigned int>(MaxQuantizerForIndex(s.worst_qindex));
  cfg_.rc_dropframe_thresh = 0;
  cfg_.rc_resize_allowed = 0;
  // Own mode picks references itself, so the layer settings that ConfigureBitrates may have
  // written are replaced with one layer that carries the full rate.
  cfg_.ts_number_layers = 1;
  cfg_.ts_target_bitrate[0] = cfg_.rc_target_bitrate;
  cfg_.ts_rate_decimator[0] = 1;
  cfg_.ts_periodicity = 1;
  cfg_.ts_layer_id[0] = 0;
  bucket_.SetMax(s.max_buffer_bits);
  record_.target_kbps = target_kbps_;
}

// Called ahead of each main-stream encode, so several edits to cfg_ between frames reach libvpx as
// one change. When libvpx refuses, applied_cfg_ keeps its old contents and the next call tries
// again.
bool VP8EncoderImpl::ApplyConfigIfChanged() {
  if (memcmp(&cfg_, &applied_cfg_, sizeof(cfg_)) == 0) return true;
  if (vpx_codec_enc_config_set(&encoder_, &cfg_) != VPX_CODEC_OK) return false;
  applied_cfg_ = cfg_;
  return true;
}

// The loss figure is ignored. The round trip serves feedback mode through rps_ and own mode
// through the refresh interval: 200 ms at 15 frames a second is 3 frames, plus one, so 4.
int32_t VP8EncoderImpl::SetChannelParameters(uint32_t /*packet_loss*/, int rtt) {
  rps_.SetRtt(rtt);
  rtt_ms_ = rtt;
  return 0;
}

// Stores the new rate without touching the context; the next Encode applies it. Own mode ignores
// frame_rate, and the other path falls back to the configured rate when it is 0.
int32_t VP8EncoderImpl::SetRates(uint32_t new_bitrate_kbit, uint32_t frame_rate) {
  if (!inited_) return VIDEO_CODEC_UNINITIALIZED;
  if (encoder_.err != VPX_CODEC_OK) return VIDEO_CODEC_ERROR;
  target_kbps_ = static_cast<int>(new_bitrate_kbit);
  if (own_mode_) {
    ApplyOwnModeRate();
  } else {
    cfg_.rc_target_bitrate = new_bitrate_kbit;
    // The layer targets follow the total.
    layers_->ConfigureBitrates(static_cast<int>(new_bitrate_kbit), codec_.maxBitrate,
                               frame_rate > 0 ? static_cast<int>(frame_rate) : codec_.maxFramerate,
                               &cfg_);
  }
  return 0;
}

// Takes the network side's orders for the frames to come: rate, low stream, frame limit and
// confirmed pictures. Acknowledgements are only queued here and reach the reference logic when
// EncodeOwnMode next codes a frame, so several calls may add up before they are used.
void VP8EncoderImpl::SetParasFromVNM(BcManager::EncodeParameters& params) {
  if (!inited_) return;
  low_stream_on_ = params.stream_count >= 2;
  int target = params.target_bitrate;
  // Part of the total is left for the low stream: a target of 1000 kbit/s gives the main stream
  // 850.
  if (low_stream_on_) target = static_cast<int>(target * 0.85);
  target_kbps_ = target;
  frame_limit_on_ = params.connected != 0;
  // The connection value is also how many frames in a row may predict from
  // pictures the receiver has not confirmed.
  if (own_mode_) record_.max_unacked_run = std::max(params.connected, 0);
  if (own_mode_)
    ApplyOwnModeRate();
  else
    cfg_.rc_target_bitrate = static_cast<unsigned int>(std::max(target, 0));
  // The receiver may name up to 32 pictures; the newest 16 matter.
  const int n = std::clamp(params.good_picture_count, 0, BcManager::kMaxGoodPictures);
  const int32_t* src = params.good_pictures;
  // pending_acks_ keeps the newest entries, oldest first. With 10 waiting and 9 new ones, 10 + 9 -
  // 16 = 3 old entries are dropped, 7 move to the front and the 9 follow. That shift needs memmove
  // because source and destination overlap.
  if (n >= vp8::kMaxAcks) {
    memcpy(pending_acks_, src + n - vp8::kMaxAcks, sizeof(int32_t) * vp8::kMaxAcks);
    pending_ack_count_ = vp8::kMaxAcks;
  } else if (pending_ack_count_ + n <= vp8::kMaxAcks) {
    memcpy(pending_acks_ + pending_ack_count_, src, sizeof(int32_t) * n);
    pending_ack_count_ += n;
  } else {
    memmove(pending_acks_, pending_acks_ + (pending_ack_count_ + n - vp8::kMaxAcks),
            sizeof(int32_t) * (vp8::kMaxAcks - n));
    memcpy(pending_acks_ + vp8::kMaxAcks - n, src, sizeof(int32_t) * n);
    pending_ack_count_ = vp8::kMaxAcks;
  }
}

// Asks the listener for another capture size and changes nothing itself; the encoder follows when
// frames of the new size reach Encode. A positive step goes to a larger picture and a negative one
// to a smaller, so step 1 at level 2 asks for level 1. Steps past an end are clamped, which can
// ask for the size already in use.
int VP8EncoderImpl::NotifyVideoFrameResize(int step) {
  if (step < -3 || step > 3 || listener_ == nullptr) return -1;
  if (step == 0) return 0;
  // Ladder off: level 0 alone is not a place to move from.
  if (ladder_w_[1] == 0 || ladder_h_[1] == 0) return -1;
  const int width = static_cast<int>(cfg_.g_w);
  if (width > ladder_w_[0]) return -1;
  int level = -1;
  // The current width must equal a ladder width exactly. A source that delivers some other size
  // has no level, and the call returns -1 rather than guess the nearest.
  for (int k = 0; k < 4; ++k) {
    if (ladder_w_[k] == width) {
      level = k;
      break;
    }
  }
  if (level < 0) return -1;
  const int target = std::clamp(level - step, 0, 3);
  if (ladder_w_[target] == 0 || ladder_h_[target] == 0) return -1;
  listener_->onRequestVideoFrameResize(ladder_w_[target], ladder_h_[target]);
  return 0;
}

namespace {
// ref.img is a copy of the header and still points to out's planes, so libvpx writes the picture
// straight into the caller's memory. The planes must already be allocated at the encoder's size.
bool CopyLast(vpx_codec_ctx_t* ctx, vpx_image_t* out) {
  vpx_ref_frame_t ref;
  ref.frame_type = VP8_LAST_FRAME;
  ref.img = *out;
  return vpx_codec_control(ctx, VP8_COPY_REFERENCE, &ref) == VPX_CODEC_OK;
}
}  // namespace

bool VP8EncoderImpl::CopyLastReference(vpx_image_t* out) {
  return encoder_open_ && CopyLast(&encoder_, out);
}

bool VP8EncoderImpl::CopyLowLastReference(vpx_image_t* out) {
  return low_open_ && CopyLast(&low_encoder_, out);
}

// Codes one input picture on both streams. Order matters: a size change is settled first, then the
// source of the pixels, then the low-stream copy, which is scaled from raw_ so that both streams
// show the same denoised or file picture.
int32_t VP8EncoderImpl::Encode(const I420VideoFrame& frame, const CodecSpecificInfo* csi,
                               const std::vector<VideoFrameType>* frame_types) {
  trace_event_internal::TraceEndOnScopeClose scope;
  if (trace_enabled_ != nullptr && *trace_enabled_ != 0) {
    EventTracer::AddTraceEvent('B', trace_enabled_, kEncodeScope, 0, 0, nullptr, nullptr, nullptr,
                               0);
    scope.Initialize(trace_enabled_, kEncodeScope);
  }
  ++input_frames_;
  if (!inited_) return VIDEO_CODEC_UNINITIALIZED;
  // Reopening, reconfiguring and encoding drive libvpx's threads, when it has
  // any; an encoder of one thread keeps the caller's priority.
  ScopedNormalScheduling normal_policy(cfg_.g_threads > 1);
  if (frame.IsZeroSize()) return VIDEO_CODEC_ERR_PARAMETER;
  if (callback_ == nullptr) return VIDEO_CODEC_UNINITIALIZED;
  const VideoFrameType requested =
      frame_types != nullptr && !frame_types->empty() ? (*frame_types)[0] : kDeltaFrame;

  // Picture size follows the input frame, not a separate call. Sizes outside 16 to 16384 are
  // refused before cfg_ is touched, so a bad frame leaves the configuration as it was.
  if (frame.width() != static_cast<int>(cfg_.g_w) || frame.height() != static_cast<int>(cfg_.g_h)) {
    if (frame.width() < 16 || frame.height() < 16 || frame.width() > 16384 ||
        frame.height() > 16384) {
      return VIDEO_CODEC_ERR_PARAMETER;
    }
    cfg_.g_w = static_cast<unsigned int>(frame.width());
    cfg_.g_h = static_cast<unsigned int>(frame.height());
    if (own_mode_) ApplyOwnModeRate();
    // Reconfiguring is tried first because it keeps the context. Only when libvpx refuses is the
    // encoder opened anew.
    if (!ApplyConfigIfChanged() && !ReopenEncoder()) return VIDEO_CODEC_ERROR;
    const size_t need = static_cast<size_t>(CalcBufferSize(kI420, frame.width(), frame.height()));
    if (buffer_.size() < need) buffer_.resize(need);
    image_._buffer = buffer_.data();
    image_._size = static_cast<uint32_t>(buffer_.size());
    // The saved LAST picture has the old dimensions and could not receive a copy from the resized
    // encoder. EncodeOwnMode allocates it again when it next needs it.
    if (saved_last_alloc_) {
      vpx_img_free(&saved_last_);
      saved_last_alloc_ = false;
    }
  }
  // libvpx wants non-const planes but only reads its input. The steps that do write pixels, the
  // file reader and the denoiser, first point raw_ at own_planes_, so the caller's frame stays
  // unchanged.
  PointImage(&raw_, frame.width(), frame.height(), const_cast<uint8_t*>(frame.buffer(kYPlane)),
             frame.stride(kYPlane), const_cast<uint8_t*>(frame.buffer(kUPlane)),
             frame.stride(kUPlane), const_cast<uint8_t*>(frame.buffer(kVPlane)),
             frame.stride(kVPlane));
  {
    // Held for the whole read, so StopVideoFile on another thread cannot close the file between
    // two rows.
    std::lock_guard<std::mutex> lock(file_lock_);
    if (file_on_ && ReadFilePicture(frame.width(), frame.height()) != 0) return VIDEO_CODEC_ERROR;
  }
  // Denoising is limited to pictures of up to 320x180 (57600 pixels).
  if (denoise_on_ && !file_on_ && static_cast<int64_t>(frame.width()) * frame.height() <= 57600) {
    Denoise(frame);
  }
  if (low_stream_on_) {
    libyuv::I420Scale(
        raw_.planes[0], raw_.stride[0], raw_.planes[1], raw_.stride[1], raw_.planes[2],
        raw_.stride[2], frame.width(), frame.height(), low_raw_.planes[0], low_raw_.stride[0],
        low_raw_.planes[1], low_raw_.stride[1], low_raw_.planes[2], low_raw_.stride[2],
        static_cast<int>(low_raw_.d_w), static_cast<int>(low_raw_.d_h), libyuv::kFilterBox);
  }

  const int64_t start_ms = Clock::GetRealTimeClock()->TimeInMilliseconds();
  int32_t result;
  if (own_mode_) {
    const uint32_t duration = static_cast<uint32_t>(90000 / std::max(record_.framerate, 1.0));
    result = EncodeOwnMode(&raw_, duration, requested == kKeyFrame, frame);
  } else {
    // The pattern advances every frame, whatever decides the flags.
    int flags = layers_->EncodeFlags(frame.timestamp());
    if (requested == kKeyFrame) {
      // A key-frame request replaces the layer pattern's flags entirely.
      flags = VPX_EFLAG_FORCE_KF;
    } else if (feedback_mode_ && csi != nullptr && csi->codecType == kVideoCodecVP8) {
      const CodecSpecificInfoVP8& vp8_info = csi->codecSpecific.VP8;
      // The receiver's confirmation is taken in before the loss report and before the flags are
      // computed, so the choice for this frame already knows the newest picture the receiver has.
      if (vp8_info.hasReceivedRPSI) rps_.ReceivedRPSI(static_cast<int>(vp8_info.pictureIdRPSI));
      const bool refresh = vp8_info.hasReceivedSLI && rps_.ReceivedSLI(frame.timestamp());
      flags = rps_.EncodeFlags(picture_id_, refresh, frame.timestamp());
    }
    if (!ApplyConfigIfChanged()) return VIDEO_CODEC_ERROR;
    // libvpx counts layers itself and drifts from our pattern when it drops
    // a frame: tell it each frame.
    if (cfg_.ts_number_layers > 1) {
      vpx_codec_control(&encoder_, VP8E_SET_TEMPORAL_LAYER_ID, layers_->CurrentLayerId());
    }
    const uint32_t duration = 90000 / codec_.maxFramerate;
    if (vpx_codec_encode(&encoder_, &raw_, timestamp_, duration, flags, VPX_DL_REALTIME) !=
        VPX_CODEC_OK) {
      Trace::Add(kTraceError, kTraceVideoCoding, -1, ">>>>Error");
      return VIDEO_CODEC_ERROR;
    }
    jtagLockedIncreaseCounter(2502);
    // libvpx demands timestamps that keep rising, so this is a running sum of durations instead of
    // the frame's own timestamp, which could repeat or jump. It moves after a successful encode
    // only.
    timestamp_ += duration;
    result = GetEncodedPartitions(frame, false);
    if (low_stream_on_ && result == 0) {
      // The low stream gets the main stream's flags, which keeps both on the same reference
      // pattern and makes a requested key frame a key frame in both.
      if (EncodeLow(flags, duration) == 0) {
        const int32_t low = GetEncodedLow(frame);
        if (low != 0) result = low;
      }
    }
  }
  encode_time_ms_ += Clock::GetRealTimeClock()->TimeInMilliseconds() - start_ms;
  return result;
}

// Runs after timestamp_ has moved past the main frame. The low context keeps its own clock, so it
// needs rising values and not the same ones.
int32_t VP8EncoderImpl::EncodeLow(int flags, uint32_t duration) {
  if (vpx_codec_encode(&low_encoder_, &low_raw_, timestamp_, duration, flags, VPX_DL_REALTIME) !=
      VPX_CODEC_OK) {
    return VIDEO_CODEC_ERROR;
  }
  jtagLockedIncreaseCounter(2503);
  return 0;
}

// Codes one frame in own mode, with the power to take it back. The references are planned and the
// buffers the frame may overwrite are saved; after coding, the size decides whether the plan is
// committed or the buffers are restored. The adaptation then sets up the next frame, and the
// packets go out last, followed by the low stream.
int32_t VP8EncoderImpl::EncodeOwnMode(vpx_image_t* img, uint32_t duration, bool key_requested,
                                      const I420VideoFrame& frame) {
  const uint32_t now = frame_clock_ != nullptr
                           ? static_cast<uint32_t>(frame_clock_->TimeInMilliseconds())
                           : vp8::vp8_time();
  // A skipped frame returns success before the acknowledgements are consumed, so they wait for the
  // next coded frame. Key-frame requests pass the limiter.
  if (frame_limit_on_) {
    if (limiter_.rate() > codec_.maxFramerate) limiter_.set_rate(codec_.maxFramerate);
    if (!key_requested && limiter_.Skip(now)) {
      ++skipped_frames_;
      return 0;
    }
  }
  limiter_.Record(now);
  // Right after a key frame a key-frame request is void: the receiver is
  // about to get one.
  if (record_.ref_kind == 0) key_requested = false;
  refs_.ApplyAcks(pending_acks_, pending_ack_count_);
  mirror_.ApplyAcks(pending_acks_, pending_ack_count_);
  record_.ack_count = pending_ack_count_;
  memcpy(record_.acked_numbers, pending_acks_, sizeof(pending_acks_));
  pending_ack_count_ = 0;
  // A refresh interval of about one round trip lets acknowledgements arrive.
  refs_.SetRefreshInterval(static_cast<int>(std::ceil(rtt_ms_ * record_.framerate / 1000.0)) + 1);
  const vp8::Vp8FramePlan plan =
      refs_.Plan(key_requested, record_.max_unacked_run, record_.no_last_update != 0);
  // Decided from the previous frame's numbers, before this one is coded.
  const bool skip_low =
      vp8::Vp8MirrorRefs::SkipLow(low_stream_on_, plan.key_frame, previous_key_,
                                  static_cast<int32_t>(frame_counter_), record_.last_ref_number);
  previous_key_ = plan.key_frame;
  record_.skip_low = skip_low ? 1 : 0;

  // Keep what this frame overwrites, so that a dropped frame leaves the
  // encoder where a decoder that never saw it stands.
  const int w = static_cast<int>(cfg_.g_w), h = static_cast<int>(cfg_.g_h);
  // This image is kept from frame to frame, while the golden and alt-ref copies below live for one
  // call. A planned key frame needs no copies because key frames are never dropped.
  if (!saved_last_alloc_) {
    vp8::AllocReferenceImage(&saved_last_, static_cast<unsigned>(w), static_cast<unsigned>(h));
    saved_last_alloc_ = true;
  }
  vpx_image_t saved_gf{}, saved_arf{};
  const bool save = !plan.key_frame;
  if (save) {
    CopyLastReference(&saved_last_);
    vp8::AllocReferenceImage(&saved_gf, static_cast<unsigned>(w), static_cast<unsigned>(h));
    vp8::AllocReferenceImage(&saved_arf, static_cast<unsigned>(w), static_cast<unsigned>(h));
    vpx_ref_frame_t ref;
    ref.frame_type = VP8_GOLD_FRAME;
    ref.img = saved_gf;
    vpx_codec_control(&encoder_, VP8_COPY_REFERENCE, &ref);
    ref.frame_type = VP8_ALTR_FRAME;
    ref.img = saved_arf;
    vpx_codec_control(&encoder_, VP8_COPY_REFERENCE, &ref);
  }
  auto free_saved = [&]() {
    if (save) {
      vpx_img_free(&saved_gf);
      vpx_img_free(&saved_arf);
    }
  };

  // After the adaptation has asked for a smaller picture, the next delta frame is coded at the
  // coarsest quantizer, unless the width has changed by then. Setting the minimum equal to the
  // maximum leaves libvpx no choice. cfg_ is restored right after the encode while applied_cfg_
  // still holds the pinned value, so the next ApplyConfigIfChanged sees a difference and sends the
  // open range.
  const unsigned int open_min_quantizer = cfg_.rc_min_quantizer;
  const bool pin_worst =
      worst_quantizer_next_ && !plan.key_frame && worst_pinned_width_ == cfg_.g_w;
  worst_quantizer_next_ = false;
  if (pin_worst) cfg_.rc_min_quantizer = cfg_.rc_max_quantizer;
  const bool coded =
      ApplyConfigIfChanged() && vpx_codec_encode(&encoder_, img, timestamp_, duration,
                                                 plan.vpx_flags, VPX_DL_REALTIME) == VPX_CODEC_OK;
  // The range opens again from the next frame on.
  cfg_.rc_min_quantizer = open_min_quantizer;
  // Nothing was coded, so the plan is withdrawn and the saved copies freed; without the Drop,
  // refs_ would go on with a frame that does not exist.
  if (!coded) {
    refs_.Drop();
    free_saved();
    Trace::Add(kTraceError, kTraceVideoCoding, -1, ">>>>Error");
    return VIDEO_CODEC_ERROR;
  }
  jtagLockedIncreaseCounter(2502);
  timestamp_ += duration;

  // Gather the frame before deciding on it.
  bool key = false, droppable = false;
  CollectPackets(&encoder_, &fragmentation_, &key, &droppable);
  const int64_t bits = static_cast<int64_t>(image_._length) * 8;
  int qindex = 0;
  vpx_codec_control(&encoder_, VP8E_GET_LAST_QUANTIZER, &qindex);

  const int bandwidth = vp8::TargetBandwidth(target_kbps_);
  // The bits one frame may use on average: 600000 bits per second at 15 frames a second gives
  // 40000. The lower bound of 1 on the rate keeps the division sound.
  const int64_t budget = static_cast<int64_t>(bandwidth / std::max(record_.framerate, 1.0));
  int dropped = 0;
  if (!key && record_.mirror == 0 && image_._length > 0) {
    dropped = vp8::OversizeDropCount(bits, budget, bucket_.level(), record_.dropped);
  }
  if (dropped > 0) {
    // Put back every buffer the frame refreshed. A frame that refreshes LAST
    // with golden or alt-ref leaves them in one libvpx buffer, so whatever is
    // written last wins: LAST goes last, as it is the next frame's reference,
    // and the other buffer, which now holds the old LAST picture and not
    // what a decoder holds, may not be predicted from until it is refreshed.
    vpx_ref_frame_t ref;
    if (plan.refreshes_golden) {
      ref.frame_type = VP8_GOLD_FRAME;
      ref.img = saved_gf;
      vpx_codec_control(&encoder_, VP8_SET_REFERENCE, &ref);
    }
    if (plan.refreshes_altref) {
      ref.frame_type = VP8_ALTR_FRAME;
      ref.img = saved_arf;
      vpx_codec_control(&encoder_, VP8_SET_REFERENCE, &ref);
    }
    // Each buffer is restored only if the plan refreshed it, as the others still hold what they
    // held before this frame.
    if (plan.refreshes_last) {
      ref.frame_type = VP8_LAST_FRAME;
      ref.img = saved_last_;
      vpx_codec_control(&encoder_, VP8_SET_REFERENCE, &ref);
    }
    refs_.Drop();
    if (plan.refreshes_last) {
      if (plan.refreshes_golden) refs_.Invalidate(vp8::kGolden);
      if (plan.refreshes_altref) refs_.Invalidate(vp8::kAltRef);
    }
  } else if (image_._length > 0) {
    // The references advance only for a frame that has bytes to send. An empty result is withdrawn
    // in the branch below like a dropped frame, but with no buffers to restore.
    refs_.Commit(plan, key);
  } else {
    refs_.Drop();
  }
  free_saved();
  // Each coded frame brings its budget to the bucket, but a dropped one is charged zero bits
  // because it never reaches the link.
  bucket_.OnFrame(budget, dropped > 0 ? 0 : bits);

  record_.frame_number = plan.frame_number;
  record_.last_ref_number = plan.last_ref_number;
  record_.sync_ref_number = plan.sync_ref_number;
  record_.dropped = dropped;
  record_.frame_bits = static_cast<int32_t>(bits);
  record_.qindex = qindex;
  record_.frame_type = key ? 0 : 1;
  // The reference state stays that of the last frame sent when this one
  // was dropped.
  if (dropped == 0 && image_._length > 0) record_.ref_kind = key ? 0 : plan.ref_kind;
  const vp8::Vp8SizeSettings s = vp8::SettingsForPixels(static_cast<int64_t>(w) * h);
  // The record must be complete at this point, since the adaptation works from this frame's size,
  // quantizer and drop count together with the bucket level.
  const vp8::Vp8Adaptation adaptation =
      vp8::AdaptAfterFrame(&record_, static_cast<int64_t>(w) * h, bucket_.level(),
                           s.max_buffer_bits, budget, codec_.maxFramerate);
  if (adaptation.asked_smaller) {
    worst_quantizer_next_ = true;
    worst_pinned_width_ = cfg_.g_w;
  }
  // The limiter starts at 12 frames a second and then paces at the rate the
  // adaptation finds the link can carry (never above the configured one).
  if (adaptation.adapted) {
    limiter_.set_rate(std::min<double>(record_.framerate, codec_.maxFramerate));
  }

  int32_t result = 0;
  // A drop is normal rate control here, so it counts as skipped and returns 0 without calling the
  // callback.
  if (dropped > 0 || image_._length == 0) {
    ++skipped_frames_;
  } else {
    // Set before GetEncodedPartitions, which hands frame_counter_ to the callback as the frame's
    // index. Dropped frames do not get here, so the counter names the last frame sent.
    frame_counter_ = static_cast<unsigned int>(plan.frame_number);
    result = GetEncodedPartitions(frame, false);
    if (bc_ != nullptr) {
      BcManager::EncodeResult status;
      status.frame_index = frame_counter_;
      status.frame_type = key ? 0 : 1;
      // Every frame sent here hangs on a confirmed picture: a key frame,
      // a confirmed buffer, or LAST at most max_unacked_run frames past one
      // (past that the plan turns to a confirmed buffer or a key frame). A
      // frame on unconfirmed LAST is no broken connection: reporting it as
      // one ended the connection at each late acknowledgement and every
      // loss, and the manager then asked for key frames at its start rate.
      status.connected = 1;
      bc_->OnEncoderStatus(0, status);
    }
    // The low stream codes the frames the main one sends but for those the
    // skip-low rule leaves out. Its buffers then hold older pictures than
    // the main stream's, so it predicts from the picture of the main chain
    // it still holds.
    vp8::Vp8FramePlan sent = plan;
    // The key flag is taken from the coded frame as well as from the plan, so the mirror also
    // learns of a key frame that libvpx made unasked.
    sent.key_frame = plan.key_frame || key;
    mirror_.MainSent(sent);
    if (low_stream_on_ && result == 0 && !skip_low) {
      const vp8::Vp8FramePlan low_plan = mirror_.Plan(sent, vp8::Vp8MirrorRefs::Of(refs_));
      if (EncodeLow(low_plan.vpx_flags, duration) == 0) {
        bool low_key = false;
        const int32_t low = GetEncodedLow(frame, &low_key);
        if (low == 0) {
          // The low stream's references are committed after its picture has gone out, and as a key
          // frame if that is what libvpx produced. On failure the mirror keeps its earlier state
          // and the error is returned.
          vp8::Vp8FramePlan coded = low_plan;
          coded.key_frame = low_plan.key_frame || low_key;
          mirror_.Commit(coded);
        } else {
          result = low;
        }
      }
    }
  }
  // The size request goes out once the frame is finished and is cleared at once, so one decision
  // makes one call to the listener.
  NotifyVideoFrameResize(record_.resize_request);
  record_.resize_request = 0;
  return result;
}

// Joins the packets of one coded frame in image_ and notes where each partition lies. Partitions
// of 300 and 1200 bytes get offsets 0 and 300. The result tells whether the frame's last packet
// was seen. Neither key nor droppable is reset here, so callers start them at false.
bool VP8EncoderImpl::CollectPackets(vpx_codec_ctx_t* ctx, RTPFragmentationHeader* fragments,
                                    bool* key, bool* droppable) {
  image_._length = 0;
  fragments->VerifyAndAllocateFragmentationHeader(kMaxFragments);
  uint16_t count = 0;
  bool found = false;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(ctx, &iter)) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    const size_t size = pkt->data.frame.sz;
    if (image_._length + size > buffer_.size()) {
      // A frame larger than the picture's raw size (an outsized key frame).
      buffer_.resize(image_._length + size);
      image_._buffer = buffer_.data();
      image_._size = static_cast<uint32_t>(buffer_.size());
    }
    // Partitions beyond the table's entries join the last one.
    if (count < kMaxFragments) {
      fragments->fragmentationOffset[count] = image_._length;
      fragments->fragmentationLength[count] = static_cast<uint32_t>(size);
      fragments->fragmentationPlType[count] = 0;
      fragments->fragmentationTimeDiff[count] = 0;
      ++count;
    } else {
      fragments->fragmentationLength[kMaxFragments - 1] += static_cast<uint32_t>(size);
    }
    // The packet's memory is libvpx's and lasts only until the context is used again, hence the
    // copy. Partitions are laid end to end, as the decoder expects them.
    memcpy(buffer_.data() + image_._length, pkt->data.frame.buf, size);
    image_._length += static_cast<uint32_t>(size);
    if (pkt->data.frame.flags & VPX_FRAME_IS_KEY) *key = true;
    // With partition output, every packet of a frame but the last carries the fragment flag, so
    // its absence marks the end of the frame.
    if (!(pkt->data.frame.flags & VPX_FRAME_IS_FRAGMENT)) {
      *droppable = pkt->data.frame.flags & VPX_FRAME_IS_DROPPABLE;
      found = true;
      break;
    }
  }
  fragments->fragmentationVectorSize = count;
  return found;
}

// Labels the main stream's frame and delivers it. In own mode EncodeOwnMode has already drained
// the packets, so the frame's traits are read from record_, which must be filled in first;
// collecting again would reset the length to zero.
int32_t VP8EncoderImpl::GetEncodedPartitions(const I420VideoFrame& frame, bool skipped) {
  bool key = false;
  bool droppable = false;
  bool found = false;
  if (!own_mode_) {
    found = CollectPackets(&encoder_, &fragmentation_, &key, &droppable);
  } else {
    found = image_._length > 0;
    key = record_.frame_type == 0;
    droppable = record_.ref_kind == 4;
  }
  image_._frameType = kDeltaFrame;
  if (found) {
    if (key) {
      image_._frameType = kKeyFrame;
      // Has to see this frame's picture id, so it comes before the increment below.
      rps_.EncodedKeyFrame(picture_id_);
    }
    info_ = CodecSpecificInfo();
    info_.codecType = kVideoCodecVP8;
    CodecSpecificInfoVP8& vp8_info = info_.codecSpecific.VP8;
    vp8_info.pictureId = static_cast<int16_t>(picture_id_);
    vp8_info.nonReference = droppable;
    vp8_info.simulcastIdx = 0;
    vp8_info.keyIdx = -1;
    layers_->PopulateCodecSpecific(key, &vp8_info, frame.timestamp());
    // Wraps from 32767 to 0. info_ keeps the id just used, and GetEncodedLow sends the same info_
    // with the low picture.
    picture_id_ = (picture_id_ + 1) & 0x7fff;
  }
  if (image_._length == 0) return VIDEO_CODEC_ERROR;
  if (skipped) return 0;
  if (trace_enabled_ != nullptr && *trace_enabled_ != 0) {
    const char* names[1] = {"value"};
    const unsigned char types[1] = {kTraceUintArgument};
    const unsigned long long values[1] = {image_._length};
    EventTracer::AddTraceEvent('C', trace_enabled_, "EncodedFrameSize", 0, 1, names, types, values,
                               0);
  }
  image_._timeStamp = frame.timestamp();
  image_.capture_time_ms_ = frame.render_time_ms();
  image_._encodedWidth = cfg_.g_w;
  image_._encodedHeight = cfg_.g_h;
  image_.rotation_ = frame.get_rotation();
  if (own_mode_) qp_sum_ += record_.qindex;
  ++encoded_frames_;
  const int64_t now = Clock::GetRealTimeClock()->TimeInMilliseconds();
  // The first frame has no predecessor, and a zero last_encoded_ms_ keeps it from being counted as
  // a huge gap.
  if (last_encoded_ms_ != 0) {
    max_gap_ms_ = std::max(max_gap_ms_, static_cast<int>(now - last_encoded_ms_));
  }
  last_encoded_ms_ = now;
  // Remembered before the counter moves on, so the low picture that follows can carry the same
  // index.
  last_main_index_ = frame_counter_;
  callback_->Encoded(image_, &info_, &fragmentation_, frame_counter_, 0);
  // In own mode the counter is taken from the plan's frame number, so it must not be advanced
  // here.
  if (!own_mode_) ++frame_counter_;
  return 0;
}

// Overwrites image_ with the low picture. The callback must therefore be finished with the main
// frame's bytes when it returns, and the size and frame type are set again for this stream.
int32_t VP8EncoderImpl::GetEncodedLow(const I420VideoFrame& frame, bool* coded_key) {
  bool key = false, droppable = false;
  RTPFragmentationHeader low_fragments;
  CollectPackets(&low_encoder_, &low_fragments, &key, &droppable);
  if (coded_key != nullptr) *coded_key = key;
  if (image_._length == 0) return VIDEO_CODEC_ERROR;
  image_._frameType = key ? kKeyFrame : kDeltaFrame;
  image_._timeStamp = frame.timestamp();
  image_.capture_time_ms_ = frame.render_time_ms();
  image_._encodedWidth = low_cfg_.g_w;
  image_._encodedHeight = low_cfg_.g_h;
  // The low picture is the main one's: it carries the same index.
  callback_->Encoded(image_, &info_, &low_fragments, last_main_index_, 1);
  return 0;
}

// Points raw_ at planes this class may write to. Chroma sizes round up, so 321x181 gets 161x91.
// The buffer only grows, and since growing can move it, raw_ is set after the resize.
void VP8EncoderImpl::UseOwnPlanes(int width, int height) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t need = static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch;
  if (own_planes_.size() < need) own_planes_.resize(need);
  uint8_t* y = own_planes_.data();
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  PointImage(&raw_, width, height, y, width, u, cw, v, cw);
}

// Filters the frame into own_planes_ and leaves raw_ pointing there. If no denoiser can be
// created, raw_ still refers to the caller's planes and the frame is coded unfiltered.
void VP8EncoderImpl::Denoise(const I420VideoFrame& frame) {
  const int w = frame.width(), h = frame.height();
  if (denoiser_ == nullptr || denoiser_w_ != w || denoiser_h_ != h) {
    video_denoiser_destroy(denoiser_);
    denoiser_ = video_denoiser_create(w, h);
    denoiser_w_ = w;
    denoiser_h_ = h;
    // A class of -1 matches neither real class, so a newly created denoiser is always given its
    // strengths below.
    denoiser_class_ = -1;
    if (denoiser_ == nullptr) return;
  }
  // Small pictures get the stronger filter; the tables are rebuilt only
  // when the strengths change.
  const int size_class = static_cast<int64_t>(w) * h < 28673 ? 1 : 0;
  if (size_class != denoiser_class_) {
    if (size_class)
      video_denoiser_set_strength(denoiser_, 17.0, 0.0, 12.0, 0.0);
    else
      video_denoiser_set_strength(denoiser_, 12.0, 0.0, 8.0, 0.0);
    denoiser_class_ = size_class;
  }
  UseOwnPlanes(w, h);
  for (int p = 0; p < 3; ++p) {
    const PlaneType type = static_cast<PlaneType>(p);
    video_denoise_component(denoiser_, p, frame.buffer(type), raw_.planes[p], frame.stride(type),
                            raw_.stride[p]);
  }
}

// Reads width and height from the digits in front of the first dot of the name. For
// clip_640x360.yuv the scan runs back from the dot over 360, steps over one separator of any kind
// and runs back over 640. A name like clip.640x360.yuv is refused, as its first dot has no digits
// before it.
bool VP8EncoderImpl::SizeFromFileName(const std::string& path, int* width, int* height) {
  // The file's own name: a dot in a folder name says nothing of the size.
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  size_t hs = dot;
  while (hs > 0 && isdigit(static_cast<unsigned char>(name[hs - 1]))) --hs;
  if (hs == dot || hs < 2) return false;
  size_t we = hs - 1;  // one character (the 'x') before the height
  size_t ws = we;
  while (ws > 0 && isdigit(static_cast<unsigned char>(name[ws - 1]))) --ws;
  if (ws == we) return false;
  // At most five digits each, so stoi cannot overflow and throw.
  if (dot - hs > 5 || we - ws > 5) return false;
  *width = std::stoi(name.substr(ws, we - ws));
  *height = std::stoi(name.substr(hs, dot - hs));
  return true;
}

// Replaces the camera picture with a raw I420 file from the next Encode on. A null name, a file
// already playing, an unreadable size or a failed open is ignored in silence; to switch files,
// call StopVideoFile first.
void VP8EncoderImpl::StartVideoFile(const char* file_name) {
  std::lock_guard<std::mutex> lock(file_lock_);
  if (file_name == nullptr || file_ != nullptr) return;
  int w = 0, h = 0;
  if (!SizeFromFileName(file_name, &w, &h) || w < 16 || h < 16 || w > 16384 || h > 16384) return;
  FILE* f = fopen(file_name, "rb");
  if (f == nullptr) return;
  // A file shorter than one picture would be rewound without end.
  const long frame_bytes = static_cast<long>(w) * h + 2L * ((w / 2) * (h / 2));
  // For 640x360 one picture is 230400 + 2 * 57600 = 345600 bytes.
  if (fseek(f, 0, SEEK_END) != 0 || ftell(f) < frame_bytes) {
    fclose(f);
    return;
  }
  rewind(f);
  file_ = f;
  file_w_ = w;
  file_h_ = h;
  file_on_ = true;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1,
             "Start reading video from file %s, width = %d, height = %d\n", file_name, w, h);
}

// May be called with no file open; the destructor relies on that. The lock makes it wait for a
// read in progress.
void VP8EncoderImpl::StopVideoFile() {
  std::lock_guard<std::mutex> lock(file_lock_);
  if (file_ != nullptr) {
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "Stop reading video from file\n");
    fclose(file_);
    file_ = nullptr;
  }
  file_on_ = false;
}

// Reads the next picture into own_planes_, cut to the encoder's size. Encode calls it with
// file_lock_ held, and it must not take that lock itself, as std::mutex cannot be locked twice by
// one thread. A file smaller than the picture is closed and this frame fails; the next one uses
// the camera again.
int32_t VP8EncoderImpl::ReadFilePicture(int width, int height) {
  if (file_w_ < width || file_h_ < height) {
    Trace::Add(kTraceError, kTraceVideoCoding, -1,
               "The input video file's resolution is not legal\n");
    fclose(file_);
    file_ = nullptr;
    file_on_ = false;
    return VIDEO_CODEC_ERROR;
  }
  UseOwnPlanes(width, height);
  std::vector<uint8_t> row(static_cast<size_t>(file_w_));
  auto read_picture = [&]() {
    bool ok = true;
    for (int r = 0; r < height && ok; ++r) {
      ok =
          fread(row.data(), 1, static_cast<size_t>(file_w_), file_) == static_cast<size_t>(file_w_);
      if (ok) {
        // The cut is centred across and taken from the top: a 1280-wide file for a 640-wide
        // picture skips 320 luma samples on the left, and 160 in each chroma row.
        memcpy(raw_.planes[0] + static_cast<size_t>(r) * raw_.stride[0],
               row.data() + (file_w_ - width) / 2, static_cast<size_t>(width));
      }
    }
    // Steps over the rows below the cut, so that the next read starts at the following plane.
    if (ok) ok = fseek(file_, static_cast<long>(file_h_ - height) * file_w_, SEEK_CUR) == 0;
    for (int p = 1; p < 3 && ok; ++p) {
      for (int r = 0; r < height / 2 && ok; ++r) {
        ok = fread(row.data(), 1, static_cast<size_t>(file_w_ / 2), file_) ==
             static_cast<size_t>(file_w_ / 2);
        if (ok) {
          memcpy(raw_.planes[p] + static_cast<size_t>(r) * raw_.stride[p],
                 row.data() + (file_w_ - width) / 4, static_cast<size_t>(width / 2));
        }
      }
      if (ok) {
        // Equals half the unused rows at half the width: 1280x720 cut to 640x360 skips 360 * 1280
        // / 4 = 115200 bytes, which is 180 chroma rows of 640.
        ok = fseek(file_, static_cast<long>(file_h_ - height) * file_w_ / 4, SEEK_CUR) == 0;
      }
    }
    return ok;
  };
  // A failed read is taken as the end of the file: playback starts over, the listener is told, and
  // the first picture overwrites whatever part had been read.
  if (!read_picture()) {
    rewind(file_);
    if (listener_ != nullptr) listener_->onReportVideoFile();
    read_picture();
  }
  return 0;
}

// Reports the time since the previous call, then clears the counters. With no frame encoded avg_qp
// keeps the caller's value. last_encoded_ms_ is not cleared, so a gap that spans two reports
// counts in the later one.
int32_t VP8EncoderImpl::GetEncoderStatistics(EncoderStats* stats) {
  if (!inited_ || stats == nullptr) return VIDEO_CODEC_ERROR;
  if (encoded_frames_ > 0) stats->avg_qp = static_cast<int32_t>(qp_sum_ / encoded_frames_);
  stats->encode_time_total_ms = static_cast<int32_t>(encode_time_ms_);
  stats->input_frames = input_frames_;
  stats->encoded_frames = encoded_frames_;
  stats->skipped_frames = skipped_frames_;
  stats->max_encode_gap_ms = max_gap_ms_;
  encode_time_ms_ = 0;
  input_frames_ = encoded_frames_ = skipped_frames_ = 0;
  qp_sum_ = 0;
  max_gap_ms_ = 0;
  return 0;
}

}  // namespace TavixRTC
