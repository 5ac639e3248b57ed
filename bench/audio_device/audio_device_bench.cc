// One capture block: 480 stereo float frames at 48 kHz written into the
// capture ring as an I/O procedure would, read out in place, converted to
// 320 mono 16-bit frames at 32 kHz and delivered through the device buffer to
// a transport that does nothing. One render block: the reverse. Each beside
// libswresample converting the same block alone, in the same binary; the
// goal is a ratio of at most 1.5.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <vector>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/mac/ring_buffer.h"

namespace {

class NullTransport : public TavixRTC::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, const uint32_t, const uint8_t, const uint8_t,
                                  const uint32_t, const uint32_t, const int32_t, const uint32_t,
                                  const bool, uint32_t& newMicLevel) override {
    newMicLevel = 0;
    return 0;
  }
  int32_t NeedMorePlayData(const uint32_t nSamples, const uint8_t, const uint8_t, const uint32_t,
                           void*, uint32_t& nSamplesOut) override {
    nSamplesOut = nSamples;
    return 0;
  }
  int32_t LoopbackDataIsAvailable(const void*, const uint32_t, const uint8_t, const uint8_t,
                                  const uint32_t) override {
    return 0;
  }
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

void BM_SwrCaptureAlone(benchmark::State& state) {
  SwrContext* swr = MakeSwr(48000, 2, AV_SAMPLE_FMT_FLT, 32000, 1, AV_SAMPLE_FMT_S16);
  std::vector<float> in = Sine(480, 2);
  std::vector<int16_t> out(640);
  for (auto _ : state) {
    const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    benchmark::DoNotOptimize(swr_convert(swr, &dst, 640, &src, 480));
  }
  swr_free(&swr);
}
BENCHMARK(BM_SwrCaptureAlone);

void BM_CaptureBlockThroughDevicePath(benchmark::State& state) {
  SwrContext* swr = MakeSwr(48000, 2, AV_SAMPLE_FMT_FLT, 32000, 1, AV_SAMPLE_FMT_S16);
  std::vector<float> storage(65536);
  PaUtilRingBuffer ring;
  PaUtil_InitializeRingBuffer(&ring, sizeof(float), 65536, storage.data());
  TavixRTC::AudioDeviceBuffer buffer;
  NullTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetRecordingSampleRate(32000);
  buffer.SetRecordingChannels(1);
  std::vector<float> in = Sine(480, 2);
  std::vector<int16_t> out(640);
  for (auto _ : state) {
    PaUtil_WriteRingBuffer(&ring, in.data(), 960);
    void *d1, *d2;
    int32_t s1, s2;
    PaUtil_GetRingBufferReadRegions(&ring, 960, &d1, &s1, &d2, &s2);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    const uint8_t* src = static_cast<const uint8_t*>(d1);
    int made = swr_convert(swr, &dst, 640, &src, s1 / 2);
    if (s2 > 0) {
      src = static_cast<const uint8_t*>(d2);
      uint8_t* rest = dst + 2 * made;
      made += swr_convert(swr, &rest, 640 - made, &src, s2 / 2);
    }
    PaUtil_AdvanceRingBufferReadIndex(&ring, s1 + s2);
    buffer.SetRecordedBuffer(out.data(), static_cast<uint32_t>(made));
    buffer.DeliverRecordedData();
  }
  swr_free(&swr);
}
BENCHMARK(BM_CaptureBlockThroughDevicePath);

void BM_SwrRenderAlone(benchmark::State& state) {
  SwrContext* swr = MakeSwr(32000, 2, AV_SAMPLE_FMT_S16, 48000, 2, AV_SAMPLE_FMT_FLT);
  std::vector<int16_t> in(640, 1000);
  std::vector<float> out(2 * 480 + 64);
  for (auto _ : state) {
    const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    benchmark::DoNotOptimize(swr_convert(swr, &dst, 512, &src, 320));
  }
  swr_free(&swr);
}
BENCHMARK(BM_SwrRenderAlone);

void BM_RenderBlockThroughDevicePath(benchmark::State& state) {
  SwrContext* swr = MakeSwr(32000, 2, AV_SAMPLE_FMT_S16, 48000, 2, AV_SAMPLE_FMT_FLT);
  std::vector<int16_t> storage(2048);
  PaUtilRingBuffer ring;
  PaUtil_InitializeRingBuffer(&ring, sizeof(int16_t), 2048, storage.data());
  TavixRTC::AudioDeviceBuffer buffer;
  NullTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetPlayoutSampleRate(32000);
  buffer.SetPlayoutChannels(2);
  std::vector<int16_t> block(640), staged(640);
  std::vector<float> out(2 * 480 + 64);
  for (auto _ : state) {
    buffer.RequestPlayoutData(320);
    buffer.GetPlayoutData(block.data());
    PaUtil_WriteRingBuffer(&ring, block.data(), 640);
    PaUtil_ReadRingBuffer(&ring, staged.data(), 640);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(staged.data());
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    benchmark::DoNotOptimize(swr_convert(swr, &dst, 512, &src, 320));
  }
  swr_free(&swr);
}
BENCHMARK(BM_RenderBlockThroughDevicePath);

}  // namespace
