// The send road's cost per frame as a ratio to bare libvpx: each round hands
// one numbered 640 x 360 frame to the engine (custom mode, VP8, 500 kbit/s
// ceiling, temporal decimation and frame dropping off) at the camera's pace
// of 15 a second and waits for its packets at the listener (the first one;
// the packer sends the rest of the frame on the same call), then encodes the
// same frame with libvpx configured alike (one thread, real-time, 500 kbit/s,
// 15 fps). The own-mode encoder's frame limiter lets through only as many
// frames as its adaptation allows: a frame that gives no packet before the
// next one is due was skipped, and is left out of both sides' times (the
// count of skipped frames is reported). Goal: ratio at most 1.3.
// The receive road likewise against bare libvpx decoding (below).
#include <time.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "chat_engine/video_engine/tests/video_engine_test_support.h"

namespace {

using tavix::media::testing::EngineFixture;
using tavix::media::testing::NumberedFrames;
using tavix::media::testing::RecordingListener;

constexpr int kFrames = 45;

void BM_SendFrameRatioToLibvpx(benchmark::State& state) {
  RecordingListener listener;
  EngineFixture f(false, 0);
  tavix::media::VideoEngine& engine = f.MakeAndInit();
  engine.setListener(&listener);
  engine.setMaxVideoBitrate(500000);
  engine.SetSenderBufferingMode(100);
  engine.startCapture(nullptr);
  NumberedFrames frames(640, 360, 15);
  std::vector<TavixRTC::I420VideoFrame> source(kFrames);
  for (int n = 0; n < kFrames; ++n) frames.Make(n + 1, &source[static_cast<size_t>(n)]);

  vpx_codec_enc_cfg_t cfg;
  vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
  cfg.g_w = 640;
  cfg.g_h = 360;
  cfg.g_threads = 1;
  cfg.g_timebase = {1, 90000};
  cfg.rc_target_bitrate = 500;
  cfg.rc_end_usage = VPX_CBR;
  cfg.g_lag_in_frames = 0;
  cfg.g_error_resilient = 1;
  vpx_codec_ctx_t encoder;
  vpx_codec_enc_init(&encoder, vpx_codec_vp8_cx(), &cfg, 0);
  vpx_codec_control(&encoder, VP8E_SET_CPUUSED, -6);
  vpx_image_t image;

  int64_t frameIndex = 0;
  int64_t skipped = 0;
  const auto paceStart = std::chrono::steady_clock::now();
  // True when the frame gave packets before the next frame was due.
  auto engineFrame = [&](size_t i) {
        TavixRTC::I420VideoFrame frame;
        frame.CopyFrame(source[i]);
        frame.set_render_time_ms(1000 + frameIndex * 66);
        const size_t before = listener.packets().size();
        const auto due = paceStart + std::chrono::milliseconds((frameIndex + 1) * 1000 / 15);
        f.capturer()->Deliver(&frame);
        return listener.WaitUntil(due, [&](const std::vector<RecordingListener::Packet>& p) {
          return p.size() > before;
        });
  };
  auto bareFrame = [&](size_t i) {
        const TavixRTC::I420VideoFrame& frame = source[i];
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, 640, 360, 1,
                     const_cast<uint8_t*>(frame.buffer(TavixRTC::kYPlane)));
        image.planes[0] = const_cast<uint8_t*>(frame.buffer(TavixRTC::kYPlane));
        image.planes[1] = const_cast<uint8_t*>(frame.buffer(TavixRTC::kUPlane));
        image.planes[2] = const_cast<uint8_t*>(frame.buffer(TavixRTC::kVPlane));
        image.stride[0] = frame.stride(TavixRTC::kYPlane);
        image.stride[1] = frame.stride(TavixRTC::kUPlane);
        image.stride[2] = frame.stride(TavixRTC::kVPlane);
        vpx_codec_encode(&encoder, &image, frameIndex * 6000, 6000, 0, VPX_DL_REALTIME);
        vpx_codec_iter_t iter = nullptr;
        while (vpx_codec_get_cx_data(&encoder, &iter) != nullptr) {
        }
        ++frameIndex;
  };
  // Alternately, each timed alone.
  double engineNs = 0, bareNs = 0;
  int64_t encoded = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kFrames; ++i) {
      // The process's clock: the engine encodes and packs on threads of its own.
      const double t0 = kolvane::bench::ProcessCpuSeconds();
      const bool sent = engineFrame(i);
      const double t1 = kolvane::bench::ProcessCpuSeconds();
      bareFrame(i);
      const double t2 = kolvane::bench::ProcessCpuSeconds();
      if (sent) {
        ++encoded;
        engineNs += (t1 - t0) * 1e9;
        bareNs += (t2 - t1) * 1e9;
      } else {
        ++skipped;
      }
      // The next frame comes at the camera's time, not at once.
      std::this_thread::sleep_until(paceStart + std::chrono::milliseconds(frameIndex * 1000 / 15));
    }
  }
  const double runs = encoded > 0 ? double(encoded) : 1.0;
  state.counters["skipped_frames"] = double(skipped);
  state.counters["engine_ms_per_frame"] = engineNs / runs / 1e6;
  state.counters["libvpx_ms_per_frame"] = bareNs / runs / 1e6;
  kolvane::bench::ReportRatio(state, bareNs > 0 ? engineNs / bareNs : 0, 1.3);
  vpx_codec_destroy(&encoder);
  engine.stopCapture();
  engine.deregisterTransport();
}
BENCHMARK(BM_SendFrameRatioToLibvpx)->Iterations(3)->Unit(benchmark::kMillisecond);

// Counts the decoded frames the engine hands its renderer.
class CountingRenderer : public TavixRTC::ViEFrameCallback {
 public:
  void DeliverFrame(int, TavixRTC::I420VideoFrame*, int, const uint32_t*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
    cv_.notify_all();
  }
  bool ProcessVideoFrame(TavixRTC::I420VideoFrame*) override { return true; }
  void DelayChanged(int, int) override {}
  int GetPreferedFrameSettings(int*, int*, int*) override { return -1; }
  void ProviderDestroyed(int) override {}
  bool WaitFor(int frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return frames_ >= frames; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int frames_ = 0;
};

double ProcessCpuNs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

// The receive road's cost per frame as a ratio to bare libvpx: a sending
// engine's standard-mode VP8 packets of numbered 640 x 360 frames at
// 500 kbit/s are recorded once; each round a fresh receiving engine takes
// them (receiveNetPacket to the decoded frame at its renderer) and libvpx
// decodes the same frames from the same payloads. Both are measured as the
// process's CPU time, so that the receiver's playout waits do not count.
// Goal: ratio at most 1.3.
void BM_ReceiveFrameRatioToLibvpx(benchmark::State& state) {
  const uint8_t oldMode = g_tv_fec;
  std::vector<RecordingListener::Packet> packets;
  {
    RecordingListener listener;
    EngineFixture a(true, 0);
    a.collection.SetValue("che.video.maxVideoFrameRate", 15);
    tavix::media::VideoEngine& engine = a.MakeAndInit();
    engine.setListener(&listener);
    engine.setMaxVideoBitrate(500000);
    engine.startCapture(nullptr);
    NumberedFrames frames(640, 360, 15);
    const auto start = std::chrono::steady_clock::now();
    for (int n = 1; n <= kFrames; ++n) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(n * 1000 / 15));
      TavixRTC::I420VideoFrame frame;
      frames.Make(n, &frame);
      a.capturer()->Deliver(&frame);
    }
    auto marked = [](const std::vector<RecordingListener::Packet>& p) {
      int count = 0;
      for (const auto& packet : p) count += packet.bytes.size() > 1 && (packet.bytes[1] & 0x80);
      return count;
    };
    listener.WaitFor([&](const std::vector<RecordingListener::Packet>& p) { return marked(p) >= kFrames - 1; });
    engine.stopCapture();
    engine.deregisterTransport();
    packets = listener.packets();
  }
  // The same frames as whole VP8 frames for the bare decoder.
  std::vector<std::vector<uint8_t>> vp8Frames;
  std::vector<uint8_t> current;
  for (const RecordingListener::Packet& packet : packets) {
    std::vector<uint8_t> payload;
    uint32_t timestamp = 0;
    bool marker = false, start = false;
    if (!tavix::media::testing::Vp8Payload(packet.bytes, &payload, &timestamp, &marker, &start)) continue;
    if (start) current.clear();
    current.insert(current.end(), payload.begin(), payload.end());
    if (marker) vp8Frames.push_back(current);
  }
  const int frameCount = static_cast<int>(vp8Frames.size());

  double engineNs = 0, bareNs = 0;
  for (auto _ : state) {
    {
      CountingRenderer renderer;
      EngineFixture b(true, 0);
      tavix::media::VideoEngine& engine = b.MakeAndInit();
      engine.RegisterFrameCallback(1001, &renderer);
      const double t0 = ProcessCpuNs();
      for (RecordingListener::Packet& packet : packets) {
        tavix::media::IVideoListener::PacketInfo info = packet.info;
        info.data = packet.bytes.data();
        engine.receiveNetPacket(1001, info);
      }
      renderer.WaitFor(frameCount - 1);
      engineNs += ProcessCpuNs() - t0;
      engine.DeregisterFrameCallback(&renderer);
    }
    vpx_codec_ctx_t decoder;
    vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), nullptr, 0);
    const double t1 = ProcessCpuNs();
    for (const std::vector<uint8_t>& frame : vp8Frames) {
      vpx_codec_decode(&decoder, frame.data(), static_cast<unsigned>(frame.size()), nullptr, 0);
      vpx_codec_iter_t iter = nullptr;
      while (vpx_codec_get_frame(&decoder, &iter) != nullptr) {
      }
    }
    bareNs += ProcessCpuNs() - t1;
    vpx_codec_destroy(&decoder);
  }
  const double runs = double(state.iterations()) * std::max(frameCount, 1);
  state.counters["frames"] = frameCount;
  state.counters["engine_cpu_ms_per_frame"] = engineNs / runs / 1e6;
  state.counters["libvpx_cpu_ms_per_frame"] = bareNs / runs / 1e6;
  kolvane::bench::ReportRatio(state, bareNs > 0 ? engineNs / bareNs : 0, 1.3);
  g_tv_fec = oldMode;
}
BENCHMARK(BM_ReceiveFrameRatioToLibvpx)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
