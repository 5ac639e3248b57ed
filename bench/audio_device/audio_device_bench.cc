// One capture block through the platform device on a virtual 48 kHz stereo
// device: its input I/O procedure takes 480 float frames into the capture
// ring, the capture worker's pass converts them in place to 320 mono 16-bit
// frames at 32 kHz and delivers them through the device buffer to a
// transport that does nothing. One render block: the render worker's pass
// asks the transport for a block into the render ring, the output I/O
// procedure converts it into the hardware's 480 float frames. Both run on the
// benchmark's thread (no worker thread started), each beside libswresample
// converting the same block alone, in the same binary; the goal is a ratio
// of at most 1.5.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/mac/audio_device_mac.h"
#include "modules/audio_device/mac/ring_buffer.h"
#include "platform/coreaudio/virtual_devices.h"

namespace {

class NullTransport : public TavixRTC::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, const uint32_t, const uint8_t, const uint8_t,
                                  const uint32_t, const uint32_t, const int32_t, const uint32_t,
                                  const bool, uint32_t& newMicLevel) override {
    newMicLevel = 0;
    recorded++;
    return 0;
  }
  int32_t NeedMorePlayData(const uint32_t nSamples, const uint8_t, const uint8_t, const uint32_t,
                           void*, uint32_t& nSamplesOut) override {
    nSamplesOut = nSamples;
    played++;
    return 0;
  }
  int32_t LoopbackDataIsAvailable(const void*, const uint32_t, const uint8_t, const uint8_t,
                                  const uint32_t) override {
    return 0;
  }
  // Blocks handed each way: the benchmark shows one per iteration.
  uint64_t recorded = 0, played = 0;
};

SwrContext* MakeSwr(int inRate, int inChannels, AVSampleFormat inFormat, int outRate,
                    int outChannels, AVSampleFormat outFormat) {
  AVChannelLayout inLayout, outLayout;
  av_channel_layout_default(&inLayout, inChannels);
  av_channel_layout_default(&outLayout, outChannels);
  SwrContext* swr = nullptr;
  swr_alloc_set_opts2(&swr, &outLayout, outFormat, outRate, &inLayout, inFormat, inRate, 0, nullptr);
  swr_init(swr);
  return swr;
}

std::vector<float> Sine(int frames, int channels) {
  std::vector<float> v(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; i++) {
    for (int c = 0; c < channels; c++) v[i * channels + c] = 0.5f * std::sin(2 * M_PI * 1000 * i / 48000.0);
  }
  return v;
}

}  // namespace

namespace TavixRTC {

class AudioDeviceMac::RealTimePath {
 public:
  // A device opened on the default virtual devices in one direction, marked
  // running without its worker thread.
  RealTimePath(AudioTransport* transport, bool capture) : device_(new AudioDeviceMac(0)), capture_(capture) {
    buffer_.RegisterAudioCallback(transport);
    device_->AttachAudioBuffer(&buffer_);
    ok_ = device_->Init() == 0;
    if (capture) {
      ok_ = ok_ && device_->SetRecordingDevice(uint16_t{0}) == 0 && device_->InitRecording() == 0;
      device_->recording_ = true;
    } else {
      ok_ = ok_ && device_->SetPlayoutDevice(uint16_t{0}) == 0 && device_->InitPlayout() == 0;
      device_->playing_ = true;
      // The three blocks the render worker keeps queued.
      for (int i = 0; ok_ && i < 3; i++) device_->RenderWorkerThread();
    }
  }
  ~RealTimePath() {
    device_->recording_ = false;
    device_->playing_ = false;
    if (capture_) {
      device_->StopRecording();
    } else {
      device_->StopPlayout();
    }
    device_->Terminate();
  }
  bool ok() const { return ok_; }

  // The input procedure with |frames| stereo floats, then worker passes
  // while a block's worth is waiting (the converter never waits for more).
  void CaptureBlock(const float* input, UInt32 frames) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, frames * 8, const_cast<float*>(input)};
    AudioTimeStamp time{};
    time.mHostTime = AudioGetCurrentHostTime();
    device_->implInDeviceIOProc(&list, &time);
    while (PaUtil_GetRingBufferReadAvailable(device_->paCaptureBuffer_) >= 2 * 480 + 64) {
      device_->CaptureWorkerThread();
    }
  }
  // The output procedure for |frames| stereo floats, then a worker pass
  // whenever a block fits (so the pass never waits).
  void RenderBlock(float* output, UInt32 frames) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, frames * 8, output};
    AudioTimeStamp time{};
    time.mHostTime = AudioGetCurrentHostTime() + 20000000;
    device_->implDeviceIOProc(nullptr, nullptr, &list, &time);
    while (PaUtil_GetRingBufferWriteAvailable(device_->paRenderBuffer_) - device_->renderDelayOffsetSamples_ >=
           2 * 320) {
      device_->RenderWorkerThread();
    }
  }

 private:
  AudioDeviceBuffer buffer_;
  std::unique_ptr<AudioDeviceMac> device_;
  bool capture_;
  bool ok_ = false;
};

}  // namespace TavixRTC

namespace {

using RealTimePath = TavixRTC::AudioDeviceMac::RealTimePath;

// Virtual 48 kHz stereo devices on the stepped clock, which never moves here.
void UseBenchDevices() {
  using namespace platform::coreaudio;
  ResetVirtualDevices();
  UseSteppedVirtualClock(true);
  VirtualDeviceDescription mic;
  mic.inputChannels = 2;
  mic.outputChannels = 0;
  SetDefaultVirtualDevice(true, AddVirtualDevice(mic));
  VirtualDeviceDescription speaker;
  SetDefaultVirtualDevice(false, AddVirtualDevice(speaker));
  FlushNotificationsForTesting();
}

// Each side on this thread's CPU clock: a loaded machine's waits are neither's cost.
using Clock = kolvane::bench::ThreadCpuClock;

double Nanos(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::nano>(b - a).count(); }

void Report(benchmark::State& state, double ours, double alone, uint64_t blocks) {
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = ours / n / 1000;
  state.counters["swr_us"] = alone / n / 1000;
  kolvane::bench::ReportRatio(state, alone > 0 ? ours / alone : 0, 1.5);
  state.counters["blocks"] = static_cast<double>(blocks) / n;
}

// Ours and libswresample alone on the same block, in turn, each timed.
void BM_CaptureBlockRatio(benchmark::State& state) {
  UseBenchDevices();
  NullTransport transport;
  RealTimePath path(&transport, true);
  if (!path.ok()) {
    state.SkipWithError("the device did not open");
    return;
  }
  SwrContext* swr = MakeSwr(48000, 2, AV_SAMPLE_FMT_FLT, 32000, 1, AV_SAMPLE_FMT_S16);
  const std::vector<float> in = Sine(480, 2);
  std::vector<int16_t> out(640);
  // Half a block ahead, so the converter finds what it asks for.
  path.CaptureBlock(in.data(), 240);
  double ours = 0, alone = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    path.CaptureBlock(in.data(), 480);
    const auto t1 = Clock::now();
    const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    benchmark::DoNotOptimize(swr_convert(swr, &dst, 640, &src, 480));
    const auto t2 = Clock::now();
    ours += Nanos(t0, t1);
    alone += Nanos(t1, t2);
  }
  Report(state, ours, alone, transport.recorded);
  swr_free(&swr);
}
BENCHMARK(BM_CaptureBlockRatio);

void BM_RenderBlockRatio(benchmark::State& state) {
  UseBenchDevices();
  NullTransport transport;
  RealTimePath path(&transport, false);
  if (!path.ok()) {
    state.SkipWithError("the device did not open");
    return;
  }
  SwrContext* swr = MakeSwr(32000, 2, AV_SAMPLE_FMT_S16, 48000, 2, AV_SAMPLE_FMT_FLT);
  std::vector<int16_t> in(640, 1000);
  std::vector<float> hardware(2 * 480), out(2 * 480 + 64);
  double ours = 0, alone = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    path.RenderBlock(hardware.data(), 480);
    const auto t1 = Clock::now();
    const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    benchmark::DoNotOptimize(swr_convert(swr, &dst, 512, &src, 320));
    const auto t2 = Clock::now();
    ours += Nanos(t0, t1);
    alone += Nanos(t1, t2);
  }
  Report(state, ours, alone, transport.played);
  swr_free(&swr);
}
BENCHMARK(BM_RenderBlockRatio);

}  // namespace
