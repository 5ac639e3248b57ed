/*
 * Encodes a synthetic moving picture with libvpx and returns the compressed frames as byte
 * vectors. Each pass of the frame loop paints one I420 image, encodes it and drains the encoder's
 * packets, so the returned frames and the key flags grow in step.
 */
#include "modules/rtp_rtcp/tests/vp8_stream.h"

extern "C" {
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>
}

namespace TavixRTC {
namespace rtp_test {

std::vector<std::vector<uint8_t>> EncodeVp8(int width, int height, int frames,
                                            const std::set<int>& key_frames,
                                            std::vector<bool>* key) {
  std::vector<std::vector<uint8_t>> out;
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return out;
  cfg.g_w = width;
  cfg.g_h = height;
  cfg.g_timebase.num = 1;
  cfg.g_timebase.den = 30;
  cfg.rc_target_bitrate = 1500;
  cfg.g_threads = 1;
  // With no lookahead, the encoder doesn't hold frames back, so the loop needs no flush at its
  // end.
  cfg.g_lag_in_frames = 0;
  cfg.kf_mode = VPX_KF_DISABLED;
  vpx_codec_ctx_t codec;
  if (vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return out;
  vpx_image_t image;
  vpx_img_alloc(&image, VPX_IMG_FMT_I420, width, height, 1);
  for (int f = 0; f < frames; ++f) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The shift by f makes every frame differ from the last. For x=10, y=16, f=1 it gives 45 ^
        // 87 = 122.
        image.planes[0][y * image.stride[0] + x] =
            static_cast<uint8_t>((x * 2 + y + f * 9) ^ ((y / 8 + f) * 29));
      }
    }
    for (int p = 1; p < 3; ++p) {
      for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
          image.planes[p][y * image.stride[p] + x] = static_cast<uint8_t>(100 + p * 20 + x / 9 + f);
        }
      }
    }
    const vpx_enc_frame_flags_t flags = key_frames.count(f) ? VPX_EFLAG_FORCE_KF : 0;
    if (vpx_codec_encode(&codec, &image, f, 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) break;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&codec, &iter)) {
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      // The packet's buffer belongs to the encoder and lasts only until its next call, hence the
      // copy.
      const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
      out.emplace_back(data, data + pkt->data.frame.sz);
      key->push_back((pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0);
    }
  }
  vpx_img_free(&image);
  vpx_codec_destroy(&codec);
  return out;
}

}  // namespace rtp_test
}  // namespace TavixRTC
