// ns per frame of a clean 640x360, 30 fps VP8 stream (libvpx, key frame every
// 3 s) cut by RtpFormatVp8: the frame's packets into the receive chain's jitter
// buffer and the frame fetched with timing and assembled (no decoding), and
// libvpx decoding that frame alone (vpx_codec_decode). The Ratio benchmark
// times both alternately and reports ours over libvpx's. Goal: at most 0.05.
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <memory>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/video_coding/receiver.h"

namespace {

using namespace TavixRTC;

// The input is made once, on first use: Vp8Stream encodes the frames and Vp8Packets cuts those
// same frames into packets. Chain and Vp8Decoder both take a frame by its index, and both carry
// state from one frame to the next, so indexes must run upwards from 0. The per-frame benchmarks
// replace the object when the stream wraps round. BM_Ratio instead makes a fresh pair for each
// pass and steps the two in turn.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 300;

// The two vectors run in parallel: key[i] tells whether frames[i] is a key frame.
struct Stream {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<bool> key;
};

// The first call pays for encoding the whole stream. Callers must therefore make it before their
// timed loop, as the benchmarks below do when they read the frame count.
const Stream& Vp8Stream() {
  static const Stream stream = [] {
    Stream s;
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
    cfg.g_w = kWidth;
    cfg.g_h = kHeight;
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = 30;
    cfg.rc_target_bitrate = 800;
    cfg.kf_max_dist = 90;
    // With no lag the encoder gives out each frame on the call that took it in. The loop below
    // relies on this, as it never flushes the encoder at the end.
    cfg.g_lag_in_frames = 0;
    vpx_codec_ctx_t codec;
    vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, 0);
    vpx_codec_control(&codec, VP8E_SET_CPUUSED, 8);
    vpx_image_t image;
    vpx_img_alloc(&image, VPX_IMG_FMT_I420, kWidth, kHeight, 1);
    for (int f = 0; f < kFrames; ++f) {
      // A moving gradient with some texture, so every frame carries data.
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          // The cast keeps the low 8 bits, so the pattern wraps instead of saturating. The terms
          // in f shift it from frame to frame.
          image.planes[0][y * image.stride[0] + x] =
              static_cast<uint8_t>((x + 2 * f) ^ (y * 3 + f) ^ ((x * y) >> 6));
        }
      }
      for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < kHeight / 2; ++y) {
          for (int x = 0; x < kWidth / 2; ++x)
            image.planes[p][y * image.stride[p] + x] = static_cast<uint8_t>(128 + ((x + f) & 15));
        }
      }
      // Forces key frames at 0, 90, 180 and 270, whatever the encoder would choose by itself.
      const vpx_enc_frame_flags_t flags = f % 90 == 0 ? VPX_EFLAG_FORCE_KF : 0;
      vpx_codec_encode(&codec, &image, f, 1, flags, VPX_DL_REALTIME);
      vpx_codec_iter_t iter = nullptr;
      while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&codec, &iter)) {
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
        // The bytes are copied because libvpx owns the packet's buffer and may reuse it on the
        // next encode call.
        s.frames.emplace_back(data, data + pkt->data.frame.sz);
        s.key.push_back((pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0);
      }
    }
    vpx_img_free(&image);
    vpx_codec_destroy(&codec);
    return s;
  }();
  return stream;
}

// Both are indexed by frame, then by packet. The packets in frames point into the byte vectors in
// payloads, so the two must live together. Moving the struct keeps those pointers valid, but a
// copy would still point into the original.
struct Packets {
  std::vector<std::vector<VCMPacket>> frames;
  std::vector<std::vector<std::vector<uint8_t>>> payloads;
};

// RTP payloads of every frame as the receive chain's packets.
const Packets& Vp8Packets() {
  static const Packets packets = [] {
    Packets out;
    const Stream& s = Vp8Stream();
    uint16_t seq = 0;
    out.payloads.resize(s.frames.size());
    out.frames.resize(s.frames.size());
    for (size_t f = 0; f < s.frames.size(); ++f) {
      RTPVideoHeaderVP8 hdr;
      hdr.pictureId = static_cast<int16_t>(f & 0x7FFF);
      RtpFormatVp8 packetizer(s.frames[f].data(), static_cast<uint32_t>(s.frames[f].size()), hdr,
                              1200);
      uint8_t buffer[1500];
      int length = 0;
      bool last = false;
      bool first = true;
      while (packetizer.NextPacket(buffer, &length, &last) >= 0) {
        // Skips the VP8 payload descriptor, one fixed byte plus the optional ones. The stored
        // payload then starts with VP8 data, and what the descriptor said travels in the header
        // fields below.
        const int skip = 1 + packetizer.PayloadDescriptorExtraLength();
        out.payloads[f].emplace_back(buffer + skip, buffer + length);
        TavixRtcRTPHeader header;
        // Numbers run on across frames without a gap, so no packet looks lost.
        header.header.sequenceNumber = seq++;
        // 3000 ticks of the 90 kHz RTP clock are one frame at 30 fps. Frame 0 gets 3000 and frame
        // 299 gets 900,000.
        header.header.timestamp = static_cast<uint32_t>(3000 * (f + 1));
        header.header.markerBit = last;
        header.header.payloadType = 100;
        header.frameType = s.key[f] ? kVideoFrameKey : kVideoFrameDelta;
        header.video.codec = kRtpVideoVp8;
        header.video.isFirstPacket = first;
        header.video.firstInFrame = first ? 1 : 0;
        header.video.vp8.pictureId = hdr.pictureId;
        header.video.vp8.beginningOfPartition = first;
        first = false;
        out.frames[f].emplace_back(nullptr, 0, header);
        if (last) break;
      }
      for (size_t i = 0; i < out.frames[f].size(); ++i) {
        // Pointers and sizes are filled in once the frame's payload list is complete; until then
        // the packets carry null and 0.
        out.frames[f][i].dataPtr = out.payloads[f][i].data();
        out.frames[f][i].sizeBytes = static_cast<uint32_t>(out.payloads[f][i].size());
      }
    }
    return out;
  }();
  return packets;
}

// The receive chain on a clock that moves one frame per step.
class Chain {
 public:
  Chain()
      : clock_(1000000),
        timing_(&clock_),
        receiver_(&timing_, &clock_, &events_, 1, 1, true) {
    receiver_.Reset();
  }
  // Inserts all packets of the frame before asking for it. A null result is not an error here: the
  // frame is merely left out of fetched_, which BM_Ratio reports.
  void Frame(size_t f) {
    for (const VCMPacket& packet : Vp8Packets().frames[f]) receiver_.InsertPacket(packet, 0, 0);
    int64_t render_ms = 0;
    VCMEncodedFrame* frame = receiver_.FrameForDecoding(0, render_ms, true);
    if (frame != nullptr) {
      ++fetched_;
      receiver_.ReleaseFrame(frame);
    }
    clock_.AdvanceTimeMilliseconds(33);
  }
  size_t fetched() const { return fetched_; }

 private:
  // The order of these members matters. The receiver is given pointers to the other three, so it
  // is built after them and destroyed before them.
  SimulatedClock clock_;
  EventFactoryImpl events_;
  VCMTiming timing_;
  VCMReceiver receiver_;
  size_t fetched_ = 0;
};

class Vp8Decoder {
 public:
  Vp8Decoder() { vpx_codec_dec_init(&codec_, vpx_codec_vp8_dx(), nullptr, 0); }
  ~Vp8Decoder() { vpx_codec_destroy(&codec_); }
  // Delta frames refer to earlier ones, so a new decoder has to start at frame 0, which is a key
  // frame. The loop takes out the decoded pictures, which stay owned by the decoder.
  void Frame(size_t f) {
    const std::vector<uint8_t>& data = Vp8Stream().frames[f];
    vpx_codec_decode(&codec_, data.data(), static_cast<unsigned>(data.size()), nullptr, 0);
    vpx_codec_iter_t iter = nullptr;
    while (vpx_codec_get_frame(&codec_, &iter) != nullptr) {
    }
  }

 private:
  vpx_codec_ctx_t codec_;
};

void BM_ReceiveChainPerFrame(benchmark::State& state) {
  const size_t frames = Vp8Packets().frames.size();
  std::unique_ptr<Chain> chain(new Chain);
  size_t f = 0;
  for (auto _ : state) {
    chain->Frame(f);
    if (++f == frames) {
      f = 0;
      state.PauseTiming();
      // Going back to frame 0 would make sequence numbers and timestamps jump backwards in a used
      // chain. The rebuild is kept out of the timing.
      chain.reset(new Chain);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_ReceiveChainPerFrame);

void BM_LibvpxDecodePerFrame(benchmark::State& state) {
  const size_t frames = Vp8Stream().frames.size();
  std::unique_ptr<Vp8Decoder> decoder(new Vp8Decoder);
  size_t f = 0;
  for (auto _ : state) {
    decoder->Frame(f);
    if (++f == frames) {
      f = 0;
      state.PauseTiming();
      decoder.reset(new Vp8Decoder);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_LibvpxDecodePerFrame);

// Both over the whole stream, alternately; the counter is ours over libvpx's.
void BM_Ratio(benchmark::State& state) {
  const size_t frames = Vp8Packets().frames.size();
  double ours = 0;
  double theirs = 0;
  size_t fetched = 0;
  for (auto _ : state) {
    // Built anew for each pass, but outside the clock readings, so setup does not enter the ratio.
    Chain chain;
    Vp8Decoder decoder;
    for (size_t f = 0; f < frames; ++f) {
      const double a = kolvane::bench::ThreadCpuSeconds();
      chain.Frame(f);
      const double b = kolvane::bench::ThreadCpuSeconds();
      decoder.Frame(f);
      const double c = kolvane::bench::ThreadCpuSeconds();
      ours += b - a;
      theirs += c - b;
    }
    fetched = chain.fetched();
  }
  // Every frame must come out of the chain, or the figure means nothing.
  state.counters["frames_fetched"] = static_cast<double>(fetched);
  state.counters["frames"] = static_cast<double>(frames);
  // For example, 0.02 s against 0.5 s gives 0.04, which is within the goal.
  kolvane::bench::ReportRatio(state, theirs > 0 ? ours / theirs : 0, 0.05);
}
// One iteration is the whole stream, so the printed time is for 300 frames plus setup, not for one
// frame.
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond);

}  // namespace
