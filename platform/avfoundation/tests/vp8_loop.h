// A libvpx encoder and decoder in a loop, for the camera's pictures in tests.
#pragma once

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>
#include <libyuv/convert.h>

#include <cstring>
#include <vector>

#include "platform/avfoundation/camera_source.h"

namespace platform {

// Frames of the demo's camera through libvpx at a call's rate.
class Vp8Loop {
 public:
  // Each step runs only while those before it succeeded, so one failure leaves ok() false. It has
  // to be checked before Run, which does not look at it.
  Vp8Loop(int w, int h, unsigned kbits, int fps) : w_(w), h_(h) {
    vpx_codec_enc_cfg_t cfg;
    ok_ = vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) == VPX_CODEC_OK;
    cfg.g_w = w;
    cfg.g_h = h;
    // One tick is one frame, so pts counts pictures and Run's duration of 1 is one picture: at 30
    // fps, pts 30 is one second in.
    cfg.g_timebase = {1, fps};
    cfg.rc_target_bitrate = kbits;
    cfg.rc_end_usage = VPX_CBR;
    // Without lookahead the packet for a picture comes out of the same encode call, so Run can
    // decode it straight away.
    cfg.g_lag_in_frames = 0;
    cfg.g_threads = 1;
    cfg.kf_max_dist = 10 * fps;
    cfg.rc_min_quantizer = 2;
    cfg.rc_max_quantizer = 56;
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    cfg.rc_buf_sz = 1000;
    ok_ = ok_ && vpx_codec_enc_init(&enc_, vpx_codec_vp8_cx(), &cfg, 0) == VPX_CODEC_OK;
    ok_ = ok_ && vpx_codec_control(&enc_, VP8E_SET_CPUUSED, -6) == VPX_CODEC_OK;
    ok_ = ok_ && vpx_codec_dec_init(&dec_, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK;
    i420_.resize(static_cast<size_t>(w) * h * 3 / 2);
  }
  ~Vp8Loop() {
    vpx_codec_destroy(&enc_);
    vpx_codec_destroy(&dec_);
  }
  bool ok() const { return ok_; }
  size_t bytes() const { return bytes_; }

  // Codes one NV12 picture and decodes it: false when nothing came out.
  bool Run(const Nv12Image& in, int64_t pts, std::vector<uint8_t>* y_out) {
    uint8_t* y = i420_.data();
    uint8_t* u = y + w_ * h_;
    // The planes lie back to back, as vpx_img_wrap lays them out for even sizes: at 640x480, u
    // starts at 307200 and v at 384000.
    uint8_t* v = u + (w_ / 2) * (h_ / 2);
    libyuv::NV12ToI420(in.y.data(), w_, in.uv.data(), in.uv_stride(), y, w_, u, w_ / 2, v, w_ / 2, w_, h_);
    vpx_image_t img;
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, w_, h_, 1, y);
    if (vpx_codec_encode(&enc_, &img, pts, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) return false;
    bool got = false;
    vpx_codec_iter_t it = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&enc_, &it)) {
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      // Counted before decoding, so bytes() includes a packet the decoder then rejects.
      bytes_ += pkt->data.frame.sz;
      if (vpx_codec_decode(&dec_, static_cast<const uint8_t*>(pkt->data.frame.buf),
                           static_cast<unsigned>(pkt->data.frame.sz), nullptr, 0) != VPX_CODEC_OK) {
        return false;
      }
      vpx_codec_iter_t dit = nullptr;
      while (vpx_image_t* out = vpx_codec_get_frame(&dec_, &dit)) {
        y_out->resize(static_cast<size_t>(w_) * h_);
        // The decoder's rows may be padded to a stride wider than the picture, so they are copied
        // one by one into a tight buffer. The copy also outlives the decoder's picture.
        for (int r = 0; r < h_; ++r) {
          memcpy(y_out->data() + static_cast<size_t>(r) * w_, out->planes[VPX_PLANE_Y] + r * out->stride[VPX_PLANE_Y],
                 w_);
        }
        got = true;
      }
    }
    return got;
  }

 private:
  int w_, h_;
  bool ok_ = false;
  vpx_codec_ctx_t enc_{};
  vpx_codec_ctx_t dec_{};
  std::vector<uint8_t> i420_;
  size_t bytes_ = 0;
};

}  // namespace platform
